// SPDX-License-Identifier: MIT
// The jukebox for the handheld: plays the songs of a songs/ folder beside
// it (or the folder of a file named as its first argument, that file
// first; the built-in song when there are none) by songtool's default
// length, shows them on the screen and takes the buttons, then hands the
// machine back to the menu. Instruments are rendered as the songs come to
// need them, between blocks, so the first sound comes at once. The same
// source builds for Linux and for the GP2X's own firmware on
// platform/gp2x/.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/soundcard.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "jukebox/display.hpp"
#include "jukebox/keys.hpp"
#include "jukebox/song_list.hpp"
#include "jukebox/song_span.hpp"
#include "jukebox/view.hpp"
#include "jukebox/volume.hpp"
#include "lib/play/lazy_instruments.hpp"
#include "lib/text/builtin_song.hpp"

static_assert(SNDCTL_DSP_SETFRAGMENT == 0xC004500A, "OSS request code of the handheld's kernel");
static_assert(SOUND_MIXER_READ_PCM == 0x80044D04, "OSS request code of the handheld's kernel");
static_assert(SOUND_MIXER_WRITE_PCM == 0xC0044D04, "OSS request code of the handheld's kernel");
static_assert(sizeof(StereoFrame) == 4, "frames are written to the device as they lie in memory");

namespace {

// The device's buffer: 8 fragments of 4096 bytes, one block each, 186 ms
// at 44100 Hz; a key read at the start of a block is heard within a block
// and the buffer, 0.21 s.
constexpr int FRAGMENT_SIZE_LOG2 = 12;
constexpr int FRAGMENT_COUNT = 8;
static_assert((1 << FRAGMENT_SIZE_LOG2) == JUKEBOX_BLOCK * static_cast<int>(sizeof(StereoFrame)));
// Before the first write: the instruments that sound within twice the
// device's buffer. Afterwards, between blocks, a slice of the renderings
// ahead (2048 samples, about a quarter of a block's time on the device),
// looking ten seconds ahead for the instruments needed first.
constexpr uint64_t PREROLL_FRAMES = 2 * FRAGMENT_COUNT * JUKEBOX_BLOCK;
constexpr int64_t IDLE_SAMPLES = 2048;
constexpr uint64_t LOOKAHEAD_FRAMES = uint64_t{10} * PLAYER_SAMPLE_RATE;
// The search for the end of a song that ends moves on two blocks a block,
// once only the tails are left.
constexpr uint64_t SEARCH_FRAMES = 2 * JUKEBOX_BLOCK;
// Right skips 431 blocks, 10.0 s.
constexpr int SKIP_BLOCKS = 431;
// A song that does not load: its message shows for 2 s (86 blocks).
constexpr int MESSAGE_BLOCKS = 2 * PLAYER_SAMPLE_RATE / JUKEBOX_BLOCK;
constexpr size_t SCREEN_BYTES = size_t{SCREEN_WIDTH} * SCREEN_HEIGHT * 2;

enum SongEnd { NEXT_SONG, PREVIOUS_SONG, SAME_SONG, TO_MENU };

// The program's one instance.
struct Jukebox {
    std::unique_ptr<SynthSong> song;   // a fresh one per song: start-up tables draw on their noise
    std::unique_ptr<SynthSong> fresh;  // the start-up tables, made once and copied for each song
    SynthPlayback playback;
    LazyInstruments lazy;
    SongReport report;
    SongTimeline timeline;
    SongSpan span;
    StereoFrame block[JUKEBOX_BLOCK];
    StereoFrame silence[JUKEBOX_BLOCK];
    SongList list;
    int dsp = -1, mixer = -1, gpio = -1, fb = -1;
    bool screen_on = false;
    std::vector<uint16_t> saved_screen;  // the frame buffer as it was at the start, put back at the end
    DisplayRegisters display;
    Volume volume;
    Keys keys;
    Screen screen;
    View view;
    ViewState state;
    bool paused = false;
    volatile std::sig_atomic_t stop = 0;  // a signal asked the jukebox to end
};
Jukebox jukebox;

void on_signal(int) { jukebox.stop = 1; }

void catch_signals() {
    struct sigaction a;
    std::memset(&a, 0, sizeof a);
    a.sa_handler = on_signal;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(signal, &a, nullptr);
}

// As the player: /dev/null on each of descriptors 0..2 that is closed.
void fill_standard_descriptors() {
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0) return;
        if (fd > 2) {
            close(fd);
            return;
        }
    }
}

