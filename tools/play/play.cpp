// SPDX-License-Identifier: MIT
#include "tools/play/play.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

#include "lib/facts/timeline.hpp"
#include "tools/cli/console.hpp"
#include "tools/play/play_engine.hpp"
#include "tools/play/play_keys.hpp"
#include "tools/play/play_status.hpp"
#include "tools/render/render_plan.hpp"
#include "tools/play/song_watch.hpp"
#include "tools/cli/status.hpp"
#include "tools/cli/terminal.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// Five seconds is 5 * 44100 = 220500 frames. It is a signed 64-bit value because presses back and
// on are summed in seek_by, which may go below zero.
constexpr int64_t SEEK_FRAMES = int64_t{5} * PLAYER_SAMPLE_RATE;
// Also the longest poll waits, and so how late the loop can notice what the threads report: they
// signal through a condition variable, which does not wake poll.
constexpr int REDRAW_MS = 100;

// ENDING_SONG is the one ending that lets the device buffer play out; signal and device endings
// give a failing exit status.
enum Ending { ENDING_NONE, ENDING_SONG, ENDING_QUIT, ENDING_SIGNAL, ENDING_DEVICE };

// The main loop's own state: the screen, the keys, the channels asked for.
struct PlayUi {
    Console con;
    Terminal term;
    StatusScreen screen;
    KeyReader keys;
    SongWatch watch;
    int signal_fd = -1;
    std::string name;  // the song, for messages
    const char *path = nullptr;
    const RenderOptions *options = nullptr;  // what a reloaded song's end is worked out from
    int channels = 0;
    int tempo = 0;  // of the song playing, for the status
    int32_t samples_per_step = 0;
    uint32_t mute = 0, solo = 0;
    bool solo_on = false;  // a solo set is in force (--solo may name no played channel)
    bool paused = false;
    // The number of the newest load handed to the render thread; the first song is 0. A refused
    // reload leaves it as it was.
    uint32_t generation = 0;
    // The end, in frames, of the newest load. After a reload it can lie before the position being
    // heard.
    uint64_t length = 0;
    uint64_t endings_said = 0;  // the ends reached so far that were said
};

// A line for the person playing: above the status, or on standard error.
void say(PlayUi &ui, const std::string &line) {
    if (ui.term.active)
        status_message(ui.screen, line);
    else
        report_note(ui.con, "%s", line.c_str());
}

// Channel j has bit j and bit 0 stays clear, so 3 channels give binary 1110 = 14. The shift needs
// channels to stay below 32.
uint32_t played_bits(int channels) {
    uint32_t bits = 0;
    for (int j = 1; j <= channels; ++j) bits |= uint32_t{1} << j;
    return bits;
}

// Mute wins over solo. With 4 channels played (30), 2 and 3 soloed (12) and 3 muted (8), the mask
// is 12 & ~8 & 30 = 4: channel 2 alone. With solo_on set and no played channel in solo the mask is
// 0, which is silence and not the full mix.
uint32_t mix_mask(const PlayUi &ui) {
    const uint32_t played = played_bits(ui.channels);
    return (ui.solo_on ? ui.solo : played) & ~ui.mute & played;
}

// Takes the song over, and drops it if the playback cannot start (nullptr). The playback is
// started on the song's tables before the move; moving the unique_ptr leaves the song where it is
// in memory, so what the playback reads stays valid.
std::unique_ptr<SongPlay> song_play(std::unique_ptr<LoadedSong> song, const Span &span, uint32_t generation) {
    auto sp = std::make_unique<SongPlay>();
    sp->play = std::make_unique<SynthPlayback>();
    if (playback_start(*sp->play, *song->tables) < 0) return nullptr;
    sp->song = std::move(song);
    sp->span = span;
    sp->generation = generation;
    return sp;
}

