// SPDX-License-Identifier: MIT
// The fast mixer of format 2 songs: mixer.cpp built with the loops for
// channels whose gains move within a piece (a note fading after "off", a
// volume slide), in a translation unit of its own (see mixer.cpp).
#define MIX_GAINS_MAY_MOVE 1
#include "lib/play/mixer.cpp"  // NOLINT(bugprone-suspicious-include): built a second time on purpose
