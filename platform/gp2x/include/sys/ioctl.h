// SPDX-License-Identifier: MIT
/* ioctl for the GP2X build, whose C library (newlib) has none; the call is
 * platform/gp2x/calls.c. */
#ifndef GP2X_SYS_IOCTL_H
#define GP2X_SYS_IOCTL_H

#ifdef __cplusplus
extern "C" {
#endif

int ioctl(int fd, unsigned long request, ...);

#ifdef __cplusplus
}
#endif

#endif
