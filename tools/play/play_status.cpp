// SPDX-License-Identifier: MIT
#include "tools/play/play_status.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "lib/facts/bars.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// Words the state of a play as a block of text lines and keeps redrawing it in place on standard
// error. status_draw measures the terminal, has status_text compose the lines from a StatusView,
// and writes them over the previous block. StatusScreen carries what must last between calls: the
// number of lines drawn, by which up() finds the top of the block, the width, and the clip mark's
// deadline. Every drawing function leaves the cursor at the start of the line below its output,
// and up() counts from there. The functions that erase the block set the line count to 0, so the
// next draw starts where the cursor stands.
constexpr int METER_WIDTH = 32;

void put(const std::string &text) {
    size_t done = 0;
    // write may take only part of the text, so the rest is offered again. On an error the
    // remainder is dropped, since a lost status line must not stop the play.
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Back to the first status line, to draw over it.
std::string up(const StatusScreen &screen) {
    char text[32] = "\r";
    // Left out when no lines are drawn, because terminals read a count of 0 in this sequence as 1
    // and would climb onto the line above.
    if (screen.lines > 0) std::snprintf(text, sizeof text, "\r\x1b[%dA", screen.lines);
    return text;
}

std::string meter(char side, int peak) {
    // Each cell stands for 512 steps of peak: 8192 fills 16 of the 32, and 511 fills none. A peak
    // above 16384 gives more than 32 here, but the loop below stops at the bar's width.
    const int filled = peak * METER_WIDTH / 16384;
    std::string bar(1, side);
    bar += " [";
    for (int i = 0; i < METER_WIDTH; ++i) bar += i < filled ? '#' : ' ';
    return bar + "]";
}

std::string channel_list(uint32_t mask) {
    std::string text;
    // Bit 0 is passed over, as channels count from 1: a mask of binary 1010 gives "1,3".
    for (int j = 1; j < CHANNEL_SLOTS; ++j)
        if (mask & (uint32_t{1} << j)) {
            if (!text.empty()) text += ',';
            text += std::to_string(j);
        }
    return text.empty() ? "-" : text;
}

// Every channel's pattern, as many lines as the width needs.
void add_track_lines(std::vector<std::string> &lines, const StatusView &v, size_t width) {
    std::string text = "tracks:";
    for (int j = 1; j <= v.channels; ++j) {
        const int p = v.now.patterns[j];
        char entry[32];
        if (p >= 0)
            std::snprintf(entry, sizeof entry, " %d:p%d", j, p);
        else
            std::snprintf(entry, sizeof entry, " %d:-", j);
        // Lines break between entries, not inside them. At width 20 with one-digit patterns,
        // "tracks:" and two entries take 7 + 5 + 5 = 17; a third would make 22, so channel 3 opens
        // the next line.
        if (text.size() + std::strlen(entry) > width) {
            lines.push_back(text);
            text = "       ";  // under the first entry
        }
        text += entry;
    }
    lines.push_back(text);
}

// "1:23.456  bar 35.2.1  140 bpm".
std::string position_words(const StatusView &v) {
    std::string text = clock_text(v.position);
    const std::string at = step_position(v.position, v.samples_per_step);
    if (!at.empty()) text += "  bar " + at;
    if (v.tempo > 0) text += "  " + std::to_string(v.tempo) + " bpm";
    return text;
}

// The keys, or what an "m" or "s" is waiting for.
std::string keys_line(const StatusView &v) {
    if (!v.pending.empty()) {
        std::string text = v.pending;
        text += "_  ";
        // More than one character means digits have been typed; substr(2) then skips the letter
        // and the space, so "m 2" names channel 2.
        if (v.pending.size() > 1) {
            text += "another digit, or Enter for channel ";
            text += v.pending.substr(2);
        } else {
            text += "a channel number 1..";
            text += std::to_string(v.channels);
            text += ", then Enter";
        }
        text += "  (any other key cancels)";
        return text;
    }
    return "space pause  <- -> 5 s  Home restart  m N mute  s N solo  q quit";
}

}  // namespace

std::vector<std::string> status_text(StatusScreen &screen, const StatusView &v) {
    const PlayClock::time_point now = PlayClock::now();
    // Each clipped view moves the deadline on, so repeated clipping keeps the mark lit without a
    // gap.
    if (v.now.clipped) screen.clip_until = now + std::chrono::seconds(1);
    const bool clip = now < screen.clip_until;
    std::vector<std::string> lines;
    const char *state = v.paused ? "paused" : v.ended ? "ended: waiting for the next save (q quits)" : "playing";
    // One column stays free, so 80 columns give lines of at most 79.
    const size_t width = static_cast<size_t>(std::max(screen.width - 1, 20));
    lines.push_back(v.song + "  " + position_words(v) + "  / " + clock_text(v.length) + "  " + state);
    lines.push_back(meter('L', v.now.peak_left) + (clip ? " CLIP" : ""));
    lines.push_back(meter('R', v.now.peak_right) + (clip ? " CLIP" : ""));
    add_track_lines(lines, v, width);
    lines.push_back("muted: " + channel_list(v.mute) + "  solo: " + channel_list(v.solo) +
                    (v.underruns ? "  underruns: " + std::to_string(v.underruns) : ""));
    lines.push_back(keys_line(v));
    for (std::string &line : lines) line = line.substr(0, width);  // no line wraps, so the redraw stays in place
    return lines;
}

std::string step_position(uint64_t frame, int32_t samples_per_step) {
    if (samples_per_step <= 0) return "";
    const uint64_t sps = static_cast<uint64_t>(samples_per_step);
    // Step 0 lasts through frame 2 * sps, and later steps take sps + 1 frames each. With sps 100,
    // frame 200 is still step 0, 201 begins step 1 and 302 step 2. The comparison keeps the
    // unsigned subtraction from wrapping at early frames.
    const uint64_t step = frame <= sps ? 0 : (frame - sps) / (sps + 1);
    return bar_position(step, DEFAULT_BAR_STEPS);
}

void status_draw(StatusScreen &screen, const StatusView &v) {
    winsize ws{};
    // When the size cannot be read, the last known width stays in use.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) screen.width = ws.ws_col;
    // Has to be built before screen.lines is updated below, since it climbs over the lines of the
    // previous draw.
    std::string out = up(screen);
    const std::vector<std::string> lines = status_text(screen, v);
    // Each line erases only its own old tail and the whole block goes out through one put, which
    // avoids the flicker of clearing first.
    for (const std::string &line : lines) out += line + "\x1b[K\n";
    // Removes what is left of a taller previous block, for instance when a wider terminal needs
    // fewer track lines.
    out += "\x1b[J";
    screen.lines = static_cast<int>(lines.size());
    put(out);
}

void status_message(StatusScreen &screen, const std::string &line) {
    // The message takes the place of the block's first line; with the count at 0, the next draw
    // goes below it and leaves it standing.
    put(up(screen) + "\x1b[J" + line + "\n");
    screen.lines = 0;
}

void status_clear(StatusScreen &screen) {
    put(up(screen) + "\x1b[J");
    screen.lines = 0;
}

void status_leave(StatusScreen &screen, const StatusView &v) {
    std::string line = v.song + " stopped at " + clock_text(v.position);
    const std::string at = step_position(v.position, v.samples_per_step);
    if (!at.empty()) line += " (bar " + at + ")";
    // The bar form is offered only when the song has a step length; the clock form is there in
    // both cases.
    line += "; --start " + clock_text(v.position) + (at.empty() ? "" : " or --start " + at) + " plays on from there";
    put(up(screen) + "\x1b[J" + line + "\n");
    screen.lines = 0;
}
