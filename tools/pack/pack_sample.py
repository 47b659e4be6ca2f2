#!/usr/bin/python3
"""Turns the sample game (sample/) into the packs of a data folder.

    pack_sample.py --vellpack PATH --out DATA_FOLDER [--sample SAMPLE_FOLDER] [--mapmake PATH]
                   [--zgpmake PATH]

The pack "script" gets the three frozen start modules as "<name>.s" (the
marshalled code objects of this interpreter: the standard library's struct,
the game's imputil and the start module kvmo) and every other module of
sample/script/ as "<name>.pyc" (marshalled code, read by imputil). The
interpreter that runs the game must be the one that runs this packer.
The pack "proto" gets each schema of sample/proto/ as "<name>.pto", and
"init/pub.pem" beside the data folder the public half of the stand-in
server's key (sample/server/server_key.pem, which stays with the server).

The pack "scene" gets the maps of sample/map/ ("<id>.map" and "<id>.blk",
written by tools/map/mapmake from each "<id>.txt").

The pack "ui" gets the login screen's button, "login_button.zgp": four
100 x 24 state pictures (normal, pressed, over, disabled) drawn here as PNGs
and turned into a zgp by tools/zgp/zgpmake. The pack "shape" gets the hero's
sprites ("char/0001/stand.zgp" and "walk.zgp"), made the same way; the
pack "guisource" the mouse cursors, an arrow "cursor/c_normal.zgp" that the
login screen sets and the chat window's "cursor/c_comm.zgp", and the pack
"font" the system's DejaVu Sans as the default font "fzy4k.ttf".
"""
import argparse
import marshal
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

FROZEN = ("struct", "imputil", "kvmo")


def compiled(source_path, shown_name):
    with open(source_path, "r", encoding="utf-8") as f:
        source = f.read()
    return marshal.dumps(compile(source, shown_name, "exec", dont_inherit=True))


def pack_scripts(vellpack, sample, out):
    script_dir = os.path.join(sample, "script")
    modules = sorted(n[:-3] for n in os.listdir(script_dir) if n.endswith(".py"))
    with tempfile.TemporaryDirectory() as stage:
        members = []
        # The standard library's struct, frozen so that it is found first.
        with open(os.path.join(stage, "struct.s"), "wb") as f:
            f.write(compiled(struct.__file__, "struct.py"))
        members.append("struct.s")
        for name in modules:
            member = name + (".s" if name in FROZEN else ".pyc")
            with open(os.path.join(stage, member), "wb") as f:
                f.write(compiled(os.path.join(script_dir, name + ".py"), "script/%s.py" % name))
            members.append(member)
        missing = [n for n in FROZEN if n + ".s" not in members]
        if missing:
            sys.exit("pack_sample: no module %s in %s" % (", ".join(missing), script_dir))
        subprocess.run([vellpack, out, "script", stage] + members, check=True)


def pack_protocols(vellpack, sample, out):
    """Each schema of sample/proto/ as "<name>.pto" in the pack "proto"."""
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "proto"))
    import json
    import write_pto
    proto_dir = os.path.join(sample, "proto")
    schemas = sorted(n for n in os.listdir(proto_dir) if n.endswith(".json"))
    with tempfile.TemporaryDirectory() as stage:
        members = []
        for name in schemas:
            with open(os.path.join(proto_dir, name), encoding="utf-8") as f:
                data = write_pto.build(json.load(f))
            member = name[:-5] + ".pto"
            with open(os.path.join(stage, member), "wb") as f:
                f.write(data)
            members.append(member)
        subprocess.run([vellpack, out, "proto", stage] + members, check=True)


def write_public_key(sample, out):
    """"init/pub.pem" beside the data folder: the public half of the server's key."""
    from cryptography.hazmat.primitives import serialization
    with open(os.path.join(sample, "server", "server_key.pem"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    folder = os.path.join(os.path.dirname(os.path.abspath(out)), "init")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "pub.pem"), "wb") as f:
        f.write(key.public_key().public_bytes(serialization.Encoding.PEM,
                                              serialization.PublicFormat.SubjectPublicKeyInfo))


def pack_maps(vellpack, mapmake, sample, out):
    """Writes every sample/map/<id>.txt with mapmake into the pack "scene"
    as "<id>.map" and "<id>.blk"."""
    map_dir = os.path.join(sample, "map")
    sources = sorted(n for n in os.listdir(map_dir) if n.endswith(".txt")) if os.path.isdir(map_dir) else []
    if not sources:
        return
    with tempfile.TemporaryDirectory() as stage:
        for name in sources:
            subprocess.run([mapmake, os.path.join(map_dir, name), stage], check=True)
        scene = os.path.join(stage, "scene")
        members = sorted(os.listdir(scene))
        subprocess.run([vellpack, out, "scene", scene] + members, check=True)


def write_png(path, width, height, pixel):
    """An 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows))))
        f.write(chunk(b"IEND", b""))


# The button's states: fill and edge colours.
BUTTON_STATES = (((0x50, 0x70, 0xA0), (0xC0, 0xD0, 0xF0)),  # normal
                 ((0x30, 0x48, 0x70), (0x90, 0xA0, 0xC0)),  # pressed
                 ((0x68, 0x90, 0xC8), (0xE0, 0xE8, 0xFF)),  # over
                 ((0x50, 0x50, 0x50), (0x80, 0x80, 0x80)))  # disabled


def pack_ui(vellpack, zgpmake, out):
    """The login button's four state pictures as "login_button.zgp" in the pack "ui"."""
    w, h = 100, 24
    with tempfile.TemporaryDirectory() as stage:
        frames = []
        for i, (fill, edge) in enumerate(BUTTON_STATES):
            def pixel(x, y, fill=fill, edge=edge):
                if x in (0, w - 1) or y in (0, h - 1):
                    return edge + (255,)
                return fill + (255,)
            frame = os.path.join(stage, "state%d.png" % i)
            write_png(frame, w, h, pixel)
            frames.append(frame)
        ui = os.path.join(stage, "ui")
        os.makedirs(ui)
        subprocess.run([zgpmake, "gz", os.path.join(ui, "login_button.zgp"), "1", str(len(frames)), "0", "0"] + frames,
                       check=True)
        subprocess.run([vellpack, out, "ui", ui, "login_button.zgp"], check=True)


