// SPDX-License-Identifier: MIT
// The fast mixer of format 2 songs with smooth instruments: mixer.cpp
// built with the moving loops and the reading of smooth levels, in a
// translation unit of its own (see mixer.cpp).
#define MIX_GAINS_MAY_MOVE 1
#define MIX_READS_SMOOTH 1
#include "lib/play/mixer.cpp"  // NOLINT(bugprone-suspicious-include): built a third time on purpose