void toggle_channel(PlayUi &ui, PlayShared &s, const Key &k) {
    // This check comes before the shifts below, so a number typed too high cannot reach them.
    if (k.channel < 1 || k.channel > ui.channels) {
        say(ui,
            "there is no channel " + std::to_string(k.channel) + " (the song plays 1.." + std::to_string(ui.channels) +
                ")");
        return;
    }
    // The set is picked by reference, so one XOR below serves both keys and a second press undoes
    // the first.
    uint32_t &set = k.action == KEY_MUTE ? ui.mute : ui.solo;
    set ^= uint32_t{1} << k.channel;
    // Taking the last channel out of the solo set ends the solo, and every channel not muted
    // sounds again.
    ui.solo_on = ui.solo != 0;
    const bool on = set & (uint32_t{1} << k.channel);
    say(ui,
        "channel " + std::to_string(k.channel) +
            (k.action == KEY_MUTE ? (on ? " muted" : " unmuted") : (on ? " soloed" : " not soloed")));
    const std::lock_guard<std::mutex> lk(s.lock);
    // Nobody needs waking for this: the render thread copies the mask before each block it makes.
    // Blocks already in the ring keep the old mix, so the change is heard after those and what the
    // device holds.
    s.mix = mix_mask(ui);
}

// A key's effect; true for quit.
bool handle_key(PlayUi &ui, PlayShared &s, const Key &k) {
    if (k.action == KEY_QUIT) return true;
    if (k.action == KEY_SUSPEND) {
        std::raise(SIGTSTP);  // as the terminal would: its handler puts the terminal back first
        return false;
    }
    if (k.action == KEY_MUTE || k.action == KEY_SOLO || k.action == KEY_REFUSED) {
        toggle_channel(ui, s, k);
    } else if (k.action != KEY_NONE) {
        std::unique_lock<std::mutex> lk(s.lock);
        // Both copies change together. ui.paused belongs to this thread and can be read without
        // the lock; s.paused is what the writer compares with the device's state.
        if (k.action == KEY_PAUSE) s.paused = ui.paused = !ui.paused;
        if (k.action == KEY_RESTART) s.restart = true;
        if (k.action == KEY_FORWARD || k.action == KEY_BACK) {
            s.seek = true;
            // Presses add up until the render thread takes them: two quick presses forward make
            // one seek of 441000 frames. apply_seek limits the target to the song and clears the
            // sum; a restart asked for at the same time overrides it.
            s.seek_by += k.action == KEY_FORWARD ? SEEK_FRAMES : -SEEK_FRAMES;
        }
        lk.unlock();
        // Both threads wait on this one condition, the writer for a pause and the render thread
        // for a seek or restart, so notify_one could wake the wrong one.
        s.changed.notify_all();
        if (k.action == KEY_PAUSE) say(ui, ui.paused ? "paused" : "resumed");
        if (k.action == KEY_RESTART) say(ui, "restart");
        if (k.action == KEY_FORWARD) say(ui, "seek +5 s");
        if (k.action == KEY_BACK) say(ui, "seek -5 s");
    }
    return false;
}

// Takes up to 64 bytes a round; what is left makes the next poll return at once. A failed or empty
// read runs no key. Bytes read after a quit key are dropped.
bool read_keys(PlayUi &ui, PlayShared &s) {
    unsigned char bytes[64];
    const ssize_t n = read(ui.term.fd, bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i)
        if (handle_key(ui, s, key_feed(ui.keys, bytes[i], ui.channels))) return true;
    return false;
}