# The hero: a red body with a yellow head, 24 x 48, its key point at the feet.
HERO_W, HERO_H = 24, 48
HERO_BODY, HERO_HEAD = (0xE0, 0x30, 0x30, 255), (0xF0, 0xD0, 0x40, 255)


def hero_pixel(x, y):
    if y < 14:
        inside = (x - 12) ** 2 + (y - 7) ** 2 <= 36
        return HERO_HEAD if inside else (0, 0, 0, 0)
    return HERO_BODY if 4 <= x < 20 else (0, 0, 0, 0)


def pack_hero(vellpack, zgpmake, out):
    """The hero's stand and walk sprites, eight directions each, as
    "char/0001/stand.zgp" and "walk.zgp" in the pack "shape"."""
    with tempfile.TemporaryDirectory() as stage:
        hero = os.path.join(stage, "hero.png")
        write_png(hero, HERO_W, HERO_H, hero_pixel)
        shape = os.path.join(stage, "shape")
        os.makedirs(os.path.join(shape, "char", "0001"))
        members = []
        for action, frames in (("stand", 1), ("walk", 2)):
            member = "char/0001/%s.zgp" % action
            subprocess.run([zgpmake, "gz", os.path.join(shape, member), "8", str(frames), str(HERO_W // 2),
                            str(HERO_H - 2)] + [hero] * (8 * frames), check=True)
            members.append(member)
        subprocess.run([vellpack, out, "shape", shape] + members, check=True)


# The mouse cursors: an arrow 12 x 19 with its tip at the key point (0, 0),
# white with a black edge; the chat window's the same arrow in pale blue.
ARROW = ("X",
         "XX",
         "X.X",
         "X..X",
         "X...X",
         "X....X",
         "X.....X",
         "X......X",
         "X.......X",
         "X........X",
         "X.........X",
         "X......XXXXX",
         "X...X..X",
         "X..XX..X",
         "X.X  X..X",
         "XX   X..X",
         "X     X..X",
         "      X..X",
         "       XX")
CURSORS = (("cursor/c_normal.zgp", (0xFF, 0xFF, 0xFF, 255)), ("cursor/c_comm.zgp", (0xC0, 0xE0, 0xFF, 255)))


def arrow_pixel(fill):
    def pixel(x, y):
        row = ARROW[y]
        c = row[x] if x < len(row) else " "
        if c == "X":
            return (0, 0, 0, 255)
        return fill if c == "." else (0, 0, 0, 0)
    return pixel


def pack_cursors(vellpack, zgpmake, out):
    """The arrow cursors of the pack "guisource"."""
    with tempfile.TemporaryDirectory() as stage:
        folder = os.path.join(stage, "guisource")
        os.makedirs(os.path.join(folder, "cursor"))
        members = []
        for member, fill in CURSORS:
            picture = os.path.join(stage, os.path.basename(member) + ".png")
            write_png(picture, 12, len(ARROW), arrow_pixel(fill))
            subprocess.run([zgpmake, "gz", os.path.join(folder, member), "1", "1", "0", "0", picture], check=True)
            members.append(member)
        subprocess.run([vellpack, out, "guisource", folder] + members, check=True)


# The default font the game asks for, from Debian's fonts-dejavu-core.
SYSTEM_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def pack_font(vellpack, out):
    """DejaVu Sans as "font/fzy4k.ttf", the name of the game's default font."""
    if not os.path.exists(SYSTEM_FONT):
        print("pack_sample: no %s, texts are not drawn" % SYSTEM_FONT)
        return
    with tempfile.TemporaryDirectory() as stage:
        shutil.copyfile(SYSTEM_FONT, os.path.join(stage, "fzy4k.ttf"))
        subprocess.run([vellpack, out, "font", stage, "fzy4k.ttf"], check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--vellpack", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sample", default=os.path.join(here, "..", "..", "sample"))
    parser.add_argument("--mapmake", help="map writer (default: mapmake beside vellpack)")
    parser.add_argument("--zgpmake", help="zgp writer (default: zgpmake beside vellpack)")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    pack_scripts(args.vellpack, args.sample, args.out)
    pack_protocols(args.vellpack, args.sample, args.out)
    write_public_key(args.sample, args.out)
    mapmake = args.mapmake or os.path.join(os.path.dirname(os.path.abspath(args.vellpack)), "mapmake")
    if os.path.exists(mapmake):
        pack_maps(args.vellpack, mapmake, args.sample, args.out)
    else:
        print("pack_sample: no %s, the maps are not packed" % mapmake)
    zgpmake = args.zgpmake or os.path.join(os.path.dirname(os.path.abspath(args.vellpack)), "zgpmake")
    if os.path.exists(zgpmake):
        pack_ui(args.vellpack, zgpmake, args.out)
        pack_hero(args.vellpack, zgpmake, args.out)
        pack_cursors(args.vellpack, zgpmake, args.out)
    else:
        print("pack_sample: no %s, the login button, the hero and the cursors have no pictures" % zgpmake)
    pack_font(args.vellpack, args.out)


if __name__ == "__main__":
    main()
