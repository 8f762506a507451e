// SPDX-License-Identifier: MIT
/* Renders the first second of a song as raw 16-bit little-endian stereo:
 *   render_second [-o OUT] [SONG]
 * SONG is a song file (the built-in song without one); without -o the sound
 * goes to standard output. Diagnostics go to standard error. */
#include <gp2xsynth/gp2xsynth.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *out_name = argc > 2 && strcmp(argv[1], "-o") == 0 ? argv[2] : NULL;
    if (out_name != NULL) {
        argv += 2;
        argc -= 2;
    }
    const char *name = argc > 1 ? argv[1] : "builtin";
    gp2xsynth_song *song = NULL;
    gp2xsynth_status status = argc > 1 ? gp2xsynth_song_load_file(name, &song)
        : gp2xsynth_song_load_text(gp2xsynth_builtin_song(), gp2xsynth_builtin_song_length(), &song);
    gp2xsynth_diagnostic d;
    for (size_t i = 0; gp2xsynth_song_diagnostic(song, i, &d) == GP2XSYNTH_OK; ++i)
        fprintf(stderr, "%s:%d: %s: %s\n", name, (int)d.line,
                d.severity == GP2XSYNTH_SEVERITY_ERROR ? "error" : "warning", d.message);
    int32_t errors = 1; /* stays 1 without a song */
    gp2xsynth_song_errors(song, &errors);
    static int16_t samples[2 * GP2XSYNTH_SAMPLE_RATE];
    static unsigned char bytes[sizeof samples];
    gp2xsynth_playback *play = NULL;
    if (status == GP2XSYNTH_OK && errors == 0) status = gp2xsynth_playback_new(song, &play);
    if (play != NULL) status = gp2xsynth_playback_render(play, samples, GP2XSYNTH_SAMPLE_RATE);
    gp2xsynth_playback_free(play);
    gp2xsynth_song_free(song);
    if (status != GP2XSYNTH_OK || errors > 0) {
        fprintf(stderr, "%s: not rendered (status %d)\n", name, (int)status);
        return 1;
    }
    for (size_t i = 0; i < 2 * GP2XSYNTH_SAMPLE_RATE; ++i) { /* low byte first, on any machine */
        bytes[2 * i] = (unsigned char)((uint16_t)samples[i] & 0xFFu);
        bytes[2 * i + 1] = (unsigned char)((uint16_t)samples[i] >> 8);
    }
    FILE *out = out_name != NULL ? fopen(out_name, "wb") : stdout;
    int ok = out != NULL && fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
    if (out != NULL && fclose(out) != 0) ok = 0;
    if (!ok) perror(out_name != NULL ? out_name : "standard output");
    return ok ? 0 : 1;
}
