// The device program: loads the built-in song, plays it for a fixed time
// through the OSS device and hands the machine back to the platform menu.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/soundcard.h>
#include <unistd.h>

#include "gp2xsynth/builtin_song.hpp"
#include "gp2xsynth/synth.hpp"
#include "gp2xsynth/song.hpp"

static_assert(SNDCTL_DSP_SETFMT == 0xC0045005, "OSS request code of the handheld's kernel");
static_assert(SNDCTL_DSP_STEREO == 0xC0045003, "OSS request code of the handheld's kernel");
static_assert(SNDCTL_DSP_SPEED == 0xC0045002, "OSS request code of the handheld's kernel");
static_assert(sizeof(StereoFrame) == 4, "frames are written to the device as they lie in memory");

namespace {

// The program's one instance: the song, its playback and the output block.
struct Player {
    SynthSong song;                    // the built-in song, loaded at start-up
    SynthPlayback playback;            // the one play of it
    StereoFrame block[BLOCK_FRAMES];   // 16384 bytes, written to the device as it lies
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

}  // namespace

int main() {
    synth_init(player.song, PLAYER_SAMPLE_RATE);
    song_load(player.song, builtin_song);
    playback_start(player.playback, player.song);

    const int fd = open("/dev/dsp", O_WRONLY);
    if (fd < 0) return 1;

    int value = AFMT_S16_LE;  // 16: signed 16-bit little-endian
    ioctl(fd, SNDCTL_DSP_SETFMT, &value);
    value = 1;  // stereo
    ioctl(fd, SNDCTL_DSP_STEREO, &value);
    value = PLAYER_SAMPLE_RATE;
    ioctl(fd, SNDCTL_DSP_SPEED, &value);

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
    if (chdir("/usr/gp2x") != 0) {
        // The menu is started all the same; its own path is absolute.
    }
    execl("/usr/gp2x/gp2xmenu", "/usr/gp2x/gp2xmenu", static_cast<char *>(nullptr));
    return 0;
}
