// SPDX-License-Identifier: MIT
#include "tools/render/render_plan.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/facts/default_length.hpp"
#include "tools/cli/progress.hpp"
#include "tools/cli/status.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// Channel numbers as a person writes them: "3", "3-29", "2, 5 and 7-9";
// the count in *count.
std::string channel_list(uint32_t bits, int *count) {
    std::vector<std::string> runs;
    *count = 0;
    for (int j = 1; j < CHANNEL_SLOTS; ++j) {
        if (!(bits & (uint32_t{1} << j))) continue;
        int last = j;
        while (last + 1 < CHANNEL_SLOTS && (bits & (uint32_t{1} << (last + 1)))) ++last;
        runs.push_back(last == j ? std::to_string(j) : std::to_string(j) + "-" + std::to_string(last));
        *count += last - j + 1;
        j = last;
    }
    std::string text;
    for (size_t i = 0; i < runs.size(); ++i) text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
    return text;
}

std::string played_text(int channels) {
    if (channels == 0) return "no channel";
    if (channels == 1) return "channel 1 only";
    return "channels 1-" + std::to_string(channels);
}

}  // namespace

// The channels the mix takes; warns, once, about channels the song does
// not play.
MixPlan plan_mix(const RenderOptions &o, int channels, const LoadedSong &song, const Console &con) {
    MixPlan m;
    for (int j = 1; j <= channels; ++j) m.played |= uint32_t{1} << j;
    const uint32_t named = (o.solo_given ? o.solo : 0) | o.mute;
    int count = 0;
    const std::string absent = channel_list(named & ~m.played, &count);
    if (count > 0)
        report_warning(con, "%s plays %s; channel%s %s %s not among them", song.name.c_str(),
                       played_text(channels).c_str(), count == 1 ? "" : "s", absent.c_str(), count == 1 ? "is" : "are");
    m.mixed = (o.solo_given ? o.solo : m.played) & ~o.mute & m.played;
    return m;
}

// Why no playback of the song could be started.
void report_cannot_play(const LoadedSong &song) {
    if (!synth_can_render(*song.tables))
        report_error("%s: the song cannot be played (it has no tempo)", song.name.c_str());
    else
        report_error("%s: not enough memory to play the song", song.name.c_str());
}

namespace {

void warn_limit(const DefaultLength &end, const SongTimeline &t, const LoadedSong &song, bool default_limit,
                const Console &con) {
    const std::string limit = clock_text(end.end_frame);
    const std::string at = default_limit ? "after one hour" : "at the limit of " + limit;
    if (end.kind == SOUND_TOO_LONG) {
        report_warning(con, "the tracks of %s end only at %s; stopping %s", song.name.c_str(),
                       clock_text(t.end_frame).c_str(), at.c_str());
    } else if (end.kind == SOUND_NEVER_SETTLES) {
        const std::string by = default_limit ? "after one hour" : "by the limit of " + limit;
        report_warning(con, "the sound of %s has not died away %s; stopping there", song.name.c_str(), by.c_str());
    }
}

int first_looping_track(const SongTimeline &t) {
    int j = 1;
    while (j <= t.channels && !t.tracks[j].loops) ++j;
    return j;
}

// The default length's rule with the options' loops and fade; the search
// for the end gives up at limit.
LengthRule length_rule(const RenderOptions &o, uint64_t limit) { return {o.loops, o.fade, limit}; }

void show_search(void *progress, uint64_t frames) { progress_update(*static_cast<Progress *>(progress), frames); }

// A song whose loops and fade take longer than the default length's
// ceiling.
void warn_ceiling(const RenderOptions &o, const LoadedSong &song, const DefaultLength &d, const Console &con) {
    report_warning(con,
                   "%s would play %s (%llu pass%s of its loop and the fade); stopping after the ceiling of %s; "
                   "give --seconds or --frames for more",
                   song.name.c_str(), clock_text(d.full_end_frame).c_str(), static_cast<unsigned long long>(o.loops),
                   o.loops == 1 ? "" : "es", clock_text(d.end_frame).c_str());
}

// A song that loops: its loops and the fade after them, or a --to-end
// limit before their end (faded over its own last part with --fade).
void plan_loops(const RenderOptions &o, const LoadedSong &song, const SongTimeline &t, const Console &con, Span &span) {
    DefaultLength d;
    default_length(*song.tables, t, length_rule(o, SOUND_SEARCH_FRAMES), d);  // not played: it loops
    span.fade = d.fade;
    span.end = d.full_end_frame;
    if (!o.length_given && d.capped) {
        warn_ceiling(o, song, d, con);
        span.end = d.end_frame;
        span.at_hour_limit = true;
    }
    if (!o.length_given || o.start + o.length >= span.end) return;
    report_warning(con,
                   "%s never ends (track %d loops); stopping at the limit of %s, before the end of %llu "
                   "loop%s and the fade (%s)",
                   song.name.c_str(), first_looping_track(t), clock_text(o.start + o.length).c_str(),
                   static_cast<unsigned long long>(o.loops), o.loops == 1 ? "" : "s", clock_text(span.end).c_str());
    span.end = o.start + o.length;
    if (o.fade_given) span.fade = {span.end - std::min(o.fade, span.end), std::min(o.fade, span.end)};
}

// A song that ends: where its sound settles, found by playing it.
int plan_sound_end(const RenderOptions &o, const LoadedSong &song, const SongTimeline &t, const Console &con,
                   Span &span) {
    const bool limited = o.length_given;  // only with --to-end: a plain length plans no end
    const uint64_t limit = limited ? o.start + o.length : SOUND_SEARCH_FRAMES;
    DefaultLength end;
    Progress p;
    progress_begin(p, o.quiet, "looking for the end of " + song.name, 0);
    const SearchProgress shown{show_search, &p};
    const int found = default_length(*song.tables, t, length_rule(o, limit), end, &shown);
    progress_clear(p);
    if (found < 0) {
        report_cannot_play(song);
        return STATUS_SONG_OR_FILE;
    }
    warn_limit(end, t, song, !limited, con);
    span.end = end.end_frame;
    span.at_hour_limit = !limited && end.kind != SOUND_ENDS;
    return STATUS_OK;
}

}  // namespace

int plan_span(const RenderOptions &o, const LoadedSong &song, const SongTimeline &t, const Console &con, Span &span) {
    if (plan_end(o, song, t, con, span) != STATUS_OK) return STATUS_SONG_OR_FILE;
    if (span.start > span.end || (span.start == span.end && o.start > 0 && !o.length_given)) {
        report_warning(con, "--start %s is past the end of the render (%s); the output is empty",
                       clock_text(o.start).c_str(), clock_text(span.end).c_str());
        span.start = span.end;
    }
    return STATUS_OK;
}

int plan_end(const RenderOptions &o, const LoadedSong &song, const SongTimeline &t, const Console &con, Span &span) {
    span = Span{};
    span.start = o.start;
    // A song file goes to its end unless a length is given; the built-in
    // song plays the player's time unless --to-end asks for its end.
    const bool to_end = o.to_end || (o.song != nullptr && !o.length_given);
    if (!to_end) {
        span.end = o.length_given ? o.start + o.length : PLAY_FRAMES;
        const uint64_t fade = std::min(o.fade, span.end);
        if (!t.ends && o.fade_given) span.fade = {span.end - fade, fade};
    } else if (!t.ends) {
        plan_loops(o, song, t, con, span);
    } else if (plan_sound_end(o, song, t, con, span) != STATUS_OK) {
        return STATUS_SONG_OR_FILE;
    }
    return STATUS_OK;
}
