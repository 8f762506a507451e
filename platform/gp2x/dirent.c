// SPDX-License-Identifier: MIT
/* opendir, readdir and closedir on getdents, which fills a buffer with
 * the kernel's linux_dirent records: inode, offset, record length, then
 * the NUL-terminated name. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "oabi.h"

#define LISTING_BYTES 4096

struct gp2x_dir {
    int fd;
    int filled; /* bytes the last getdents gave */
    int at;     /* the next record's offset in the buffer */
    struct dirent entry;
    char buffer[LISTING_BYTES];
};

/* The kernel's record, as laid out in the buffer. */
struct linux_dirent {
    unsigned long d_ino;
    unsigned long d_off;
    unsigned short d_reclen;
    char d_name[1];
};

DIR *opendir(const char *path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return NULL;
    DIR *dir = malloc(sizeof *dir);
    if (dir == NULL) {
        close(fd);
        errno = ENOMEM;
        return NULL;
    }
    dir->fd = fd;
    dir->filled = 0;
    dir->at = 0;
    return dir;
}

struct dirent *readdir(DIR *dir) {
    if (dir->at >= dir->filled) {
        const long got = oabi_result(OABI_CALL(OABI_GETDENTS, dir->fd, dir->buffer, sizeof dir->buffer));
        if (got <= 0) return NULL; /* the end, or an error in errno */
        dir->filled = (int)got;
        dir->at = 0;
    }
    struct linux_dirent record;
    memcpy(&record, dir->buffer + dir->at, offsetof(struct linux_dirent, d_name));
    if (record.d_reclen == 0 || dir->at + record.d_reclen > dir->filled) {
        dir->filled = 0; /* a record the buffer does not hold: the listing ends */
        return NULL;
    }
    const char *name = dir->buffer + dir->at + offsetof(struct linux_dirent, d_name);
    const size_t room = record.d_reclen - offsetof(struct linux_dirent, d_name);
    const size_t length = strnlen(name, room < sizeof dir->entry.d_name ? room : sizeof dir->entry.d_name - 1);
    memcpy(dir->entry.d_name, name, length);
    dir->entry.d_name[length] = '\0';
    dir->entry.d_ino = record.d_ino;
    dir->at += record.d_reclen;
    return &dir->entry;
}

int closedir(DIR *dir) {
    const int result = close(dir->fd);
    free(dir);
    return result;
}
