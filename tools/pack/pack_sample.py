#!/usr/bin/python3
"""Turns the sample game (sample/) into the packs of a data folder.

    pack_sample.py --vellpack PATH --out DATA_FOLDER [--sample SAMPLE_FOLDER] [--mapmake PATH]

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
"""
import argparse
import marshal
import os
import struct
import subprocess
import sys
import tempfile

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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--vellpack", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sample", default=os.path.join(here, "..", "..", "sample"))
    parser.add_argument("--mapmake", help="map writer (default: mapmake beside vellpack)")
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


if __name__ == "__main__":
    main()
