// SPDX-License-Identifier: MIT
// Committing the stems as one set: an interrupt at any point, SIGKILL
// included, leaves either the old mix and stems or the new ones.
#pragma once

#include <string>

#include "tools/output/output.hpp"

// The files of --stems in their folder: the mix, and channelNN.wav for
// channel NN (01..29).
inline constexpr const char *MIX_FILE_NAME = "mix.wav";
std::string stem_file_name(int channel);
// Whether name is one of them.
bool is_stem_name(const std::string &name);

// Commits the flushed outputs files[0..count), all named in folder (which
// exists). Where it can, it builds a fresh folder beside it that holds the
// new files and a hard link to each other entry of the folder, exchanges
// the two in one step and removes the old one; where it cannot (a
// subfolder, a file system or kernel without the exchange, no room beside
// it, the current folder, an owner, permissions, ACL or extended attribute
// the fresh folder cannot be given), each file is renamed into place in
// turn. Either way the folder keeps its owner, permissions, ACLs and
// extended attributes.
// Call with the signals held. Returns 0, or 1 with a message.
int commit_stems(const char *folder, OutputFile *const *files, int count);
