// SPDX-License-Identifier: MIT
#include "jukebox/song_list.hpp"

#include <algorithm>
#include <dirent.h>

namespace {

// Builds the play list from a folder and an optional file argument. list_songs splits the argument
// at its last slash, read_folder collects the names is_song_name accepts, and order_songs sorts
// them and turns the list to start at the named file. Names are held without their folder until
// song_path joins the two.
constexpr char SONGS_FOLDER[] = "songs";
constexpr char SONG_EXTENSION[] = ".txt";
// Less the terminating zero, so 4.
constexpr size_t EXTENSION_LENGTH = sizeof SONG_EXTENSION - 1;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool less_without_case(const std::string &a, const std::string &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    if (a.size() != b.size()) return a.size() < b.size();
    // Names that differ only in case still get a fixed order, whatever order readdir gave them in.
    return a < b;
}

void read_folder(const std::string &folder, std::vector<std::string> &names) {
    DIR *dir = opendir(folder.c_str());
    // A folder that cannot be opened adds no names, which list_songs does not report.
    if (dir == nullptr) return;
    while (const dirent *e = readdir(dir))
        if (is_song_name(e->d_name)) names.emplace_back(e->d_name);
    closedir(dir);
}

}  // namespace

bool is_song_name(const std::string &name) {
    // Refuses a bare ".txt" and keeps the subtraction below from wrapping on shorter names.
    if (name.size() <= EXTENSION_LENGTH) return false;
    for (size_t i = 0; i < EXTENSION_LENGTH; ++i)
        if (lower(name[name.size() - EXTENSION_LENGTH + i]) != SONG_EXTENSION[i]) return false;
    return true;
}

void order_songs(std::vector<std::string> &names, const std::string &first) {
    std::sort(names.begin(), names.end(), less_without_case);
    const auto at = std::find(names.begin(), names.end(), first);
    // With a, b, c, d and first = c, the order becomes c, d, a, b.
    if (at != names.end()) std::rotate(names.begin(), at, names.end());
}

SongList list_songs(const char *arg) {
    SongList l;
    std::string first;
    if (arg == nullptr || arg[0] == '\0') {
        l.folder = SONGS_FOLDER;
    } else {
        const std::string path = arg;
        const size_t slash = path.rfind('/');
        // "a.txt" gives ".", "/a.txt" gives "/" and "x/a.txt" gives "x".
        l.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        // Empty when the path ends in a slash: the folder then plays in plain sorted order.
        first = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    read_folder(l.folder, l.names);
    // A file named on the command line plays even when its name does not
    // end in .txt.
    if (!first.empty() && std::find(l.names.begin(), l.names.end(), first) == l.names.end()) l.names.push_back(first);
    order_songs(l.names, first);
    return l;
}

std::string song_path(const SongList &l, size_t i) { return l.folder + "/" + l.names[i]; }

std::string song_title(const std::string &name) {
    return is_song_name(name) ? name.substr(0, name.size() - EXTENSION_LENGTH) : name;
}