int open_either(const char *first, const char *second, int flags) {
    const int fd = open(first, flags);
    return fd >= 0 || second == nullptr ? fd : open(second, flags);
}

// Writes all the bytes, going on after a short or interrupted write,
// unless a signal has asked for the end. Other errors drop the rest.
void write_all(int fd, const void *data, size_t size) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0 && !jukebox.stop) {
        const ssize_t done = write(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
}

// ---- the sound device and the mixer

struct DeviceSetting {
    unsigned long request;
    int asked;
    int tolerance;  // -1: any answer will do
};

// The fragments first, right after the open: the driver takes them only
// before the first fragment has gone out.
constexpr DeviceSetting DEVICE_SETTINGS[] = {
    {SNDCTL_DSP_SETFRAGMENT, FRAGMENT_COUNT << 16 | FRAGMENT_SIZE_LOG2, -1},
    {SNDCTL_DSP_SETFMT, AFMT_S16_LE, 0},
    {SNDCTL_DSP_STEREO, 1, 0},
    {SNDCTL_DSP_SPEED, PLAYER_SAMPLE_RATE, PLAYER_SAMPLE_RATE / 100},
};

// As the player: a request that fails is no answer (a file standing in
// for the device says ENOTTY); an answer the stream does not fit is.
bool set_up_sound(int fd) {
    for (const DeviceSetting &setting : DEVICE_SETTINGS) {
        int value = setting.asked;
        if (ioctl(fd, setting.request, &value) < 0 || setting.tolerance < 0) continue;
        if (value < setting.asked - setting.tolerance || value > setting.asked + setting.tolerance) return false;
    }
    return true;
}

void write_volume(int32_t value) {
    if (jukebox.mixer < 0) return;
    int v = value;
    ioctl(jukebox.mixer, SOUND_MIXER_WRITE_PCM, &v);
}

void open_sound() {
    Jukebox &j = jukebox;
    j.mixer = open_either("/dev/mixer", "/dev/sound/mixer", O_RDWR);
    int value = 0;
    if (j.mixer >= 0 && ioctl(j.mixer, SOUND_MIXER_READ_PCM, &value) == 0) volume_from_driver(j.volume, value);
    j.dsp = open_either("/dev/dsp", "/dev/sound/dsp", O_WRONLY);
    if (j.dsp >= 0 && !set_up_sound(j.dsp)) {
        close(j.dsp);
        j.dsp = -1;
    }
    // Opening the sound device may reset the codec's mixer.
    if (j.dsp >= 0) write_volume(volume_value(j.volume));
}

// ---- buttons and screen

uint32_t read_buttons() {
    uint32_t word = 0;
    if (jukebox.gpio < 0) return 0;
    // The driver always answers 4 bytes; a file standing in for it gives
    // one word per read, then nothing (no button down).
    if (read(jukebox.gpio, &word, sizeof word) != static_cast<ssize_t>(sizeof word)) return 0;
    return word;
}

void write_screen_rows(int first, int rows, const uint16_t *pixels) {
    if (lseek(jukebox.fb, static_cast<off_t>(first) * SCREEN_WIDTH * 2, SEEK_SET) < 0) return;
    write_all(jukebox.fb, pixels, static_cast<size_t>(rows) * SCREEN_WIDTH * 2);
}

// The frame buffer, if it is the 320 x 240 RGB565 the screen is drawn
// for; a device that does not answer the request (a file standing in)
// is taken to be that.
void open_screen() {
    Jukebox &j = jukebox;
    j.fb = open_either("/dev/fb0", "/dev/fb/0", O_RDWR);
    if (j.fb < 0) return;
    fb_var_screeninfo info;
    std::memset(&info, 0, sizeof info);
    if (ioctl(j.fb, FBIOGET_VSCREENINFO, &info) == 0 &&
        (info.xres != SCREEN_WIDTH || info.yres < SCREEN_HEIGHT || info.bits_per_pixel != 16 || info.red.offset != 11 ||
         info.green.offset != 5 || info.blue.offset != 0)) {
        close(j.fb);
        j.fb = -1;
        return;
    }
    j.screen_on = true;
    std::vector<uint16_t> saved(SCREEN_BYTES / 2);
    if (read(j.fb, saved.data(), SCREEN_BYTES) == static_cast<ssize_t>(SCREEN_BYTES)) j.saved_screen.swap(saved);
    display_take(j.display);
}

void show() {
    Jukebox &j = jukebox;
    if (!j.screen_on) return;
    view_draw(j.view, j.screen, j.state);
    for (const RowRun &run : screen_flush(j.screen))
        write_screen_rows(run.first, run.rows, &j.screen.shown[static_cast<size_t>(run.first) * SCREEN_WIDTH]);
}

// ---- the end: everything back as it was, and the menu

[[noreturn]] void back_to_menu() {
    Jukebox &j = jukebox;
    if (j.dsp >= 0) close(j.dsp);  // waits for the buffer (0.19 s) to play out
    if (j.fb >= 0 && !j.saved_screen.empty()) write_screen_rows(0, SCREEN_HEIGHT, j.saved_screen.data());
    display_restore(j.display);
    if (j.volume.saved) write_volume(j.volume.saved_value);
    for (int fd : {j.mixer, j.gpio, j.fb})
        if (fd >= 0) close(fd);
    sync();
    if (chdir("/usr/gp2x") != 0) {
        // The menu is started all the same; its own path is absolute.
    }
    execl("/usr/gp2x/gp2xmenu", "/usr/gp2x/gp2xmenu", static_cast<char *>(nullptr));
    _exit(1);
}

// ---- playing

// What the keys of one block ask for, for the song loop.
struct BlockKeys {
    bool menu = false, skip = false, restart = false, previous = false, next = false;
};

BlockKeys take_keys() {
    Jukebox &j = jukebox;
    const uint32_t actions = key_actions(j.keys, read_buttons());
    BlockKeys k;
    k.menu = (actions & ACTION_MENU) || j.stop;
    if (actions & ACTION_PAUSE) j.paused = !j.paused;
    if (actions & (ACTION_VOLUME_UP | ACTION_VOLUME_DOWN)) {
        volume_step(j.volume, actions & ACTION_VOLUME_UP ? 1 : -1);
        write_volume(volume_value(j.volume));
    }
    k.skip = actions & ACTION_SKIP;
    k.restart = actions & ACTION_RESTART;
    k.previous = actions & ACTION_PREVIOUS;
    k.next = actions & ACTION_NEXT;
    j.state.paused = j.paused;
    j.state.volume = j.volume.level;
    return k;
}

void write_silence() { write_all(jukebox.dsp, jukebox.silence, sizeof jukebox.silence); }

int peak(const StereoFrame *frames, int n, bool left) {
    int most = 0;
    for (int i = 0; i < n; ++i) {
        const int v = left ? frames[i].left : frames[i].right;
        most = std::max(most, v < 0 ? -v : v);
    }
    return most;
}

void show_tracks() {
    Jukebox &j = jukebox;
    ViewState &v = j.state;
    v.channels = j.timeline.channels;
    for (int c = 1; c <= v.channels; ++c) {
        v.entries[c] = j.timeline.tracks[c].entries;
        const int32_t pos = j.playback.channels[c].track_pos;
        v.track_pos[c] = pos == END_MARK ? v.entries[c] : pos;
    }
    v.position = std::min(j.span.fed, j.span.end);
    v.length_known = j.span.end_known;
    v.length = j.span.end;
}

// Renders the next block; returns its frames, 0 once the song's end is
// reached.
int render_block() {
    Jukebox &j = jukebox;
    const int n = span_next_block(j.span);
    if (n <= 0) return 0;
    lazy_ready_before(j.lazy, *j.song, j.span.fed + static_cast<uint64_t>(n));
    synth_render(j.playback, j.block, n);
    fade_frames(j.span.fade, j.span.fed, j.block, n);
    span_feed(j.span, j.playback, j.block, n);
    j.state.level_left = peak(j.block, n, true);
    j.state.level_right = peak(j.block, n, false);
    return n;
}

// The built-in song plays the player's play time, as songtool renders it;
// a song file by the default length.
void begin_span() {
    Jukebox &j = jukebox;
    if (j.list.names.empty())
        span_fixed(j.span, PLAY_FRAMES);
    else
        span_begin(j.span, *j.song, j.timeline, j.playback);
}

bool song_over() { return jukebox.span.end_known && jukebox.span.fed >= jukebox.span.end; }

void start_from_beginning() {
    Jukebox &j = jukebox;
    playback_restart(j.playback);
    begin_span();
}

// Right: the next 10 s are rendered, as the length rule must see them,
// and left out.
void skip() {
    for (int b = 0; b < SKIP_BLOCKS && render_block() > 0; ++b) {
    }
}

// Plays the loaded song to its end or until a key moves on.
SongEnd play_loaded() {
    Jukebox &j = jukebox;
    lazy_ready_before(j.lazy, *j.song, PREROLL_FRAMES);
    for (;;) {
        const BlockKeys k = take_keys();
        if (k.menu) return TO_MENU;
        if (k.next) return NEXT_SONG;
        if (k.previous) return PREVIOUS_SONG;
        if (k.restart) start_from_beginning();
        if (k.skip) skip();
        if (j.paused) {
            write_silence();
        } else {
            const int n = render_block();
            write_all(j.dsp, j.block, static_cast<size_t>(n) * sizeof(StereoFrame));
        }
        show_tracks();
        show();
        if (song_over()) return NEXT_SONG;
        lazy_work(j.lazy, *j.song, j.span.fed + LOOKAHEAD_FRAMES, IDLE_SAMPLES);
        span_work(j.span, SEARCH_FRAMES);
    }
}

// The message of a song that does not load, for two seconds of silence.
SongEnd show_failure(const std::string &message) {
    Jukebox &j = jukebox;
    j.state.message = message;
    j.state.length_known = false;
    j.state.position = 0;
    j.state.channels = 0;
    j.state.level_left = j.state.level_right = 0;
    SongEnd end = NEXT_SONG;
    for (int b = 0; b < MESSAGE_BLOCKS; ++b) {
        const BlockKeys k = take_keys();
        if (k.menu) {
            end = TO_MENU;
            break;
        }
        show();
        write_silence();
    }
    j.state.message.clear();
    return end;
}

std::string first_error(const SongReport &r) {
    for (const Diagnostic &d : r.entries)
        if (d.severity == SEVERITY_ERROR)
            return (d.line > 0 ? "LINE " + std::to_string(d.line) + ": " : "") + d.message;
    return "the song does not load";
}

SongEnd play_song(int index) {
    Jukebox &j = jukebox;
    const bool builtin = j.list.names.empty();
    j.state.title = builtin ? "built-in song" : song_title(j.list.names[static_cast<size_t>(index)]);
    j.state.number = index + 1;
    j.state.count = builtin ? 1 : static_cast<int>(j.list.names.size());
    // A copy of tables made once is a fresh synth_init's, at a fraction
    // of its cost (its sines are double arithmetic in software).
    j.song.reset();
    if (!j.fresh) {
        j.fresh = std::make_unique<SynthSong>();
        synth_init(*j.fresh, PLAYER_SAMPLE_RATE);
    }
    j.song = std::make_unique<SynthSong>(*j.fresh);
    SynthSong &s = *j.song;
    const int errors = builtin
        ? song_load_bytes(s, builtin_song, std::strlen(builtin_song), &j.report, RENDER_LATER)
        : song_load_file(s, song_path(j.list, static_cast<size_t>(index)).c_str(), &j.report, RENDER_LATER);
    if (errors != 0) return show_failure(first_error(j.report));
    if (lazy_begin(j.lazy, s, j.report) < 0 || playback_start(j.playback, s) < 0)
        return show_failure("the song cannot be played");
    song_timeline(s, j.report.info, j.timeline);
    begin_span();
    j.paused = false;
    return play_loaded();
}

}  // namespace

int main(int argc, char **argv) {
    Jukebox &j = jukebox;
    fill_standard_descriptors();
    catch_signals();
    j.list = list_songs(argc > 1 ? argv[1] : nullptr);
    open_sound();
    if (j.dsp < 0) back_to_menu();
    j.gpio = open("/dev/GPIO", O_RDONLY);
    open_screen();
    const int count = j.list.names.empty() ? 1 : static_cast<int>(j.list.names.size());
    for (int i = 0; i < count && !j.stop;) {
        const SongEnd end = play_song(i);
        if (end == TO_MENU) break;
        if (end == PREVIOUS_SONG) i = i > 0 ? i - 1 : 0;
        if (end == NEXT_SONG) ++i;
    }
    back_to_menu();
}