// The saved song: with errors its diagnostics and the old song plays on;
// without, it continues from the frame now being made to its own end,
// worked out as for the first (a length the command line gives holds).
void reload(PlayUi &ui, PlayShared &s, PlayClock::time_point saved) {
    // Takes the status off the screen first, so that diagnostics are not printed into the middle
    // of it.
    if (ui.term.active) status_clear(ui.screen);
    auto song = std::make_unique<LoadedSong>();
    if (load_song_file_now(ui.path, *song) != STATUS_OK) {
        say(ui, "playing on what was playing");
        return;
    }
    print_diagnostics(*song, ui.con);
    // Either reason refuses the song. Nothing in ui or s has changed by this point, so the old
    // song goes on with its own length, channels and generation.
    if (song->report.errors > 0 || !synth_can_render(*song->tables)) {
        if (song->report.errors == 0) report_cannot_play(*song);
        say(ui, ui.name + " has errors; playing on what was playing");
        return;
    }
    SongTimeline t;
    song_timeline(*song->tables, song->report.info, t);
    Span span;
    if (plan_end(*ui.options, *song, t, ui.con, span) != STATUS_OK) {
        say(ui, "playing on what was playing");
        return;
    }
    // The number is only tried here; ui.generation itself moves on once the playback exists.
    std::unique_ptr<SongPlay> next = song_play(std::move(song), span, ui.generation + 1);
    if (!next) {
        say(ui, "not enough memory to play the new " + ui.name);
        return;
    }
    uint64_t near_frame = 0;
    {
        const std::lock_guard<std::mutex> lk(s.lock);
        // Only a copy is taken under the lock, as the seek that follows may be long and must not
        // hold up the threads. The render thread goes on meanwhile, and take_reload makes up the
        // difference.
        near_frame = s.render_pos;
    }
    // Most of the way here, so the render thread has only a few blocks to go.
    synth_seek(*next->play, near_frame);
    next->saved = saved;
    ++ui.generation;
    // Nothing can refuse the song any more, so the status fields switch to it now. They are read
    // from next before it is moved away, and the mask below needs the new channel count.
    ui.channels = t.channels;
    ui.tempo = next->song->report.info.tempo;
    ui.samples_per_step = next->song->tables->samples_per_step;
    ui.length = span.end;
    {
        const std::lock_guard<std::mutex> lk(s.lock);
        // If an earlier reload is still waiting here it is replaced and never heard. Song and mask
        // change under one lock, and the render thread takes a waiting song before it makes
        // another block, so the old song is not mixed with the new mask.
        s.next = std::move(next);
        s.mix = mix_mask(ui);
    }
    s.changed.notify_all();
    say(ui, "reloaded " + ui.name);
}

// The caller holds s.lock, or has already joined the threads.
StatusView status_view(const PlayUi &ui, const PlayShared &s) {
    StatusView v;
    v.song = ui.name;
    v.now = s.now;
    // What is heard lags what was written: 88200 written with 4096 still in the device is frame
    // 84104. Just after a seek to the start the device can hold more than was written since (1024
    // against 4096); that gives 0, where the unsigned subtraction would wrap.
    v.position = s.now.written > s.now.delay ? s.now.written - s.now.delay : 0;
    v.length = ui.length;
    v.paused = ui.paused;
    v.channels = ui.channels;
    v.mute = ui.mute;
    v.solo = ui.solo;
    v.underruns = s.underruns;
    v.tempo = ui.tempo;
    v.samples_per_step = ui.samples_per_step;
    v.pending = key_pending(ui.keys);
    // The end of the song now loaded; one before it is left behind.
    v.ended = s.ended && s.ended_generation == ui.generation;
    return v;
}

// Once for each end reached: where, and that the play waits.
void report_ended(PlayUi &ui, const StatusView &v, uint64_t endings) {
    // The count tells a new end from one already said, as ended stays true on every redraw while
    // the play waits.
    if (!v.ended || endings == ui.endings_said) return;
    ui.endings_said = endings;
    std::string line = ui.name + " ended at " + clock_text(v.position);
    // A save that ends before the play's position makes no more blocks, so the position stays
    // where the earlier version got to.
    if (v.position > v.length) line += ", past its new end at " + clock_text(v.length);
    say(ui, line + ": waiting for the next save");
}

