// songtool's entry point; everything else is in songtool_core.
#include "tools/songtool.hpp"

int main(int argc, char **argv) { return songtool_main(argc, argv); }
