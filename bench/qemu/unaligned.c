// SPDX-License-Identifier: MIT
/* A qemu TCG plugin that finds the guest's unaligned memory accesses: a
 * word or halfword at an address that is not a multiple of its size. qemu
 * makes such an access as asked, but on the ARM920T an unaligned ldr
 * returns the word rotated and an unaligned halfword access or store is
 * unpredictable, so a program that runs right under qemu may not on the
 * handheld.
 *
 *   qemu-arm -plugin ./libunaligned.so,out=unaligned.txt ./program
 *
 * The report, in the file named by out= (stderr without it), starts with
 * "accesses N", every access seen; then, for each instruction that made
 * an unaligned access, "unaligned ADDRESS load|store SIZE COUNT" (the
 * instruction's address in hexadecimal, the access's size in bytes, how
 * many times), and "unaligned_unlisted N" for those beyond MAX_SITES
 * instructions. It is written when the program exits and when it calls
 * execve, since a program that hands over to another (as the player starts
 * the menu) never exits. The programs checked are single-threaded. */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

/* execve's number on ARM Linux, in both ABIs (qemu passes an old-ABI
 * swi 0x900000+N to plugins as N). */
#define GUEST_EXECVE 11
#define MAX_SITES 256

/* An instruction that made unaligned accesses of one size and kind. */
struct site {
    uint64_t pc;
    uint64_t count;
    unsigned size;
    bool store;
};

static uint64_t accesses;
static struct site sites[MAX_SITES];
static int site_count;
static uint64_t unlisted;
static char out_path[4096];

static void note_unaligned(uint64_t pc, unsigned size, bool store) {
    for (int i = 0; i < site_count; ++i) {
        struct site *s = &sites[i];
        if (s->pc == pc && s->size == size && s->store == store) {
            ++s->count;
            return;
        }
    }
    if (site_count == MAX_SITES) {
        ++unlisted;
        return;
    }
    sites[site_count++] = (struct site){.pc = pc, .count = 1, .size = size, .store = store};
}

/* Runs for every load and store; userdata is the instruction's address. */
static void on_access(unsigned int vcpu_index, qemu_plugin_meminfo_t info, uint64_t vaddr, void *userdata) {
    (void)vcpu_index;
    ++accesses;
    const unsigned size = 1u << qemu_plugin_mem_size_shift(info);
    if ((vaddr & (size - 1)) != 0) note_unaligned((uint64_t)(uintptr_t)userdata, size, qemu_plugin_mem_is_store(info));
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        void *pc = (void *)(uintptr_t)qemu_plugin_insn_vaddr(insn);
        qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW, pc);
    }
}

static void write_report(void) {
    FILE *f = out_path[0] ? fopen(out_path, "w") : stderr;
    if (!f) return;
    fprintf(f, "accesses %" PRIu64 "\n", accesses);
    for (int i = 0; i < site_count; ++i)
        fprintf(f, "unaligned 0x%08" PRIx64 " %s %u %" PRIu64 "\n", sites[i].pc, sites[i].store ? "store" : "load",
                sites[i].size, sites[i].count);
    if (unlisted > 0) fprintf(f, "unaligned_unlisted %" PRIu64 "\n", unlisted);
    if (f != stderr) fclose(f);
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                       uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
    (void)id, (void)vcpu_index, (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num == GUEST_EXECVE) write_report();
}

static void report_at_exit(qemu_plugin_id_t id, void *userdata) {
    (void)id;
    (void)userdata;
    write_report();
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            snprintf(out_path, sizeof out_path, "%s", argv[i] + 4);
        } else {
            fprintf(stderr, "unaligned: unknown argument \"%s\" (out=FILE)\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, report_at_exit, NULL);
    return 0;
}
