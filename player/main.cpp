// SPDX-License-Identifier: MIT
// The device program: loads the built-in song, plays it for a fixed time
// through the OSS device and hands the machine back to the platform menu.
// The same source builds for Linux with its C library and for the GP2X's
// own firmware on platform/gp2x/, which supplies the calls made here.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/soundcard.h>
#include <unistd.h>

#include "lib/text/builtin_song.hpp"
#include "lib/play/playback.hpp"
#include "lib/text/song.hpp"

static_assert(SNDCTL_DSP_SETFMT == 0xC0045005, "OSS request code of the handheld's kernel");
static_assert(SNDCTL_DSP_STEREO == 0xC0045003, "OSS request code of the handheld's kernel");
static_assert(SNDCTL_DSP_SPEED == 0xC0045002, "OSS request code of the handheld's kernel");
static_assert(sizeof(StereoFrame) == 4, "frames are written to the device as they lie in memory");

namespace {

// The program's one instance: the song, its playback and the output block.
struct Player {
    SynthSong song;                   // the built-in song, loaded at start-up
    SynthPlayback playback;           // the one play of it
    StereoFrame block[BLOCK_FRAMES];  // 16384 bytes, written to the device as it lies
};
Player player;

// Writes the whole block: a write may be cut short or interrupted by a
// signal, and the rest of the block must still reach the device. Any other
// error drops the block.
void write_block(int fd) {
    const char *bytes = reinterpret_cast<const char *>(player.block);
    size_t left = sizeof player.block;
    while (left > 0) {
        const ssize_t done = write(fd, bytes, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        bytes += done;
        left -= static_cast<size_t>(done);
    }
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (open
// takes the lowest free number), so the sound device cannot become standard
// input, output or error, where a stray write would reach the speaker.
void fill_standard_descriptors() {
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0) return;
        if (fd > 2) {
            close(fd);
            return;
        }
    }
}

// One request to the device and the answers the stream can be played with:
// the value asked, give or take the tolerance.
struct DeviceSetting {
    unsigned long request;
    int asked;
    int tolerance;
};

constexpr DeviceSetting DEVICE_SETTINGS[] = {
    {SNDCTL_DSP_SETFMT, AFMT_S16_LE, 0},                               // 16: signed 16-bit little-endian
    {SNDCTL_DSP_STEREO, 1, 0},                                         // 1: stereo, not mono (0)
    {SNDCTL_DSP_SPEED, PLAYER_SAMPLE_RATE, PLAYER_SAMPLE_RATE / 100},  // within 1 %
};

// Asks for each setting; false when the device takes a request but answers
// a value the stream does not fit. A request that fails is not a sound
// device's answer (a file or FIFO standing in for one says ENOTTY): the
// player goes on as asked.
bool set_up_device(int fd) {
    for (const DeviceSetting &setting : DEVICE_SETTINGS) {
        int value = setting.asked;
        if (ioctl(fd, setting.request, &value) < 0) continue;
        if (value < setting.asked - setting.tolerance || value > setting.asked + setting.tolerance) return false;
    }
    return true;
}

// Replaces the program with the platform menu, started as itself in its
// own folder; returns only when it cannot be started.
void start_menu() {
    if (chdir("/usr/gp2x") != 0) {
        // The menu is started all the same; its own path is absolute.
    }
    execl("/usr/gp2x/gp2xmenu", "/usr/gp2x/gp2xmenu", static_cast<char *>(nullptr));
}

}  // namespace

int main() {
    fill_standard_descriptors();
    synth_init(player.song, PLAYER_SAMPLE_RATE);
    song_load(player.song, builtin_song);
    playback_start(player.playback, player.song);

    // A device that is missing, busy or answers a setting the stream does
    // not fit ends the play at once, but still in the menu: on the handheld
    // nothing else brings it back. Status 1 only when the menu cannot start.
    const int fd = open("/dev/dsp", O_WRONLY);
    if (fd < 0) {
        start_menu();
        return 1;
    }
    if (!set_up_device(fd)) {
        close(fd);
        start_menu();
        return 1;
    }

    // The frames are counted here as the playback's sample_counter counts
    // them, so the play time stays fixed even if the engine refused to
    // render (no tempo loaded): its counter would then stand still and the
    // loop never end. The block then keeps its initial zeros: silence.
    uint64_t frames = 0;
    do {
        synth_render(player.playback, player.block, BLOCK_FRAMES);
        write_block(fd);
        frames += BLOCK_FRAMES;
    } while (frames <= PLAY_LIMIT);

    close(fd);
    start_menu();
    return 0;
}
