// SPDX-License-Identifier: MIT
#include "tools/play/play_status.hpp"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "tools/cli/time_text.hpp"

namespace {

constexpr int METER_WIDTH = 32;

void put(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Back to the first status line, to draw over it.
std::string up(const StatusScreen &screen) {
    char text[32] = "\r";
    if (screen.lines > 0) std::snprintf(text, sizeof text, "\r\x1b[%dA", screen.lines);
    return text;
}

std::string meter(char side, int peak) {
    const int filled = peak * METER_WIDTH / 16384;
    std::string bar(1, side);
    bar += " [";
    for (int i = 0; i < METER_WIDTH; ++i) bar += i < filled ? '#' : ' ';
    return bar + "]";
}

std::string channel_list(uint32_t mask) {
    std::string text;
    for (int j = 1; j < CHANNEL_SLOTS; ++j)
        if (mask & (uint32_t{1} << j)) {
            if (!text.empty()) text += ',';
            text += std::to_string(j);
        }
    return text.empty() ? "-" : text;
}

std::string tracks_line(const StatusView &v) {
    std::string text = "tracks:";
    for (int j = 1; j <= v.channels; ++j) {
        const int p = v.now.patterns[j];
        char entry[32];
        if (p >= 0)
            std::snprintf(entry, sizeof entry, " %d:p%d", j, p);
        else
            std::snprintf(entry, sizeof entry, " %d:-", j);
        text += entry;
    }
    return text;
}

std::vector<std::string> status_lines(StatusScreen &screen, const StatusView &v) {
    const PlayClock::time_point now = PlayClock::now();
    if (v.now.clipped) screen.clip_until = now + std::chrono::seconds(1);
    const bool clip = now < screen.clip_until;
    std::vector<std::string> lines;
    const char *state = v.paused ? "paused" : v.ended ? "ended: waiting for the next save (q quits)" : "playing";
    lines.push_back(v.song + "  " + clock_text(v.position) + " / " + clock_text(v.length) + "  " + state);
    lines.push_back(meter('L', v.now.peak_left) + (clip ? " CLIP" : ""));
    lines.push_back(meter('R', v.now.peak_right) + (clip ? " CLIP" : ""));
    lines.push_back(tracks_line(v));
    lines.push_back("muted: " + channel_list(v.mute) + "  solo: " + channel_list(v.solo) +
                    (v.underruns ? "  underruns: " + std::to_string(v.underruns) : ""));
    lines.push_back("space pause  <- -> 5 s  Home restart  m N mute  s N solo  q quit");
    return lines;
}

}  // namespace

void status_draw(StatusScreen &screen, const StatusView &v) {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) screen.width = ws.ws_col;
    std::string out = up(screen);
    const std::vector<std::string> lines = status_lines(screen, v);
    // Cut to the width, so that no line wraps and the redraw stays in place.
    const size_t width = static_cast<size_t>(screen.width - 1);
    for (const std::string &line : lines) out += line.substr(0, width) + "\x1b[K\n";
    out += "\x1b[J";
    screen.lines = static_cast<int>(lines.size());
    put(out);
}

void status_message(StatusScreen &screen, const std::string &line) {
    put(up(screen) + "\x1b[J" + line + "\n");
    screen.lines = 0;
}

void status_clear(StatusScreen &screen) {
    put(up(screen) + "\x1b[J");
    screen.lines = 0;
}
