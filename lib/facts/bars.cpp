// SPDX-License-Identifier: MIT
#include "lib/facts/bars.hpp"
#include "lib/text/diagnostics.hpp"

#include <algorithm>
#include <map>

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// A place where a pattern begins, the track comes round its loop, or it
// ends, and the pattern that was playing up to it.
enum BoundaryKind { PATTERN_START, LOOP_RETURN, TRACK_END };

struct Boundary {
    BoundaryKind kind;
    int entry;  // 1-based
    uint64_t step;
    int before;
    uint64_t before_steps;
};

std::vector<Boundary> boundaries(const TrackTimeline &tr) {
    std::vector<Boundary> b;
    for (size_t k = 0; k < tr.blocks.size(); ++k) {
        const TrackBlock &block = tr.blocks[k];
        const int before = k > 0 ? tr.blocks[k - 1].pattern : -1;
        const uint64_t before_steps = k > 0 ? tr.blocks[k - 1].steps : 0;
        b.push_back({PATTERN_START, block.entry + 1, block.first_step, before, before_steps});
    }
    if (tr.blocks.empty()) return b;
    const TrackBlock &last = tr.blocks.back();
    if (tr.loops) b.push_back({LOOP_RETURN, tr.loop_entry + 1, tr.steps, last.pattern, last.steps});
    if (tr.ends) b.push_back({TRACK_END, 0, tr.steps, last.pattern, last.steps});
    return b;
}

uint64_t within(uint64_t step, int bar) { return step % static_cast<uint64_t>(bar); }

// The offset within the bar on which most patterns begin, the tracks'
// first ones at step 0 among them (a count-in before the first bar shifts
// all the later ones alike); the smallest such offset on a tie.
uint64_t song_offset(const SongTimeline &t, int bar) {
    std::map<uint64_t, uint64_t> count;
    for (int j = 1; j <= t.channels; ++j)
        for (const Boundary &b : boundaries(t.tracks[j]))
            if (b.kind == PATTERN_START) ++count[within(b.step, bar)];
    uint64_t best = 0, most = 0;
    for (const auto &[offset, n] : count)
        if (n > most) {
            most = n;
            best = offset;
        }
    return best;
}

// Steps by which a boundary misses the place it should fall on; 0 on it.
// A pattern begins where the others do; a loop comes round a whole number
// of bars after its entry first began; a track that ends before the last
// one ends on a whole beat (a last hit may stand on its own after the last
// bar, so where the last track ends is no mistake).
uint64_t steps_off(const SongTimeline &t, const TrackTimeline &tr, const Boundary &b, uint64_t offset, int bar) {
    const uint64_t n = static_cast<uint64_t>(bar);
    const uint64_t in_bar = (within(b.step, bar) + n - offset) % n;
    switch (b.kind) {
    case PATTERN_START: return in_bar;
    case LOOP_RETURN: return within(b.step - loop_start_step(tr), bar);
    case TRACK_END: return t.ends && tr.end_frame == t.end_frame ? 0 : in_bar % STEPS_PER_BEAT;
    }
    return 0;
}

}  // namespace

uint64_t loop_start_step(const TrackTimeline &tr) {
    for (const TrackBlock &b : tr.blocks)
        if (b.entry == tr.loop_entry) return b.first_step;
    return 0;
}

std::string bar_position(uint64_t step, int bar) {
    const uint64_t b = static_cast<uint64_t>(bar);
    const uint64_t in_bar = step % b;
    return num(step / b + 1) + "." + num(in_bar / STEPS_PER_BEAT + 1) + "." + num(in_bar % STEPS_PER_BEAT + 1);
}

