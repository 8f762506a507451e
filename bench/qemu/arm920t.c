// SPDX-License-Identifier: MIT
/* A qemu TCG plugin that estimates the cycles an ARM920T (the GP2X's core)
 * takes for the ARM code a program runs: an issue-time model of the ARM9
 * pipeline and a model of the core's two caches. It is an estimate, with
 * the assumptions below; only the handheld gives the real figure.
 *
 *   qemu-arm -cpu ti925t -plugin ./libarm920t.so,out=cycles.txt[,first_write=BYTES] ./program
 *
 * The report, in the file named by out= (stderr without it), is written
 * at the program's exit and when it calls execve: "instructions N",
 * "cycles N", the cache lookups and misses; with first_write=BYTES also
 * "first_write_instructions N" and "first_write_cycles N", counted up to
 * the first write() of exactly BYTES bytes (a block to the sound device),
 * "writes N" of that size and "longest_gap_cycles N" between two of them
 * ("longest_gap_before_write N": the 0-based number of the later one):
 * the longest the device's buffer must bridge.
 *
 * The model:
 * - Issue: 1 cycle an instruction; +1 for a shift by a register; MUL and
 *   MLA 3, the long multiplies 4 (UMULL, SMULL) and 5 (UMLAL, SMLAL), the
 *   middle of the ARM9TDMI's early-terminating 2..5 and 3..6; LDM and STM
 *   one cycle a register, at least 2; SWP 2. A load whose result the next
 *   instruction reads stalls 1 cycle (a word) or 2 (a byte or halfword).
 *   A conditional instruction is costed as executed.
 * - Branches: a taken branch (any change of flow to other than the next
 *   instruction: B, BL, a write to pc, a return) costs 2 more cycles, the
 *   refill of the fetch and decode stages. Taken is seen from the next
 *   block qemu runs not starting where the last one ended.
 * - Caches: 16 KiB each for instructions and data, 64-way set
 *   associative, 32-byte lines (8 sets), round-robin replacement. A miss
 *   fills a line from SDRAM: LINE_FILL cycles (the assumption: about 8 of
 *   latency and 8 words at half the core clock). The data cache allocates
 *   on reads only; a store that misses goes to the write buffer without a
 *   stall; a dirty line that is replaced costs a write-back of
 *   WRITE_BACK cycles. The MMU's TLBs and SDRAM page effects are not
 *   modelled; nor is the kernel's time (system calls, page faults).
 *
 * The programs measured are single-threaded. The API it calls is
 * declared in qemu_plugin_api.h. */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

#define LINE_BYTES 32
#define WAYS 64
#define SETS 8
#define LINE_FILL 24
#define WRITE_BACK 8
#define BRANCH_TAKEN 2
#define GUEST_WRITE 4
#define GUEST_EXECVE 11

struct cache {
    uint64_t tag[SETS][WAYS]; /* line number + 1; 0 = empty */
    bool dirty[SETS][WAYS];
    unsigned next[SETS]; /* the way round-robin replaces next */
    uint64_t last;       /* the line of the last hit, a shortcut */
    unsigned last_set, last_way;
    uint64_t lookups, misses;
};

/* A translated block: where it starts and where the next instruction
 * after it would be. */
struct block {
    uint64_t start, end;
};

static struct cache icache, dcache;
static uint64_t instructions, cycles;
static uint64_t previous_end = UINT64_MAX;
static uint64_t first_write_bytes;
static bool first_write_seen;
static uint64_t first_write_instructions, first_write_cycles;
static uint64_t last_write_cycles, longest_gap_cycles, longest_gap_at; /* between such writes */
static uint64_t writes;
static char out_path[4096];

/* Looks line up; on a miss fills it (when allocate), returning the cost. */
static uint64_t cache_access(struct cache *c, uint64_t address, bool store, bool allocate) {
    const uint64_t line = address / LINE_BYTES;
    ++c->lookups;
    const unsigned set = (unsigned)(line % SETS);
    if (line + 1 == c->last) {
        if (store) c->dirty[c->last_set][c->last_way] = true;
        return 0;
    }
    for (unsigned w = 0; w < WAYS; ++w) {
        if (c->tag[set][w] == line + 1) {
            if (store) c->dirty[set][w] = true;
            c->last = line + 1;
            c->last_set = set;
            c->last_way = w;
            return 0;
        }
    }
    ++c->misses;
    if (!allocate) return 0;
    const unsigned w = c->next[set];
    c->next[set] = (w + 1) % WAYS;
    uint64_t cost = LINE_FILL;
    if (c->dirty[set][w]) cost += WRITE_BACK;
    c->tag[set][w] = line + 1;
    c->dirty[set][w] = store;
    c->last = line + 1;
    c->last_set = set;
    c->last_way = w;
    return cost;
}

