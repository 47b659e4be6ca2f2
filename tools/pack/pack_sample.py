#!/usr/bin/python3
"""Turns the sample game (sample/) into the packs of a data folder.

    pack_sample.py --vellpack PATH --out DATA_FOLDER [--sample SAMPLE_FOLDER]

The pack "script" gets the three frozen start modules as "<name>.s" (the
marshalled code objects of this interpreter: the standard library's struct,
the game's imputil and the start module kvmo) and every other module of
sample/script/ as "<name>.pyc" (marshalled code, read by imputil). The
interpreter that runs the game must be the one that runs this packer.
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--vellpack", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sample", default=os.path.join(here, "..", "..", "sample"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    pack_scripts(args.vellpack, args.sample, args.out)


if __name__ == "__main__":
    main()
