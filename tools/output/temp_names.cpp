// SPDX-License-Identifier: MIT
#include "tools/output/temp_names.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/output/stems_commit.hpp"

namespace {

constexpr const char *PREFIX = ".songtool-";
constexpr size_t TAG_DIGITS = 8;  // a 32-bit hash in hex
constexpr size_t RANDOM_PART = 6;

std::string read_small_file(const char *path) {
    std::string text;
    if (FILE *f = std::fopen(path, "re")) {
        char buffer[512];
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text.assign(buffer, n);
        std::fclose(f);
    }
    return text;
}

// This boot (its random ID) and this process-ID namespace: process IDs
// name the same processes only within both. FNV-1a, 32 bits.
std::string machine_tag() {
    const std::string boot = read_small_file("/proc/sys/kernel/random/boot_id");
    char ns[64] = {};
    const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (boot.empty() || n <= 0) return "";
    uint32_t hash = 2166136261u;
    for (const char c : boot + ns) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[TAG_DIGITS + 1];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
    return text;
}

// The process's start time in clock ticks since boot (field 22 of
// /proc/PID/stat), or 0 when there is no such process.
unsigned long long start_time(long pid) {
    const std::string stat = read_small_file(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const size_t close = stat.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos) return 0;
    const char *p = stat.c_str() + close + 1;
    for (int field = 2; field < 22 && *p; ++p)
        if (*p == ' ') ++field;
    return std::strtoull(p, nullptr, 10);
}

struct Maker {
    std::string tag;
    long pid = 0;
    unsigned long long start = 0;
};

bool all_digits(const std::string &s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Who made a temporary name of this form; false for any other name.
bool maker_of(const std::string &name, Maker &m) {
    const size_t base = std::strlen(PREFIX);
    if (name.compare(0, base, PREFIX) != 0 || name.size() < base + TAG_DIGITS + 1 + RANDOM_PART) return false;
    const size_t pid_at = base + TAG_DIGITS + 1, pid_end = name.find('-', pid_at);
    if (name[pid_at - 1] != '-' || pid_end == std::string::npos) return false;
    const size_t start_end = name.find('-', pid_end + 1);
    if (start_end == std::string::npos || name.size() != start_end + 1 + RANDOM_PART) return false;
    if (!all_digits(name, pid_at, pid_end) || !all_digits(name, pid_end + 1, start_end)) return false;
    m.tag = name.substr(base, TAG_DIGITS);
    m.pid = std::strtol(name.c_str() + pid_at, nullptr, 10);
    m.start = std::strtoull(name.c_str() + pid_end + 1, nullptr, 10);
    return true;
}

bool same_entry(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// An exchange's remains: the stems, and the same files as the stems
// folder holds. Anything else means it is not this folder's, or holds
// what someone made meanwhile: it is left as it is.
void remove_remains(const std::string &dir, const std::string &stems_folder) {
    const std::vector<std::string> names = entries_of(dir);
    for (const std::string &n : names)
        if (!is_stem_name(n) && !same_entry(dir + "/" + n, stems_folder + "/" + n)) return;
    for (const std::string &n : names) unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
}

}  // namespace

std::string temp_name_prefix() {
    const std::string tag = machine_tag();
    const long pid = static_cast<long>(getpid());
    const unsigned long long start = start_time(pid);
    if (tag.empty() || start == 0) return PREFIX;
    return PREFIX + tag + "-" + std::to_string(pid) + "-" + std::to_string(start) + "-";
}

void remove_stale_temporaries(const std::string &folder, const std::string &stems_folder) {
    const std::string tag = machine_tag();
    if (tag.empty()) return;
    for (const std::string &name : entries_of(folder)) {
        Maker m;
        if (!maker_of(name, m) || m.tag != tag || start_time(m.pid) == m.start) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
        if (S_ISREG(st.st_mode))
            unlink(path.c_str());
        else if (S_ISDIR(st.st_mode) && !stems_folder.empty())
            remove_remains(path, stems_folder);
    }
}
