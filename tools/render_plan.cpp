/*
 * Turns the parsed options and a loaded song into the channels to mix and the range of frames to
 * write. The channel choice is pure bit-mask work, while the range may need a search for the
 * song's end, whose outcome also picks the warning. Warnings leave the status at STATUS_OK; only a
 * failed search stops the plan.
 */
#include "tools/render_plan.hpp"

#include <string>

#include "tools/progress.hpp"
#include "tools/status.hpp"
#include "tools/sound_end.hpp"
#include "tools/time_text.hpp"

// The channels the mix takes; warns about channels the song does not play.
MixPlan plan_mix(const RenderOptions &o, int channels, const LoadedSong &song, const Console &con) {
    MixPlan m;
    // Bit j stands for channel j and bit 0 stays clear, so three channels give binary 1110, or 14.
    for (int j = 1; j <= channels; ++j) m.played |= uint32_t{1} << j;
    const uint32_t named = (o.solo_given ? o.solo : 0) | o.mute;
    for (int j = 1; j < CHANNEL_SLOTS; ++j)
        if ((named & (uint32_t{1} << j)) && !(m.played & (uint32_t{1} << j)))
            report_warning(con, "%s plays channels 1..%d; channel %d is not among them",
                           song.name.c_str(), channels, j);
    // Mute wins over solo, and the last mask drops channels the song lacks: played 14, solo 6 and
    // mute 4 leave 2, channel 1 alone.
    m.mixed = (o.solo_given ? o.solo : m.played) & ~o.mute & m.played;
    m.split = m.mixed != m.played || o.stems != nullptr;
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

void warn_limit(const SoundEnd &end, const SongTimeline &t, const LoadedSong &song, bool default_limit,
                const Console &con) {
    const std::string limit = seconds_text(end.end_frame);
    const std::string at = default_limit ? "after one hour" : "at the limit of " + limit;
    if (end.kind == SOUND_LOOPS) {
        // Finds the lowest-numbered track that does not end, to name it in the warning.
        int j = 1;
        while (j <= t.channels && t.tracks[j].ends) ++j;
        report_warning(con, "%s never ends (track %d loops); stopping %s", song.name.c_str(), j, at.c_str());
    } else if (end.kind == SOUND_TOO_LONG) {
        report_warning(con, "the tracks of %s end only at %s; stopping %s", song.name.c_str(),
                       seconds_text(t.end_frame).c_str(), at.c_str());
    } else if (end.kind == SOUND_NEVER_SETTLES) {
        const std::string by = default_limit ? "after one hour" : "by the limit of " + limit;
        report_warning(con, "the sound of %s has not died away %s; stopping there", song.name.c_str(), by.c_str());
    }
}

}  // namespace

int plan_span(const RenderOptions &o, const LoadedSong &song, const SongTimeline &t, const Console &con,
              Span &span) {
    span.start = o.start;
    if (o.to_end) {
        // The limit counts from the song's start, not from --start: start 1000 and length 500
        // search up to frame 1500.
        const uint64_t limit = o.length_given ? o.start + o.length : TO_END_LIMIT_FRAMES;
        SoundEnd end;
        Progress p;
        progress_begin(p, o.quiet, "looking for the end of " + song.name, 0);
        const int found = find_sound_end(*song.tables, t, limit, end, &p);
        progress_clear(p);
        if (found < 0) {
            report_cannot_play(song);
            return STATUS_SONG_OR_FILE;
        }
        warn_limit(end, t, song, !o.length_given, con);
        span.end = end.end_frame;
    } else {
        span.end = o.length_given ? o.start + o.length : PLAY_FRAMES;
    }
    // An explicit length of 0 gives an empty range without a warning. Otherwise start is pulled
    // back to end, since end - start is unsigned and would wrap: start 9000000 against PLAY_FRAMES
    // (8159232) becomes 8159232, leaving zero frames.
    if (span.start > span.end || (span.start == span.end && o.start > 0 && !o.length_given)) {
        report_warning(con, "--start %s is past the end of the render (%s); the output is empty",
                       seconds_text(o.start).c_str(), seconds_text(span.end).c_str());
        span.start = span.end;
    }
    return STATUS_OK;
}