// Once a reload is heard, how long it took.
void report_reload_time(PlayUi &ui, PlayShared &s) {
    double device_ms = 0, buffer_ms = 0;
    {
        const std::lock_guard<std::mutex> lk(s.lock);
        if (!s.reload_heard) return;
        // Cleared under the same lock as the figures are copied, so each reload heard is reported
        // once; formatting and printing wait until the lock is free.
        s.reload_heard = false;
        device_ms = s.reload_device_ms;
        buffer_ms = s.reload_buffer_ms;
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "the new %s is heard %.1f ms after the save (%.1f ms to the device, %.1f ms in its buffer)",
                  ui.name.c_str(), device_ms + buffer_ms, device_ms, buffer_ms);
    say(ui, line);
}

// The signal pipe's bytes; after a stop the status is drawn anew below
// whatever the shell wrote meanwhile.
void take_wakes(PlayUi &ui) {
    char bytes[64];
    // Reads until nothing is left, so the descriptor has to be non-blocking, or the loop would
    // stop here with the pipe empty.
    while (read(ui.signal_fd, bytes, sizeof bytes) > 0) {
    }
    if (terminal_continued()) ui.screen.lines = 0;
}

// Why a signal ended the play.
void report_signal_ending(int sig) {
    if (sig == SIGPIPE)
        report_error("play: the sound output was closed at its other end (SIGPIPE)");
    else
        report_error("play: interrupted by %s", signal_name(sig).c_str());
}

// One round of the loop: waits for a key, a save, a signal or the redraw.
Ending play_round(PlayUi &ui, PlayShared &s) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {ui.signal_fd, POLLIN, 0};
    // 99 marks a descriptor that is not polled. As n is at most 3, the index < n tests below fail
    // before fds is indexed with it.
    const nfds_t key_at = ui.term.active ? n++ : 99;
    if (ui.term.active) fds[key_at] = {ui.term.fd, POLLIN, 0};
    const nfds_t watch_at = ui.watch.fd >= 0 ? n++ : 99;
    if (ui.watch.fd >= 0) fds[watch_at] = {ui.watch.fd, POLLIN, 0};
    const int ready = poll(fds, n, REDRAW_MS);
    // Looked at whatever poll returned, since a signal can make it fail with EINTR. It comes
    // before the keys, so a signal wins over a q typed in the same round.
    if (stop_signal_seen()) return ENDING_SIGNAL;
    if (ready > 0 && (fds[0].revents & POLLIN)) take_wakes(ui);
    if (ready > 0 && key_at < n && (fds[key_at].revents & POLLIN) && read_keys(ui, s)) return ENDING_QUIT;
    if (ui.watch.fd >= 0) {
        // Taken before the file is loaded, so the reported save-to-sound time includes loading,
        // checking and seeking.
        const PlayClock::time_point at = PlayClock::now();
        const bool event = ready > 0 && watch_at < n && (fds[watch_at].revents & POLLIN);
        // The recheck runs on rounds without an event too, including those where poll timed out.
        if ((event && song_watch_saved(ui.watch)) || song_watch_recheck(ui.watch)) reload(ui, s, at);
    }
    report_reload_time(ui, s);
    StatusView v;
    uint64_t endings = 0;
    {
        const std::lock_guard<std::mutex> lk(s.lock);
        // The writer stores its error before it sets writer_done, so an empty error means the song
        // played to its end. With wait_at_end the writer does not finish at an end, and only a
        // device failure or a quit stops it.
        if (s.writer_done) return s.error.empty() ? ENDING_SONG : ENDING_DEVICE;
        v = status_view(ui, s);
        endings = s.endings;
    }
    report_ended(ui, v, endings);
    if (ui.term.active) status_draw(ui.screen, v);
    return ENDING_NONE;
}

