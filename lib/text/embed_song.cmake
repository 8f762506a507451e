# SPDX-License-Identifier: MIT
# Writes INPUT as the bytes of a NUL-terminated char array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from builtin_song.txt by embed_song.cmake.\n"
  "#include \"lib/text/builtin_song.hpp\"\n\n"
  "extern const char builtin_song[] = {\n  ${bytes}0x00};\n"
  "const unsigned builtin_song_length = ${size};\n")
