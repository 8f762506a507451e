// SPDX-License-Identifier: MIT
// Standard input, output and error kept open, so that no file songtool
// opens takes descriptor 0, 1 or 2 (messages on standard error would then
// land inside an output file).
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, the
// other way round (0 write-only, 1 and 2 read-only), so that reading or
// writing it still fails as it would have on the closed descriptor.
// Returns false when /dev/null cannot be opened.
bool open_standard_fds();
