// SPDX-License-Identifier: MIT
// songtool: render, check and describe songs on the host.
#pragma once

// Runs one command line (argv[0] is the program name) and returns its exit
// status (tools/status.hpp). Reads and writes the process's standard
// streams; installs signal handlers only while a render runs and restores
// them afterwards, so it can be called repeatedly in one process.
int songtool_main(int argc, char **argv);
