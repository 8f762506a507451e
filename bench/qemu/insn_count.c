// SPDX-License-Identifier: MIT
/* A qemu TCG plugin that counts the guest instructions a program executes.
 *
 *   qemu-arm -plugin ./libinsn_count.so,out=count.txt ./program
 *
 * At exit it writes "instructions N" to the file named by out= (stderr
 * without it). Each range=LO-HI (hexadecimal guest addresses, up to 64 of
 * them) adds its pcs to a set, and "in_ranges N" counts the instructions
 * executed inside that set: e.g. the code of some object files, taken from
 * the linker's map.
 *
 * The plugin API it calls is declared in qemu_plugin_api.h. */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

#define MAX_RANGES 64
struct range {
    uint64_t lo, hi; /* lo <= pc < hi */
};
/* The counters are bumped by code qemu generates inline; the programs
 * measured are single-threaded, so one counter each is enough. */
static uint64_t executed;
static uint64_t executed_in_ranges;
static struct range ranges[MAX_RANGES];
static int range_count;
static char out_path[4096];

static bool in_ranges(uint64_t pc) {
    for (int i = 0; i < range_count; ++i)
        if (pc >= ranges[i].lo && pc < ranges[i].hi) return true;
    return false;
}

/* "LO-HI" in hexadecimal, LO < HI. */
static bool add_range(const char *text) {
    char *end = NULL;
    const uint64_t lo = strtoull(text, &end, 16);
    if (end == text || *end != '-') return false;
    const char *second = end + 1;
    const uint64_t hi = strtoull(second, &end, 16);
    if (end == second || *end != '\0' || lo >= hi || range_count == MAX_RANGES) return false;
    ranges[range_count].lo = lo;
    ranges[range_count].hi = hi;
    ++range_count;
    return true;
}

/* Called once per translated block: each time the block runs, add its
 * length, and 1 for each of its instructions inside the ranges. */
static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    for (size_t i = 0; range_count > 0 && i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        if (in_ranges(qemu_plugin_insn_vaddr(insn)))
            qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &executed_in_ranges, 1);
    }
}

static void report_at_exit(qemu_plugin_id_t id, void *userdata) {
    (void)id;
    (void)userdata;
    FILE *f = out_path[0] ? fopen(out_path, "w") : stderr;
    if (!f) return;
    fprintf(f, "instructions %" PRIu64 "\n", executed);
    if (range_count > 0) fprintf(f, "in_ranges %" PRIu64 "\n", executed_in_ranges);
    if (f != stderr) fclose(f);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        if (strncmp(a, "out=", 4) == 0) {
            snprintf(out_path, sizeof out_path, "%s", a + 4);
        } else if (strncmp(a, "range=", 6) == 0) {
            if (!add_range(a + 6)) {
                fprintf(stderr, "insn_count: bad or too many ranges at \"%s\"\n", a);
                return -1;
            }
        } else {
            fprintf(stderr, "insn_count: unknown argument \"%s\" (out=, range=LO-HI)\n", a);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, report_at_exit, NULL);
    return 0;
}
