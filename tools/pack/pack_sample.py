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
"font" the system's WenQuanYi Zen Hei as the default font "fzy4k.ttf".

The pack "res" gets every file under sample/res/ by its path there
("shaders/default.vsh" and the rest): the renderer's shaders, which the
OpenGL canvas cannot draw without.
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
    with tempfile.TemporaryDirectory() as stage:
        members = stage_scripts(sample, stage)
        subprocess.run([vellpack, out, "script", stage] + members, check=True)


def stage_scripts(sample, stage):
    """Writes the members of the pack "script" into the folder `stage`; their names."""
    script_dir = os.path.join(sample, "script")
    modules = sorted(n[:-3] for n in os.listdir(script_dir) if n.endswith(".py"))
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
    return members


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
HERO_EYE, HERO_LEGS, HERO_SIDE = (0x10, 0x10, 0x10, 255), (0x30, 0x30, 0x70, 255), (0xFF, 0x90, 0x90, 255)
# The figure's directions as the walkers number them (from the heading of a
# step: sector_to_direction), as screen steps: 0 down-right, 1 down-left,
# 2 up-left, 3 up-right, 4 down, 5 left, 6 up, 7 right.
HERO_DIRECTIONS = [(1, 1), (-1, 1), (-1, -1), (1, -1), (0, 1), (-1, 0), (0, -1), (1, 0)]


def hero_pixel(direction, frame):
    """The hero facing `direction`; frame -1 stands, 0 and 1 are the two
    walk steps (one leg forward, then the other). The eye and a lighter side
    of the body show where it faces; a figure seen from behind has no eye."""
    dx, dy = HERO_DIRECTIONS[direction]

    def pixel(x, y):
        if y < 14:
            ex, ey = 12 + 3 * dx, 7 + 2 * dy
            if dy >= 0 and (x - ex) ** 2 + (y - ey) ** 2 <= 2:
                return HERO_EYE
            return HERO_HEAD if (x - 12) ** 2 + (y - 7) ** 2 <= 36 else (0, 0, 0, 0)
        if y < 36:
            if not 4 <= x < 20:
                return (0, 0, 0, 0)
            side = (dx > 0 and x >= 16) or (dx < 0 and x < 8)
            return HERO_SIDE if side else HERO_BODY
        # Legs: together when standing; a step puts one further out, the
        # other tucked in, and the next step the other way round.
        if frame < 0:
            legs = ((7, 11, 48), (13, 17, 48))
        elif frame == 0:
            legs = ((4, 8, 48), (13, 17, 44))
        else:
            legs = ((7, 11, 44), (16, 20, 48))
        for x0, x1, end in legs:
            if x0 <= x < x1 and y < end:
                return HERO_LEGS
        return (0, 0, 0, 0)
    return pixel


def pack_hero(vellpack, zgpmake, out):
    """The hero's stand and walk sprites, eight directions each (one stand
    picture, two walk steps), as "char/0001/stand.zgp" and "walk.zgp" in the
    pack "shape"."""
    with tempfile.TemporaryDirectory() as stage:
        shape = os.path.join(stage, "shape")
        os.makedirs(os.path.join(shape, "char", "0001"))
        members = []
        for action, frames in (("stand", [-1]), ("walk", [0, 1])):
            pictures = []
            for direction in range(8):
                for frame in frames:
                    picture = os.path.join(stage, "%s_%d_%d.png" % (action, direction, frame))
                    write_png(picture, HERO_W, HERO_H, hero_pixel(direction, frame))
                    pictures.append(picture)
            member = "char/0001/%s.zgp" % action
            subprocess.run([zgpmake, "gz", os.path.join(shape, member), "8", str(len(frames)), str(HERO_W // 2),
                            str(HERO_H - 2)] + pictures, check=True)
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


# The default font the game asks for: WenQuanYi Zen Hei from Debian's
# fonts-wqy-zenhei (scripts/setup.sh installs it; GPL 2 with the font
# embedding exception), whose first face covers Latin and the Chinese texts
# of the game and the launcher. Without it DejaVu Sans (fonts-dejavu-core),
# which draws Chinese as boxes.
SYSTEM_FONTS = ["/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
                "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"]


def pack_font(vellpack, out):
    """The system font as "font/fzy4k.ttf", the name of the game's default font."""
    found = [f for f in SYSTEM_FONTS if os.path.exists(f)]
    if not found:
        print("pack_sample: none of %s, texts are not drawn" % ", ".join(SYSTEM_FONTS))
        return
    if found[0] != SYSTEM_FONTS[0]:
        print("pack_sample: no %s, Chinese texts show as boxes" % SYSTEM_FONTS[0])
    with tempfile.TemporaryDirectory() as stage:
        shutil.copyfile(found[0], os.path.join(stage, "fzy4k.ttf"))
        subprocess.run([vellpack, out, "font", stage, "fzy4k.ttf"], check=True)


def pack_res(vellpack, sample, out):
    """Every file under sample/res/ into the pack "res", by its path there."""
    res = os.path.join(sample, "res")
    members = sorted(os.path.relpath(os.path.join(d, n), res).replace(os.sep, "/")
                     for d, _, names in os.walk(res) for n in names)
    if not members:
        sys.exit("pack_sample: nothing in %s" % res)
    subprocess.run([vellpack, out, "res", res] + members, check=True)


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
    pack_res(args.vellpack, args.sample, args.out)


if __name__ == "__main__":
    main()
