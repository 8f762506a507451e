#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The jukebox's frame buffer (320 x 240 RGB565, little-endian, as it lies
# in /dev/fb0) as a PNG picture, and the check that a frame buffer shows a
# checked-in picture. Only the standard library (zlib): any python3.
#
#   screen_picture.py png <frame buffer> <picture.png>
#   screen_picture.py same <frame buffer> <picture.png>   # exit 1 when they differ
import struct
import sys
import zlib

WIDTH, HEIGHT = 320, 240


def rgb_rows(raw):
    """The frame buffer's pixels as 8-bit RGB rows."""
    if len(raw) != WIDTH * HEIGHT * 2:
        sys.exit(f"the frame buffer holds {len(raw)} bytes, not {WIDTH * HEIGHT * 2}")
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for (v,) in struct.iter_unpack("<H", raw[y * WIDTH * 2:(y + 1) * WIDTH * 2]):
            r, g, b = v >> 11, (v >> 5) & 0x3F, v & 0x1F
            row += bytes(((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)))
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(rows, path):
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB
    data = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def read_png(path):
    """The rows of a PNG as write_png writes it (8-bit RGB, filter 0)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR" and struct.unpack(">IIBBBBB", body) != (WIDTH, HEIGHT, 8, 2, 0, 0, 0):
            sys.exit(f"{path}: not a {WIDTH} x {HEIGHT} 8-bit RGB picture")
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + WIDTH * 3
    rows = []
    for y in range(HEIGHT):
        line = raw[y * stride:(y + 1) * stride]
        if line[0] != 0:
            sys.exit(f"{path}: row {y} uses a PNG filter; write the picture with this script")
        rows.append(line[1:])
    return rows


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("png", "same"):
        sys.exit("usage: screen_picture.py png|same <frame buffer> <picture.png>")
    with open(sys.argv[2], "rb") as f:
        rows = rgb_rows(f.read())
    if sys.argv[1] == "png":
        write_png(rows, sys.argv[3])
        return
    want = read_png(sys.argv[3])
    differing = [y for y in range(HEIGHT) if rows[y] != want[y]]
    if differing:
        print(f"{sys.argv[2]}: {len(differing)} rows differ from {sys.argv[3]}, the first is row {differing[0]}",
              file=sys.stderr)
        sys.exit(1)
    print(f"{sys.argv[2]}: the picture of {sys.argv[3]}")


main()