static unsigned bits(uint32_t word, int high, int low) { return (word >> low) & ((1u << (high - low + 1)) - 1); }

static bool is_load_single(uint32_t w) { return bits(w, 27, 26) == 1 && bits(w, 20, 20) == 1; }
static bool is_halfword_transfer(uint32_t w) {
    return bits(w, 27, 25) == 0 && bits(w, 7, 7) == 1 && bits(w, 4, 4) == 1 && bits(w, 6, 5) != 0;
}
static bool is_multiply(uint32_t w) { return bits(w, 27, 22) == 0 && bits(w, 7, 4) == 9; }
static bool is_long_multiply(uint32_t w) { return bits(w, 27, 23) == 1 && bits(w, 7, 4) == 9; }
static bool is_block_transfer(uint32_t w) { return bits(w, 27, 25) == 4; }
static bool is_swap(uint32_t w) { return bits(w, 27, 23) == 2 && bits(w, 21, 20) == 0 && bits(w, 11, 4) == 9; }
static bool is_data_processing(uint32_t w) {
    return bits(w, 27, 26) == 0 && !is_multiply(w) && !is_long_multiply(w) && !is_swap(w) && !is_halfword_transfer(w);
}

/* The issue cycles of one instruction, without stalls, branches and
 * cache misses. */
static uint64_t issue_cycles(uint32_t w) {
    if (bits(w, 31, 28) == 0xF) return 1;
    if (is_multiply(w)) return 3;
    if (is_long_multiply(w)) return bits(w, 21, 21) ? 5 : 4;
    if (is_swap(w)) return 2;
    if (is_block_transfer(w)) {
        unsigned n = 0;
        for (uint32_t list = w & 0xFFFF; list != 0; list &= list - 1) ++n;
        return n < 2 ? 2 : n;
    }
    if (is_data_processing(w) && bits(w, 25, 25) == 0 && bits(w, 4, 4) == 1) return 2; /* shift by a register */
    return 1;
}

/* The register a load writes, and how long its result takes; -1 for none. */
static int loaded_register(uint32_t w, uint64_t *stall) {
    if (bits(w, 31, 28) == 0xF) return -1;
    if (is_load_single(w)) {
        *stall = bits(w, 22, 22) ? 2 : 1; /* LDRB: 2 */
        return (int)bits(w, 15, 12);
    }
    if (is_halfword_transfer(w) && bits(w, 20, 20)) {
        *stall = 2;
        return (int)bits(w, 15, 12);
    }
    return -1;
}

/* Whether an instruction reads register r (a close reading of the common
 * forms: operands, base and offset registers, a store's data, a store
 * multiple's list, a multiply's operands). */
static bool reads_register(uint32_t w, unsigned r) {
    if (bits(w, 31, 28) == 0xF) return false;
    if (is_multiply(w) || is_long_multiply(w))
        return bits(w, 3, 0) == r || bits(w, 11, 8) == r ||
            (is_multiply(w) && bits(w, 21, 21) && bits(w, 15, 12) == r) ||
            (is_long_multiply(w) && bits(w, 21, 21) && (bits(w, 15, 12) == r || bits(w, 19, 16) == r));
    if (is_swap(w)) return bits(w, 19, 16) == r || bits(w, 3, 0) == r;
    if (is_block_transfer(w)) return bits(w, 19, 16) == r || (!bits(w, 20, 20) && (w & (1u << r)));
    if (bits(w, 27, 26) == 1) { /* LDR, STR */
        if (bits(w, 19, 16) == r) return true;
        if (bits(w, 25, 25) && bits(w, 3, 0) == r) return true;
        return !bits(w, 20, 20) && bits(w, 15, 12) == r;
    }
    if (is_halfword_transfer(w)) {
        if (bits(w, 19, 16) == r) return true;
        if (!bits(w, 22, 22) && bits(w, 3, 0) == r) return true;
        return !bits(w, 20, 20) && bits(w, 15, 12) == r;
    }
    if (is_data_processing(w)) {
        const unsigned opcode = bits(w, 24, 21);
        if (opcode != 13 && opcode != 15 && bits(w, 19, 16) == r) return true; /* not MOV or MVN */
        if (!bits(w, 25, 25)) {
            if (bits(w, 3, 0) == r) return true;
            if (bits(w, 4, 4) && bits(w, 11, 8) == r) return true;
        }
        return false;
    }
    if (bits(w, 27, 24) == 0x1 && bits(w, 7, 4) == 1) return bits(w, 3, 0) == r; /* BX */
    return false;
}