std::vector<PatternSteps> pattern_steps(const SynthSong &s, const SongInfo &info, const SongTimeline &t) {
    std::vector<PatternSteps> out;
    if (t.runs.steps.empty()) return out;
    std::vector<uint8_t> named(PATTERN_SLOTS, 0);
    for (int j = 1; j <= t.channels; ++j)
        for (const TrackBlock &b : t.tracks[j].blocks) named[static_cast<size_t>(b.pattern)] = 1;
    for (int p = 0; p < PATTERN_SLOTS; ++p) {
        if (info.pattern_line[p] == 0 && !named[static_cast<size_t>(p)]) continue;
        const size_t first = static_cast<size_t>(p) * PATTERN_CELLS;
        PatternSteps ps;
        ps.pattern = p;
        ps.line = info.pattern_line[p];
        if (ps.line != 0)
            while (ps.cells < PATTERN_CELLS && s.patterns[first + static_cast<size_t>(ps.cells)] != END_MARK)
                ++ps.cells;
        ps.steps = static_cast<uint64_t>(std::max<int64_t>(t.runs.steps[first], 0));
        ps.runs_off = t.runs.end[first] < 0;
        out.push_back(ps);
    }
    return out;
}

std::vector<OutOfStep> out_of_step(const SongTimeline &t, int bar) {
    std::vector<OutOfStep> out;
    if (bar < 1 || t.channels == 0) return out;
    const uint64_t offset = song_offset(t, bar);
    for (int j = 1; j <= t.channels; ++j) {
        const TrackTimeline &tr = t.tracks[j];
        for (const Boundary &b : boundaries(tr)) {
            if (b.step == 0) continue;
            const uint64_t off = steps_off(t, tr, b, offset, bar);
            if (off == 0) continue;
            const uint64_t pass = b.kind == LOOP_RETURN ? b.step - loop_start_step(tr) : 0;
            out.push_back({j, b.kind == TRACK_END ? 0 : b.entry, b.kind == LOOP_RETURN, b.step, static_cast<int>(off),
                           b.before, b.before_steps, pass});
            break;
        }
    }
    return out;
}

std::string steps_against_bar(uint64_t steps, int bar) {
    const uint64_t b = static_cast<uint64_t>(bar);
    const uint64_t bars = steps / b, rest = steps % b;
    const std::string count = num(steps) + (steps == 1 ? " step" : " steps");
    if (rest == 0) return count + ", " + (bars == 1 ? std::string("a bar") : num(bars) + " bars");
    if (rest * 2 >= b || bars == 0)
        return count + ", " + num(b - rest) + " short of " + (bars == 0 ? "a bar" : num(bars + 1) + " bars") + " of " +
            num(b);
    return count + ", " + num(rest) + " more than " + (bars == 1 ? "a bar" : num(bars) + " bars") + " of " + num(b);
}

std::string out_of_step_message(const OutOfStep &o, int bar) {
    const std::string at = "step " + num(o.step + 1) + ", " + bar_position(o.step, bar);
    const std::string steps = num(static_cast<uint64_t>(o.off)) + (o.off == 1 ? " step" : " steps");
    std::string message = "track " + num(static_cast<uint64_t>(o.track));
    if (o.entry == 0)
        message += " ends off the beat (" + at + "): " + steps + " into a beat";
    else if (o.loop)
        message += " comes round its loop to entry " + num(static_cast<uint64_t>(o.entry)) + " off the bar (" + at +
            "): a pass is " + steps_against_bar(o.pass_steps, bar) + ", so it drifts against the other tracks";
    else
        message += " falls out of step with the bar at entry " + num(static_cast<uint64_t>(o.entry)) + " (" + at +
            "): it begins " + steps + " after the beat the other patterns begin on";
    if (o.before >= 0)
        message += "; pattern " + num(static_cast<uint64_t>(o.before)) + " before it is " +
            steps_against_bar(o.before_steps, bar) + " (\"vol\" and \"sld\" take two cells and one step)";
    return message;
}

void add_out_of_step_warnings(SongReport &r, const SongTimeline &t, int bar) {
    for (const OutOfStep &o : out_of_step(t, bar))
        report_warning(r, r.info.track_line[o.track], out_of_step_message(o, bar));
    std::stable_sort(r.entries.begin(), r.entries.end(),
                     [](const Diagnostic &a, const Diagnostic &b) { return a.line < b.line; });
}
