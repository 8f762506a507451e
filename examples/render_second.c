// SPDX-License-Identifier: MIT
/* Renders the first second of a song as raw 16-bit little-endian stereo:
 *   render_second [-o OUT] [SONG]
 * in any order. SONG is a song file (the built-in song without one);
 * without -o the sound goes to standard output, which must not be a
 * terminal. Diagnostics go to standard error. */
#define _POSIX_C_SOURCE 200112L /* isatty */
#include <gp2xsynth/gp2xsynth.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int usage(void) {
    fputs("usage: render_second [-o OUT] [SONG]\n", stderr);
    return 2;
}

int main(int argc, char **argv) {
    const char *out_name = NULL, *song_name = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out_name = argv[++i];
        else if (argv[i][0] == '-' || song_name != NULL)
            return usage();
        else
            song_name = argv[i];
    }
    /* Raw samples would only garble the terminal. */
    if (out_name == NULL && isatty(STDOUT_FILENO)) {
        fputs("render_second: standard output is a terminal: give -o OUT, or pipe it (| aplay -f cd)\n", stderr);
        return 2;
    }
    const char *name = song_name != NULL ? song_name : "builtin";
    gp2xsynth_song *song = NULL;
    gp2xsynth_status status = song_name != NULL
        ? gp2xsynth_song_load_file(name, &song)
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
