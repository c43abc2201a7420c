#!/usr/bin/env python3
"""The one PNG writer of the fixture tools: 8-bit RGB or RGBA pixels, rows unfiltered, zlib level 9.

Imported by the Python tools (`png(width, height, pixels, alpha)`); the JavaScript tools run it as
a program that reads the raw pixels on standard input and writes the PNG on standard output:
    png_writer.py WIDTH HEIGHT rgb|rgba < pixels > image.png"""
import struct
import sys
import zlib


def png(width, height, pixels, alpha=False):
    """`pixels`: width * height * (4 if alpha else 3) bytes, row after row, top first."""
    stride = width * (4 if alpha else 3)
    pixels = bytes(pixels)
    if len(pixels) != stride * height:
        raise ValueError(f"png: {len(pixels)} bytes of pixels for {width}x{height}")
    raw = b"".join(b"\x00" + pixels[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("rgb", "rgba"):
        sys.exit("usage: png_writer.py WIDTH HEIGHT rgb|rgba < pixels > image.png")
    width, height = int(sys.argv[1]), int(sys.argv[2])
    sys.stdout.buffer.write(png(width, height, sys.stdin.buffer.read(), sys.argv[3] == "rgba"))


if __name__ == "__main__":
    main()