// The song, the device and the threads are ready: plays until it ends.
int play_loop(PlayUi &ui, PlayShared &s, PlayThreads &threads, AlsaOutput &out) {
    if (ui.term.active) {
        std::unique_lock<std::mutex> lk(s.lock);
        const StatusView v = status_view(ui, s);
        lk.unlock();
        status_draw(ui.screen, v);  // at once: the keys work from now on
    }
    Ending ending = ENDING_NONE;
    while (ending == ENDING_NONE) ending = play_round(ui, s);
    // Joining the threads comes first: from here on the writer no longer uses the device, and s
    // and out can be read without the lock.
    play_threads_stop(threads, s);
    // Only a song that reached its end plays out its buffer; a quit or a signal drops it and is
    // silent at once.
    alsa_close(out, ending == ENDING_SONG);
    if (ui.term.active) status_leave(ui.screen, status_view(ui, s));
    // Before the warnings and errors below, so that they are printed on a terminal back in its
    // normal mode.
    terminal_end(ui.term);
    if (out.underruns > 0)
        report_warning(ui.con, "%llu underrun%s: the device ran dry and was restarted (see the README on buffers)",
                       static_cast<unsigned long long>(out.underruns), out.underruns == 1 ? "" : "s");
    if (ending == ENDING_DEVICE) {
        report_error("play: %s", s.error.c_str());
        return STATUS_SONG_OR_FILE;
    }
    if (ending == ENDING_SIGNAL) {
        report_signal_ending(stop_signal_seen());
        return STATUS_SONG_OR_FILE;
    }
    return STATUS_OK;
}

// Key mode and the handlers that put it back, with the signals held
// between the two.
void begin_keys_and_signals(PlayUi &ui) {
    const sigset_t set = stop_signal_set();
    sigset_t before;
    // A stop signal that came after key mode began but before the handlers were in would end the
    // process with the terminal still in key mode. Blocked, it stays pending until the old mask is
    // restored below.
    sigprocmask(SIG_BLOCK, &set, &before);
    terminal_begin(ui.term);
    ui.signal_fd = stop_signals_install(ui.term);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int start_playing(PlayUi &ui, const PlayExtras &extras, std::unique_ptr<SongPlay> sp) {
    AlsaOutput out;
    std::string error;
    // The device and the watch are opened before the terminal is touched, so a failure here has no
    // key mode to undo.
    if (alsa_open(out, extras.device, error) != 0) {
        report_error("play: %s", error.c_str());
        return STATUS_SONG_OR_FILE;
    }
    if (extras.watch && song_watch_start(ui.watch, ui.path, error) != 0) {
        report_error("play: %s", error.c_str());
        alsa_close(out, false);
        return STATUS_SONG_OR_FILE;
    }
    begin_keys_and_signals(ui);
    PlayShared shared;
    // Set without the lock, as the threads do not exist yet.
    shared.mix = mix_mask(ui);
    shared.wait_at_end = extras.watch;
    PlayThreads threads;
    play_threads_start(threads, shared, std::move(sp), out);
    const int status = play_loop(ui, shared, threads, out);
    // play_loop has put the terminal back by now, so the handlers stay in place for as long as
    // there is something for them to restore.
    stop_signals_remove();
    song_watch_stop(ui.watch);
    return status;
}

}  // namespace

