#!/usr/bin/python3
"""Writes the launcher skin's pictures (numbered PNG resources) into a folder.

Every picture is drawn from plain shapes in flat colours, so that tests can
check the composed window at known pixels:

- 159 the face: 960 x 600, transparent outside a frame with rounded corners,
  an opaque dark-blue body, a half-transparent band along the top (rows
  0..39 inside the frame: alpha 128) and a lighter panel where the web page
  sits.
- buttons: four states each (normal, disabled, hover, pressed), flat
  rectangles in the colours of STATE_COLOURS, with a one-pixel light border.
- 169 the bars' background, 206 and 207 the fills of the file and total bars.
- 128 the window icon.

Usage: make_launcher_skin.py OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib

FACE_W, FACE_H = 960, 600
RADIUS = 24

# State colours of every button picture (RGBA).
STATE_COLOURS = {
    "normal": (0x30, 0x60, 0xC0, 0xFF),
    "disabled": (0x60, 0x60, 0x60, 0xFF),
    "hover": (0x40, 0xA0, 0xF0, 0xFF),
    "pressed": (0x20, 0x30, 0x80, 0xFF),
}

# Button sets: normal, disabled, hover, pressed resource numbers and size.
BUTTONS = {
    "close": ((208, 210, 209, 178), (22, 22)),
    "min": ((231, 234, 233, 232), (21, 21)),
    "start": ((219, 222, 221, 220), (75, 26)),
    "gm": ((215, 218, 217, 216), (63, 29)),
    "web": ((211, 214, 213, 212), (63, 29)),
    "forum": ((223, 226, 225, 224), (63, 29)),
    "pay": ((179, 182, 181, 180), (63, 29)),
    "regist": ((227, 230, 229, 228), (63, 29)),
    "download": ((235, 238, 237, 236), (63, 29)),
}

BAR_BG = (0x28, 0x28, 0x30, 0xFF)
BAR_FILL_FILE = (0x20, 0xC0, 0x40, 0xFF)
BAR_FILL_TOTAL = (0xF0, 0x90, 0x10, 0xFF)
BAR_SIZE = (270, 16)
FILL_SIZE = (266, 12)


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def inside_rounded(x, y, w, h, r):
    cx = min(max(x, r), w - 1 - r)
    cy = min(max(y, r), h - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def face(x, y):
    if not inside_rounded(x, y, FACE_W, FACE_H, RADIUS):
        return (0, 0, 0, 0)
    if y < 40:
        return (0x10, 0x20, 0x50, 0x80)
    if 219 <= x < 813 and 226 <= y < 439:
        return (0x22, 0x2A, 0x44, 0xFF)
    return (0x10, 0x18, 0x30, 0xFF)


def flat(w, h, colour):
    border = tuple(min(255, c + 0x50) for c in colour[:3]) + (colour[3],)
    return lambda x, y: border if x in (0, w - 1) or y in (0, h - 1) else colour


def icon(x, y):
    return (0xF0, 0xB0, 0x20, 0xFF) if (x - 15.5) ** 2 + (y - 15.5) ** 2 < 225 else (0, 0, 0, 0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {159: (FACE_W, FACE_H, face), 128: (32, 32, icon)}
    for numbers, (w, h) in BUTTONS.values():
        for number, state in zip(numbers, ("normal", "disabled", "hover", "pressed")):
            files[number] = (w, h, flat(w, h, STATE_COLOURS[state]))
    files[169] = BAR_SIZE + (lambda x, y: BAR_BG,)
    files[206] = FILL_SIZE + (lambda x, y: BAR_FILL_FILE,)
    files[207] = FILL_SIZE + (lambda x, y: BAR_FILL_TOTAL,)
    for number, (w, h, pixel) in sorted(files.items()):
        with open(os.path.join(out, "%d.png" % number), "wb") as f:
            f.write(png(w, h, pixel))


if __name__ == "__main__":
    main()
