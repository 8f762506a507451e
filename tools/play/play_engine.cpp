// SPDX-License-Identifier: MIT
#include "tools/play/play_engine.hpp"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <vector>

#include "lib/facts/fade.hpp"
#include "tools/cli/terminal.hpp"

namespace {

struct RenderState {
    std::unique_ptr<SongPlay> current;  // its span's end and fade bound the render
    uint64_t pos = 0;
    bool times_reload = false;  // current is a reload, and no seek came since
    std::vector<StereoFrame> frames = std::vector<StereoFrame>(PLAY_BLOCK_FRAMES);
};

// The pattern each track is on, for the status.
void note_patterns(const SynthPlayback &p, PlayBlock &b) {
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const int32_t entry = p.channels[j].track_pos;
        const bool on = j >= 1 && j <= p.listed && entry >= 0 && entry < TRACK_ENTRIES;
        b.patterns[j] = static_cast<int16_t>(on ? p.song->tracks[j][entry] : -1);
    }
}

void note_levels(const StereoFrame *f, int n, PlayBlock &b) {
    int left = 0, right = 0;
    bool clipped = false;
    for (int i = 0; i < n; ++i) {
        left = std::max(left, f[i].left < 0 ? -f[i].left : +f[i].left);
        right = std::max(right, f[i].right < 0 ? -f[i].right : +f[i].right);
        // The mix is limited to -16384..16383: a frame there was clamped.
        clipped = clipped || f[i].left == 16383 || f[i].left == -16384 || f[i].right == 16383 || f[i].right == -16384;
    }
    b.peak_left = left;
    b.peak_right = right;
    b.clipped = clipped;
}

// One block as "songtool render" makes it: the fast mixer with the mix
// mask, and the fade.
void fill_block(RenderState &r, uint32_t mix, PlayBlock &b) {
    SynthPlayback &p = *r.current->play;
    const Span &span = r.current->span;
    const int n = static_cast<int>(std::min<uint64_t>(PLAY_BLOCK_FRAMES, span.end - r.pos));
    note_patterns(p, b);
    synth_render_masked(p, r.frames.data(), n, mix);
    fade_frames(span.fade, r.pos, r.frames.data(), n);
    note_levels(r.frames.data(), n, b);
    encode_frames(r.frames.data(), n, b.bytes);
    b.frames = n;
    b.first = r.pos;
    b.generation = r.current->generation;
    b.saved = r.current->saved;
    b.times_reload = r.times_reload;
}

bool render_has_work(const PlayShared &s, const RenderState &r) {
    return s.quit || s.seek || s.restart || s.next || (s.count < RING_BLOCKS && r.pos < r.current->span.end);
}

// A seek or restart: the ring is dropped and the playback moved to the
// frame asked for, counted from the next frame the device would get.
void apply_seek(PlayShared &s, RenderState &r, std::unique_lock<std::mutex> &lk) {
    const uint64_t from = s.count > 0 ? s.ring[s.head].first : r.pos;
    uint64_t target = 0;
    if (!s.restart) {
        const int64_t to = static_cast<int64_t>(from) + s.seek_by;
        target = std::min<uint64_t>(to < 0 ? 0 : static_cast<uint64_t>(to), r.current->span.end);
    }
    s.count = 0;
    s.seek = s.restart = false;
    s.seek_by = 0;
    // Not done while the seek runs unlocked: the writer, finding the ring
    // empty and the render done, would end the play there.
    s.render_done = false;
    lk.unlock();
    synth_seek(*r.current->play, target);
    lk.lock();
    r.times_reload = false;  // a reload heard after a seek was not heard after its save
    r.pos = target;
    s.render_pos = target;
    s.render_done = r.pos >= r.current->span.end;
    s.changed.notify_all();
}

// A reloaded song takes over at the next frame made: its playback, seeked
// near there by the main loop, is brought to exactly that frame, and its
// end holds from there (which may be behind it: then the play ends).
void take_reload(PlayShared &s, RenderState &r, std::unique_lock<std::mutex> &lk) {
    std::unique_ptr<SongPlay> next = std::move(s.next);
    lk.unlock();
    synth_seek(*next->play, r.pos);
    std::swap(next, r.current);
    next.reset();  // the old song and its playback, outside the lock
    lk.lock();
    r.times_reload = true;
    s.render_generation = r.current->generation;
    s.render_done = r.pos >= r.current->span.end;
    s.changed.notify_all();
}

void render_main(PlayShared &s, RenderState r) {
    std::unique_lock<std::mutex> lk(s.lock);
    for (;;) {
        s.changed.wait(lk, [&] { return render_has_work(s, r); });
        if (s.quit) return;
        if (s.seek || s.restart) {
            apply_seek(s, r, lk);
            continue;
        }
        if (s.next) {
            take_reload(s, r, lk);
            continue;
        }
        // The free slot after the ring's blocks stays free while unlocked:
        // the writer only takes from the front.
        const int slot = (s.head + s.count) % RING_BLOCKS;
        const uint32_t mix = s.mix;
        lk.unlock();
        fill_block(r, mix, s.ring[slot]);
        lk.lock();
        ++s.count;
        r.pos += static_cast<uint64_t>(s.ring[slot].frames);
        s.render_pos = r.pos;
        s.render_done = r.pos >= r.current->span.end;
        s.changed.notify_all();
    }
}