// play.hpp declares this extern; without that include a const array at namespace scope would be
// private to this file.
const char PLAY_HELP[] =
    "Usage: songtool play [SONG] [OPTIONS]\n"
    "\n"
    "Plays SONG through ALSA at 44100 Hz, 16-bit stereo: the bytes \"songtool\n"
    "render\" writes. SONG is a song file, \"-\" for standard input, or left out\n"
    "for the built-in song.\n"
    "\n"
    "      --device NAME     the ALSA device (default: \"default\")\n"
    "      --watch           reload SONG whenever its file is saved and go on at\n"
    "                        the same frame to the new version's end; a version\n"
    "                        with errors is reported (FILE:LINE: ...) and the last\n"
    "                        good one plays on. At the end, or when a save ends\n"
    "                        before where play is, it waits for the next save\n"
    "      --start T, --frames N, --seconds T, --to-end, --loops N, --fade T,\n"
    "      --solo LIST, --mute LIST\n"
    "                        as in \"songtool render\": a song file plays to its\n"
    "                        end (one that loops plays its loops and fades out),\n"
    "                        the built-in song for the player's play time. With\n"
    "                        --watch each version's end, loops and fade are its\n"
    "                        own; a length, --loops or --fade given still holds\n"
    "  -q, --quiet           print errors only\n"
    "  -h, --help            show this help\n"
    "\n"
    "On a terminal the status shows the position as m:ss.fff and as\n"
    "bar.beat.step (16 steps a bar), the tempo, each channel's pattern, the\n"
    "levels and the muted and soloed channels; on quitting the position stays\n"
    "on the screen in the forms --start takes. Keys: space pause/resume,\n"
    "left/right 5 s back/on, Home restart, m N mute or unmute channel N, s N\n"
    "solo it (the number shows as it is typed), q or Ctrl-C quit, Ctrl-Z\n"
    "suspend (fg goes on).\n"
    "Without a terminal it plays until the end (with --watch, until a signal).\n"
    "Exit status: 0 success, 1 a song, file or device problem, 2 a usage error.\n";

int run_play(const RenderOptions &given, const PlayExtras &extras) {
    if (!alsa_available()) {
        report_error(
            "play: this songtool was built without sound output (ALSA's libasound2-dev was "
            "not found when it was built); \"songtool render -o - | aplay -f cd\" plays instead");
        return STATUS_SONG_OR_FILE;
    }
    RenderOptions o = given;  // --start as bar.beat.step is made frames from the song
    PlayUi ui;
    ui.con.quiet = o.quiet;
    ui.path = o.song;
    // reload works from this same copy, changed in place by resolve_start below. It is a local of
    // this function, which stays on the stack until start_playing returns.
    ui.options = &o;
    auto song = std::make_unique<LoadedSong>();
    // A song to watch is a file, read as each reload reads it.
    const int loaded = extras.watch ? load_song_file_now(o.song, *song) : load_song(o.song, *song);
    if (loaded != STATUS_OK) return STATUS_SONG_OR_FILE;
    if (resolve_start(o, *song, "play") != STATUS_OK) return STATUS_USAGE;
    print_diagnostics(*song, diagnostics_console(*song, ui.con));
    if (song->report.errors > 0) {
        report_error("%s has errors; nothing was played", song->name.c_str());
        return STATUS_SONG_OR_FILE;
    }
    if (!synth_can_render(*song->tables)) {
        report_cannot_play(*song);
        return STATUS_SONG_OR_FILE;
    }
    // Copied now because the song is moved away below, and the messages after that still need its
    // name.
    ui.name = song->name;
    SongTimeline t;
    song_timeline(*song->tables, song->report.info, t);
    plan_mix(o, t.channels, *song, ui.con);  // its warnings; the mask is made as keys change it
    ui.channels = t.channels;
    ui.tempo = song->report.info.tempo;
    ui.samples_per_step = song->tables->samples_per_step;
    ui.mute = o.mute;
    // An absent --solo leaves the set empty with solo_on false, which means the full mix; a --solo
    // given keeps solo_on true even if it matches no played channel.
    ui.solo = o.solo_given ? o.solo : 0;
    ui.solo_on = o.solo_given;
    Span span;
    // The first load needs its start as well as its end; a reload uses plan_end, since it goes on
    // from wherever the play is.
    if (plan_span(o, *song, t, ui.con, span) != STATUS_OK) return STATUS_SONG_OR_FILE;
    ui.length = span.end;
    std::unique_ptr<SongPlay> sp = song_play(std::move(song), span, 0);
    if (!sp) {
        report_error("%s: not enough memory to play the song", ui.name.c_str());
        return STATUS_SONG_OR_FILE;
    }
    return start_playing(ui, extras, std::move(sp));
}