static uint32_t word_of(struct qemu_plugin_insn *insn) {
    uint32_t w = 0;
    if (qemu_plugin_insn_size(insn) == 4) memcpy(&w, qemu_plugin_insn_data(insn), 4);
    return w;
}

/* Each run of a block: its instruction fetches, and the branch that led
 * here when the block before did not end where this one starts. */
static void on_block(unsigned int vcpu_index, void *userdata) {
    (void)vcpu_index;
    const struct block *b = userdata;
    if (previous_end != UINT64_MAX && previous_end != b->start) cycles += BRANCH_TAKEN;
    previous_end = b->end;
    for (uint64_t line = b->start / LINE_BYTES; line <= (b->end - 1) / LINE_BYTES; ++line)
        cycles += cache_access(&icache, line * LINE_BYTES, false, true);
}

static void on_access(unsigned int vcpu_index, qemu_plugin_meminfo_t info, uint64_t vaddr, void *userdata) {
    (void)vcpu_index, (void)userdata;
    const bool store = qemu_plugin_mem_is_store(info);
    cycles += cache_access(&dcache, vaddr, store, !store);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    if (n == 0) return;
    uint64_t block_cycles = 0;
    uint32_t previous = 0;
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        const uint32_t w = word_of(insn);
        block_cycles += issue_cycles(w);
        uint64_t stall = 0;
        const int r = i > 0 ? loaded_register(previous, &stall) : -1;
        if (r >= 0 && reads_register(w, (unsigned)r)) block_cycles += stall;
        previous = w;
        qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW, NULL);
    }
    struct block *b = malloc(sizeof *b);
    if (b == NULL) return;
    struct qemu_plugin_insn *last = qemu_plugin_tb_get_insn(tb, n - 1);
    b->start = qemu_plugin_tb_vaddr(tb);
    b->end = qemu_plugin_insn_vaddr(last) + qemu_plugin_insn_size(last);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &instructions, n);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &cycles, block_cycles);
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void write_report(void) {
    FILE *f = out_path[0] ? fopen(out_path, "w") : stderr;
    if (!f) return;
    fprintf(f, "instructions %" PRIu64 "\ncycles %" PRIu64 "\n", instructions, cycles);
    fprintf(f, "icache_lookups %" PRIu64 "\nicache_misses %" PRIu64 "\n", icache.lookups, icache.misses);
    fprintf(f, "dcache_lookups %" PRIu64 "\ndcache_misses %" PRIu64 "\n", dcache.lookups, dcache.misses);
    if (first_write_seen) {
        fprintf(f, "first_write_instructions %" PRIu64 "\nfirst_write_cycles %" PRIu64 "\n", first_write_instructions,
                first_write_cycles);
        fprintf(f, "writes %" PRIu64 "\nlongest_gap_cycles %" PRIu64 "\nlongest_gap_before_write %" PRIu64 "\n", writes,
                longest_gap_cycles, longest_gap_at);
    }
    if (f != stderr) fclose(f);
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                       uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
    (void)id, (void)vcpu_index, (void)a1, (void)a2, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num == GUEST_WRITE && first_write_bytes != 0 && a3 == first_write_bytes) {
        if (!first_write_seen) {
            first_write_seen = true;
            first_write_instructions = instructions;
            first_write_cycles = cycles;
        } else if (cycles - last_write_cycles > longest_gap_cycles) {
            longest_gap_cycles = cycles - last_write_cycles;
            longest_gap_at = writes;
        }
        last_write_cycles = cycles;
        ++writes;
    }
    if (num == GUEST_EXECVE) write_report();
}

static void report_at_exit(qemu_plugin_id_t id, void *userdata) {
    (void)id, (void)userdata;
    write_report();
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            snprintf(out_path, sizeof out_path, "%s", argv[i] + 4);
        } else if (strncmp(argv[i], "first_write=", 12) == 0) {
            first_write_bytes = strtoull(argv[i] + 12, NULL, 10);
        } else {
            fprintf(stderr, "arm920t: unknown argument \"%s\" (out=FILE, first_write=BYTES)\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, report_at_exit, NULL);
    return 0;
}
