// SPDX-License-Identifier: MIT
/* Folder listings for the GP2X build, whose C library (newlib) has none:
 * opendir, readdir and closedir on Linux's getdents
 * (platform/gp2x/dirent.c). */
#ifndef GP2X_DIRENT_H
#define GP2X_DIRENT_H

#ifdef __cplusplus
extern "C" {
#endif

struct dirent {
    unsigned long d_ino;
    char d_name[256];
};

typedef struct gp2x_dir DIR;

DIR *opendir(const char *path);
struct dirent *readdir(DIR *dir);
int closedir(DIR *dir);

#ifdef __cplusplus
}
#endif

#endif
