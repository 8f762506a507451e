// SPDX-License-Identifier: MIT
/* Memory mappings for the GP2X build, whose C library (newlib) has none:
 * mmap on Linux's mmap2 and munmap (platform/gp2x/calls.c), with Linux's
 * numbers for the flags used. */
#ifndef GP2X_SYS_MMAN_H
#define GP2X_SYS_MMAN_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_SHARED 1
#define MAP_FAILED ((void *)-1)

/* offset must be a multiple of 4096. */
void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void *address, size_t length);

#ifdef __cplusplus
}
#endif

#endif
