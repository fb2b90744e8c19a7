#!/usr/bin/env python3
"""Draws the application icon: a 256 x 256, 32-bit shield in the brand blue, written as an ICO file.

The picture is computed, not stored, and the output is byte-for-byte the same on every run.
"""
import struct
import sys
import zlib

SIZE = 256
BLUE = (0x01, 0x62, 0xBD)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # per axis, for smooth edges


def in_shield(x, y):
    """Whether the point (x, y), in units where the icon spans 0..1, lies inside the shield outline."""
    cx = 0.5
    top, shoulder, tip = 0.08, 0.55, 0.94
    if y < top or y > tip:
        return False
    dx = abs(x - cx)
    if y <= shoulder:
        # A gently dipping top edge: the middle sits a little lower than the corners.
        if y < top + 0.05 * (1 - (dx / 0.40) ** 2) and dx < 0.40:
            return False
        return dx <= 0.40
    # Below the shoulder the sides curve in to the tip.
    t = (y - shoulder) / (tip - shoulder)
    return dx <= 0.40 * (1 - t * t) ** 0.5 * (1 - 0.15 * t)


def in_check(x, y):
    """A white check mark across the shield."""
    def near_segment(ax, ay, bx, by, width):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
        px, py = ax + t * vx, ay + t * vy
        return (x - px) ** 2 + (y - py) ** 2 <= width * width
    return near_segment(0.32, 0.47, 0.45, 0.62, 0.045) or near_segment(0.45, 0.62, 0.69, 0.33, 0.045)


def pixel(px, py):
    coverage = 0
    check = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / SIZE
            y = (py + (sy + 0.5) / SAMPLES) / SIZE
            if in_shield(x, y):
                coverage += 1
                if in_check(x, y):
                    check += 1
    total = SAMPLES * SAMPLES
    if coverage == 0:
        return (0, 0, 0, 0)
    mix = check / coverage
    rgb = tuple(round(b * (1 - mix) + w * mix) for b, w in zip(BLUE, WHITE))
    return rgb + (round(255 * coverage / total),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main(path):
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    image = png(SIZE, SIZE, rows)
    # One directory entry; width and height 0 mean 256. 32 bits per pixel, PNG-compressed image.
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + image)


if __name__ == "__main__":
    main(sys.argv[1])
