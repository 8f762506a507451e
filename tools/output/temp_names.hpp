// SPDX-License-Identifier: MIT
// The names of songtool's temporary files and folders, which say who made
// them, so that a later render can remove those that a songtool ended by
// SIGKILL (or a crash) left behind, and never another's that is still at
// work: ".songtool-TAG-PID-START-XXXXXX", where TAG stands for this boot
// of the machine and the process-ID namespace, PID and START are the
// process's ID and its start time (in clock ticks since boot, from
// /proc), and XXXXXX is random.
#pragma once

#include <string>

// ".songtool-TAG-PID-START-" for this process, or ".songtool-" where /proc
// cannot tell (such names are never removed by another render).
std::string temp_name_prefix();

// Removes from folder the temporary files that a songtool process which is
// gone left there: only this user's, only from this boot and namespace.
// With stems_folder (a folder in folder), also the remains of its
// exchange: a temporary folder whose entries are stems (mix.wav,
// channelNN.wav) or the same files as in stems_folder.
void remove_stale_temporaries(const std::string &folder, const std::string &stems_folder = "");
