#!/usr/bin/env python3
"""Draws the application icon (an open book on a rounded teal square) and writes the bundle
icons: icons/32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns.

Usage: make_icons.py [OUT_DIR]   (default: icons/ beside tools/)
Pure Python: PNG is written by png_writer.py, ICO and ICNS hold PNG images."""
import os
import struct
import sys

from png_writer import png

BG = (22, 110, 122)
PAGE = (250, 247, 238)
LINE = (150, 160, 160)


def inside_rounded(x, y, r=0.2):
    # Unit square with rounded corners.
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    if not inside_rounded(x, y):
        return None
    # Two pages, slightly tilted towards the spine at x = 0.5.
    for side in (-1, 1):
        xs = (x - 0.5) * side  # 0 at the spine, growing outwards
        if 0.02 <= xs <= 0.36:
            top = 0.26 + 0.06 * (xs / 0.36)
            bottom = 0.74 + 0.02 * (xs / 0.36)
            if top <= y <= bottom:
                # A few text lines on each page.
                for k in range(5):
                    ly = top + 0.08 + k * 0.08
                    if 0.07 <= xs <= 0.30 and abs(y - ly) < 0.012:
                        return LINE
                return PAGE
    return BG


def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = colour_at((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = ss * ss
            a = acc[3] // n
            if a:
                row += bytes((acc[0] * 255 // acc[3], acc[1] * 255 // acc[3], acc[2] * 255 // acc[3], a))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def icon_png(size):
    return png(size, size, b"".join(render(size)), alpha=True)


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        data += blob
    return header + entries + data


def icns(images):
    body = b""
    for kind, blob in images:
        body += kind + struct.pack(">I", 8 + len(blob)) + blob
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")
    os.makedirs(out, exist_ok=True)
    p32, p128, p256 = icon_png(32), icon_png(128), icon_png(256)
    write(os.path.join(out, "32x32.png"), p32)
    write(os.path.join(out, "128x128.png"), p128)
    write(os.path.join(out, "128x128@2x.png"), p256)
    write(os.path.join(out, "icon.ico"), ico([(32, p32), (128, p128), (256, p256)]))
    write(os.path.join(out, "icon.icns"), icns([(b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
