#!/usr/bin/env python3
"""Draws the self-extractor's icon (a parcel with a blue arrow coming out of it) as jqsfx.ico.

Run by hand after changing the drawing; the .ico is kept in the repository.
"""
import struct
import sys


def draw(size):
    s = size / 32.0
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    outline = (60, 40, 20, 255)
    rect(3, 12, 29, 30, outline)            # parcel
    rect(4, 13, 28, 29, (214, 160, 84, 255))
    rect(4, 13, 28, 16, (186, 128, 60, 255))  # lid shadow
    rect(14, 13, 18, 29, (240, 220, 170, 255))  # tape
    # the arrow, pointing up out of the parcel
    blue, dark = (40, 110, 220, 255), (20, 50, 120, 255)
    rect(13, 8, 19, 22, dark)
    rect(14, 8, 18, 21, blue)
    for i in range(7):
        rect(16 - i - 1, 2 + i, 16 + i + 1, 3 + i, dark)
        rect(16 - i, 2 + i, 16 + i, 3 + i, blue)
    return px


def image(size):
    px = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(struct.pack("BBBB", b, g, r, a) for row in reversed(px) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(px):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def main(path):
    sizes = [32, 16]
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "jqsfx.ico")
