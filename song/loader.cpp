// Placeholder until the loader lands.
#include "song/song.hpp"

int song_load(SynthState &s, char *text, SongReport *) {
    s.song_text = text;
    return 0;
}
int song_load_bytes(SynthState &s, const char *data, std::size_t size, SongReport *report) {
    // song_load stores only the pointer, so the state holds its own copy of the bytes.
    s.song_file_text.assign(data, data + size);
    // Appended before data() is taken, because growing may move the buffer.
    s.song_file_text.push_back('\0');
    return song_load(s, s.song_file_text.data(), report);
}
int song_load_file(SynthState &, const char *, SongReport *) { return -1; }
