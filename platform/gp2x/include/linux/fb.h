// SPDX-License-Identifier: MIT
/* The frame buffer's geometry request, for the GP2X build, which has no
 * kernel headers: FBIOGET_VSCREENINFO fills fb_var_screeninfo, 40 words
 * in both ARM ABIs. */
#ifndef GP2X_LINUX_FB_H
#define GP2X_LINUX_FB_H

#include <stdint.h>

#define FBIOGET_VSCREENINFO 0x4600u

struct fb_bitfield {
    uint32_t offset, length, msb_right;
};

struct fb_var_screeninfo {
    uint32_t xres, yres, xres_virtual, yres_virtual, xoffset, yoffset;
    uint32_t bits_per_pixel, grayscale;
    struct fb_bitfield red, green, blue, transp;
    uint32_t nonstd, activate, height, width, accel_flags;
    uint32_t pixclock, left_margin, right_margin, upper_margin, lower_margin;
    uint32_t hsync_len, vsync_len, sync, vmode, rotate, colorspace;
    uint32_t reserved[4];
};

#endif
