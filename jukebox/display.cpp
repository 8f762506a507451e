// SPDX-License-Identifier: MIT
#include "jukebox/display.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Points the four address registers at /dev/fb0's buffer and later writes the old values back.
// display_take maps the register block and fills saved before it overwrites a register, and
// display_restore depends on that copy. The register constants are byte offsets, halved here to
// index 16-bit registers: 0x290E becomes 0x1487.
size_t index_of(uint32_t reg) { return reg / 2; }

// The value each address register gets: the low or high half of the
// buffer's address.
uint16_t fb0_half(int i) { return static_cast<uint16_t>(i % 2 == 0 ? FB0_ADDRESS & 0xFFFF : FB0_ADDRESS >> 16); }

}  // namespace

bool display_take(DisplayRegisters &d) {
    d.fd = open("/dev/mem", O_RDWR);
    if (d.fd < 0) return false;
    void *at =
        mmap(nullptr, REGISTER_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, static_cast<off_t>(REGISTER_BASE));
    if (at == MAP_FAILED) {
        close(d.fd);
        d.fd = -1;
        return false;
    }
    d.registers = static_cast<volatile uint16_t *>(at);
    for (int i = 0; i < 4; ++i) d.saved[i] = d.registers[index_of(ADDRESS_REGISTERS[i])];
    // The halves written are 0x1000, 0x0310, 0x1000, 0x0310.
    for (int i = 0; i < 4; ++i) d.registers[index_of(ADDRESS_REGISTERS[i])] = fb0_half(i);
    return true;
}

void display_restore(DisplayRegisters &d) {
    // Null after a failed take or an earlier restore, so both cases do nothing.
    if (d.registers == nullptr) return;
    for (int i = 0; i < 4; ++i) d.registers[index_of(ADDRESS_REGISTERS[i])] = d.saved[i];
    munmap(const_cast<uint16_t *>(d.registers), REGISTER_BYTES);
    close(d.fd);
    d.registers = nullptr;
    d.fd = -1;
}