// The save-to-sound time of a reload: until its first frame reaches the
// device, and the frames the device held before it.
void note_reload_heard(PlayShared &s, const PlayBlock &b, PlayClock::time_point at, uint64_t queued) {
    s.reload_device_ms = std::chrono::duration<double, std::milli>(at - b.saved).count();
    s.reload_buffer_ms = static_cast<double>(queued) * 1000.0 / PLAYER_SAMPLE_RATE;
    s.reload_heard = true;
}

// The render done and every block written ends the play, or with
// wait_at_end is an end to mark, once for each load that ends there.
bool writer_has_work(const PlayShared &s, bool device_paused) {
    const bool end_to_mark = s.render_done && (!s.ended || s.ended_generation != s.render_generation);
    return s.quit || s.paused != device_paused || (!s.paused && (s.count > 0 || end_to_mark));
}

// The end of a play that waits for a reload: once what was written has
// played out, the play has ended, unless a reload or a seek has made
// more blocks meanwhile.
void mark_ended(PlayShared &s, AlsaOutput &out, std::unique_lock<std::mutex> &lk) {
    lk.unlock();
    alsa_drain(out);
    lk.lock();
    if (s.count > 0 || !s.render_done) return;
    s.now.delay = 0;
    s.now.peak_left = s.now.peak_right = 0;  // nothing sounds now
    s.now.clipped = false;
    s.ended = true;
    s.ended_generation = s.render_generation;
    ++s.endings;
    s.changed.notify_all();
}

void note_written(PlayShared &s, const PlayBlock &b, uint64_t delay, const AlsaOutput &out) {
    s.now.written = b.first + static_cast<uint64_t>(b.frames);
    s.now.delay = delay;
    s.now.peak_left = b.peak_left;
    s.now.peak_right = b.peak_right;
    s.now.clipped = b.clipped;
    std::copy(std::begin(b.patterns), std::end(b.patterns), std::begin(s.now.patterns));
    s.underruns = out.underruns;
}

void writer_main(PlayShared &s, AlsaOutput &out) {
    std::unique_lock<std::mutex> lk(s.lock);
    bool device_paused = false;
    uint32_t generation = s.now.generation;
    PlayBlock b;
    std::string error;
    for (;;) {
        s.changed.wait(lk, [&] { return writer_has_work(s, device_paused); });
        if (s.quit) return;
        if (s.paused != device_paused) {
            device_paused = s.paused;
            lk.unlock();
            if (device_paused)
                alsa_pause(out);
            else
                alsa_resume(out);
            lk.lock();
            continue;
        }
        if (s.count == 0) {  // the render is done and every block written
            if (!s.wait_at_end) break;
            mark_ended(s, out, lk);
            continue;
        }
        s.ended = false;
        b = s.ring[s.head];
        s.head = (s.head + 1) % RING_BLOCKS;
        --s.count;
        s.changed.notify_all();
        lk.unlock();
        const uint64_t queued = alsa_delay(out);
        const PlayClock::time_point at = PlayClock::now();
        const int status = alsa_write(out, b.bytes, b.frames, error);
        const uint64_t delay = alsa_delay(out);
        lk.lock();
        note_written(s, b, delay, out);
        if (b.generation != generation) {
            generation = s.now.generation = b.generation;
            if (b.times_reload) note_reload_heard(s, b, at, queued);
        }
        if (status != 0) {
            s.error = error;
            break;
        }
    }
    s.writer_done = true;
    s.changed.notify_all();
}

// The stop signals go to the main loop only.
struct SignalsBlocked {
    sigset_t previous;
    SignalsBlocked() {
        const sigset_t set = stop_signal_set();
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;
};

}  // namespace

void play_threads_start(PlayThreads &t, PlayShared &s, std::unique_ptr<SongPlay> current, AlsaOutput &out) {
    RenderState r;
    r.pos = current->span.start;
    s.now.generation = s.render_generation = current->generation;
    s.now.written = s.render_pos = r.pos;
    r.current = std::move(current);
    synth_seek(*r.current->play, r.pos);
    const SignalsBlocked blocked;
    t.render = std::thread(render_main, std::ref(s), std::move(r));
    t.writer = std::thread(writer_main, std::ref(s), std::ref(out));
}

void play_threads_stop(PlayThreads &t, PlayShared &s) {
    {
        const std::lock_guard<std::mutex> lk(s.lock);
        s.quit = true;
    }
    s.changed.notify_all();
    if (t.render.joinable()) t.render.join();
    if (t.writer.joinable()) t.writer.join();
}
