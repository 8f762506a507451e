// SPDX-License-Identifier: MIT
/* The few OSS names the device programs use, for the GP2X build, which has
 * no kernel headers. The request codes are Linux's _IOWR('P', n, int) and
 * _IOR/_IOWR('M', n, int): direction (2 read, 3 read and write) << 30,
 * size 4 << 16, type 'P' (0x50) or 'M' (0x4D) << 8, n. */
#ifndef GP2X_LINUX_SOUNDCARD_H
#define GP2X_LINUX_SOUNDCARD_H

#define SNDCTL_DSP_SPEED 0xC0045002u       /* n = 2: sample rate in Hz */
#define SNDCTL_DSP_STEREO 0xC0045003u      /* n = 3: 0 mono, 1 stereo */
#define SNDCTL_DSP_SETFMT 0xC0045005u      /* n = 5: sample format */
#define SNDCTL_DSP_SETFRAGMENT 0xC004500Au /* n = 10: count << 16 | log2 of the size */

#define SOUND_MIXER_READ_PCM 0x80044D04u  /* n = 4, the PCM control */
#define SOUND_MIXER_WRITE_PCM 0xC0044D04u /* left | right << 8, each 0..100 */

#define AFMT_S16_LE 0x00000010 /* signed 16-bit little-endian */

#endif
