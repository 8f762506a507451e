// SPDX-License-Identifier: MIT
#include "jukebox/view.hpp"

#include <algorithm>

namespace {

// Paints the jukebox screen piece by piece, comparing the wanted state with the one last drawn so
// that unchanged pieces are left alone. view_draw makes the comparisons and calls a helper for a
// piece that differs; the helpers keep no state and paint background over what they replace. The
// first call also lays down the fixed labels. The remembered state is replaced at the very end,
// once the comparisons are done with it.
constexpr uint16_t BACKGROUND = rgb565(0, 0, 40);
constexpr uint16_t TEXT = rgb565(255, 255, 255);
constexpr uint16_t DIM = rgb565(140, 140, 170);
constexpr uint16_t ACCENT = rgb565(255, 220, 0);
constexpr uint16_t ALERT = rgb565(255, 80, 60);
constexpr uint16_t ENTRY = rgb565(60, 60, 110);
constexpr uint16_t PLAYED = rgb565(100, 160, 220);
constexpr uint16_t METER = rgb565(0, 210, 90);
constexpr uint16_t METER_HOT = rgb565(255, 60, 40);

constexpr int MARGIN = 4;
constexpr int TITLE_Y = 4;
constexpr int TIME_Y = 16;
constexpr int TRACKS_Y = 30;  // the arrangement: one row of cells per track, one cell per entry
constexpr int TRACKS_HEIGHT = 116;
constexpr int TRACKS_X = 20;
constexpr int TRACKS_WIDTH = SCREEN_WIDTH - TRACKS_X - MARGIN;
constexpr int MAX_ROW = 8;    // pixels per track, with a gap: 29 tracks take 4
constexpr int MAX_CELL = 12;  // pixels per entry, with a gap: 99 entries take 2 (297)
constexpr int METERS_Y = 152;
constexpr int METER_HEIGHT = 6;
constexpr int METER_X = 20;
constexpr int METER_WIDTH = 296;
constexpr int MESSAGE_Y = 176;
constexpr int KEYS_Y = 200;
constexpr int LINE = 10;
constexpr int TEXT_COLUMNS = (SCREEN_WIDTH - 2 * MARGIN) / GLYPH_WIDTH;

// v must be below 100 to give two digits; the callers pass remainders of 60, so 7 becomes "07".
std::string two_digits(uint64_t v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

// A line of text across the screen, padded so that a shorter one covers a
// longer one drawn before.
void text_line(Screen &s, int y, const std::string &text, uint16_t color) {
    std::string line = text.substr(0, static_cast<size_t>(TEXT_COLUMNS));
    // Padding an empty text gives a line of blanks, which is how a message that has gone is wiped.
    line.resize(static_cast<size_t>(TEXT_COLUMNS), ' ');
    draw_text(s, MARGIN, y, line, color, BACKGROUND);
}

void draw_title(Screen &s, const ViewState &v) {
    const std::string number = std::to_string(v.number) + "/" + std::to_string(v.count) + " ";
    text_line(s, TITLE_Y, number + v.title, TEXT);
}

void draw_time(Screen &s, const ViewState &v) {
    std::string line = clock_text(v.position) + " / " + (v.length_known ? clock_text(v.length) : "?:??");
    // A fixed width keeps the pause word and the volume in the same columns while the clock texts
    // grow.
    line.resize(20, ' ');
    // The blanks are as long as "PAUSED  ", so resuming wipes the word and VOL does not move.
    line += v.paused ? "PAUSED  " : "        ";
    line += "VOL " + std::to_string(v.volume);
    text_line(s, TIME_Y, line, v.paused ? ACCENT : TEXT);
}

// The arrangement's scale: as large as the song's tracks and entries let it.
struct Grid {
    int row;   // pixels per track
    int cell;  // pixels per entry
};

Grid grid_of(const ViewState &v) {
    // Starts at 1 so that a song without entries does not divide by zero below.
    int entries = 1;
    for (int j = 1; j <= v.channels; ++j) entries = std::max(entries, v.entries[j]);
    // With 29 tracks a row is 116 / 29 = 4 pixels; with 4 tracks 29 is cut to 8. The minimum of 2
    // leaves one coloured pixel beside the gap.
    return {std::clamp(TRACKS_HEIGHT / std::max(v.channels, 1), 2, MAX_ROW),
            std::clamp(TRACKS_WIDTH / entries, 2, MAX_CELL)};
}

void draw_track(Screen &s, const ViewState &v, const Grid &g, int j) {
    const int y = TRACKS_Y + (j - 1) * g.row;
    fill_rect(s, TRACKS_X, y, SCREEN_WIDTH - TRACKS_X, g.row, BACKGROUND);
    for (int e = 0; e < v.entries[j]; ++e) {
        // A position of -1 leaves the whole row in ENTRY; a position equal to the entry count
        // turns it all to PLAYED.
        const uint16_t color = e == v.track_pos[j] ? ACCENT : e < v.track_pos[j] ? PLAYED : ENTRY;
        fill_rect(s, TRACKS_X + e * g.cell, y, g.cell - 1, g.row - 1, color);
    }
}

void draw_meter(Screen &s, int y, int level) {
    // A level of 8192 gives 148 of the 296 pixels; levels outside 0..16384 are clamped so the bar
    // stays inside its frame.
    const int width = static_cast<int>(int64_t{std::clamp(level, 0, 16384)} * METER_WIDTH / 16384);
    const int hot = METER_WIDTH * 9 / 10;  // the last tenth: near the clamp
    fill_rect(s, METER_X, y, std::min(width, hot), METER_HEIGHT, METER);
    if (width > hot) fill_rect(s, METER_X + hot, y, width - hot, METER_HEIGHT, METER_HOT);
    // Covers the rest of the bar, so a falling level wipes the longer bar drawn before.
    fill_rect(s, METER_X + width, y, METER_WIDTH - width, METER_HEIGHT, ENTRY);
}

void draw_fixed(Screen &s) {
    fill_rect(s, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, BACKGROUND);
    draw_text(s, MARGIN, METERS_Y - 1, "L", DIM, BACKGROUND);
    draw_text(s, MARGIN, METERS_Y + METER_HEIGHT + 3, "R", DIM, BACKGROUND);
    text_line(s, KEYS_Y, "A/START PAUSE   LEFT RESTART   RIGHT +10 S", DIM);
    text_line(s, KEYS_Y + LINE, "L/R PREVIOUS/NEXT SONG   VOL +/- VOLUME", DIM);
    text_line(s, KEYS_Y + 2 * LINE, "SELECT+START MENU", DIM);
}

bool same_track(const ViewState &a, const ViewState &b, int j) {
    return a.entries[j] == b.entries[j] && a.track_pos[j] == b.track_pos[j];
}

}  // namespace

std::string clock_text(uint64_t frames) {
    // Part seconds are dropped: 3725 seconds and a bit read 1:02:05.
    const uint64_t seconds = frames / PLAYER_SAMPLE_RATE;
    const uint64_t minutes = seconds / 60;
    if (minutes < 60) return std::to_string(minutes) + ":" + two_digits(seconds % 60);
    return std::to_string(minutes / 60) + ":" + two_digits(minutes % 60) + ":" + two_digits(seconds % 60);
}

void view_draw(View &v, Screen &s, const ViewState &now) {
    // A reference, not a copy: v.shown must stay untouched until the last comparison below.
    const ViewState &was = v.shown;
    const bool all = !v.drawn;
    if (all) draw_fixed(s);
    if (all || now.title != was.title || now.number != was.number || now.count != was.count) draw_title(s, now);
    // Compares the clock texts, not the frame counts, so that playing on redraws the line when the
    // shown second changes, not at every block.
    if (all || clock_text(now.position) != clock_text(was.position) || now.length_known != was.length_known ||
        now.length != was.length || now.paused != was.paused || now.volume != was.volume)
        draw_time(s, now);
    const Grid g = grid_of(now), was_g = grid_of(was);
    // The track count matters even at an equal scale: going from 5 tracks to 3 keeps rows of 8
    // pixels but would leave two old rows standing.
    const bool regrid = all || g.row != was_g.row || g.cell != was_g.cell || now.channels != was.channels;
    if (regrid) fill_rect(s, TRACKS_X, TRACKS_Y, SCREEN_WIDTH - TRACKS_X, TRACKS_HEIGHT, BACKGROUND);
    for (int j = 1; j <= now.channels; ++j)
        if (regrid || !same_track(now, was, j)) draw_track(s, now, g, j);
    if (all || now.level_left != was.level_left) draw_meter(s, METERS_Y, now.level_left);
    if (all || now.level_right != was.level_right) draw_meter(s, METERS_Y + METER_HEIGHT + 4, now.level_right);
    if (all || now.message != was.message) {
        // Two lines: a loader's message is often longer than one.
        const size_t columns = static_cast<size_t>(TEXT_COLUMNS);
        text_line(s, MESSAGE_Y, now.message, ALERT);
        // The size test comes first because substr throws when its start lies past the end of the
        // text.
        text_line(s, MESSAGE_Y + LINE, now.message.size() > columns ? now.message.substr(columns) : "", ALERT);
    }
    v.shown = now;
    v.drawn = true;
}
