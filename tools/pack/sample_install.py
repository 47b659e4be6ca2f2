#!/usr/bin/python3
"""The sample as a whole installation the launcher takes, and the update
server's tree of its next version.

    sample_install.py install --bin DIR --out DIR [--sample DIR]
    sample_install.py tree --out DIR [--sample DIR]
    sample_install.py point --install DIR --server HOST:PORT [--path P]

"install" makes a program folder: the programs of the build folder --bin
(vell, launcher, Fallnote, libstowlib.so, libLumrend.so and the launcher's
skin/), the sample's packs in data/ (tools/pack/pack_sample.py, with the
writers of the same build folder), an empty pack for each pack folder the
launcher checks that the sample has no files for, and init/version.ini of the
installed version.

"tree" makes the stand-in update server's folder of loose files (serve it with
sample/server/update_server.py --tree DIR --version MAIN --sub SERVED_SUB): the
sample's scripts as the members of the pack "script" (script\\<member>) and
the newer version's files of sample/update/ (script\\update_note.pyc, which
only the served version has).

"point" writes the launcher's settings of the installation so that it takes
its update from the update server at HOST:PORT (init/autoupdate_server.ini,
init/autoupdate_address.ini), with the server's news page.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import pack_sample  # noqa: E402

MAIN_VERSION = 1
INSTALLED_SUB = "2026-12-01--00-00-00"
SERVED_SUB = "2026-12-19--00-00-00"
# The pack folders the launcher checks (each needs its .hea and .pak).
PACK_FOLDERS = ["addon", "guisource", "magic", "scene", "script", "shape", "skin", "sound", "music"]
PROGRAMS = ["vell", "launcher", "Fallnote", "libstowlib.so", "libLumrend.so"]


def version_file(main, sub):
    """init/version.ini: after the first line token 2 is the main version and
    token 6 the stamp; as an ini file, key "version" of section "Setting"."""
    return "[Setting]\r\nmain_version %d .\r\nversion = %s\r\n" % (main, sub)


def install(args):
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    for name in PROGRAMS:
        source = os.path.join(args.bin, name)
        if not os.path.exists(source):
            sys.exit("sample_install: no %s" % source)
        shutil.copy2(source, os.path.join(out, name))
    skin = os.path.join(args.bin, "skin")
    if os.path.isdir(skin):
        shutil.copytree(skin, os.path.join(out, "skin"), dirs_exist_ok=True)
    vellpack = os.path.join(args.bin, "vellpack")
    data = os.path.join(out, "data")
    subprocess.run([sys.executable, os.path.join(HERE, "pack_sample.py"), "--vellpack", vellpack, "--out", data,
                    "--sample", args.sample], check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as empty:
        for folder in PACK_FOLDERS:
            if not os.path.exists(os.path.join(data, folder + ".hea")):
                subprocess.run([vellpack, data, folder, empty], check=True)
    for folder in ("init", "log"):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    with open(os.path.join(out, "init", "version.ini"), "w", newline="") as f:
        f.write(version_file(MAIN_VERSION, INSTALLED_SUB))


def tree(args):
    out = os.path.abspath(args.out)
    script = os.path.join(out, "script")
    os.makedirs(script, exist_ok=True)
    pack_sample.stage_scripts(args.sample, script)
    update = os.path.join(args.sample, "update")
    for root, _dirs, names in os.walk(update):
        rel = os.path.relpath(root, update)
        for name in names:
            if name.endswith(".py"):
                target = os.path.join(out, rel, name[:-3] + ".pyc")
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shown = "%s/%s" % (rel.replace(os.sep, "/"), name)
                with open(target, "wb") as f:
                    f.write(pack_sample.compiled(os.path.join(root, name), shown))


def point(args):
    server, path = args.server, args.path
    url = "http://" + server
    init = os.path.join(args.install, "init")
    os.makedirs(init, exist_ok=True)
    with open(os.path.join(init, "autoupdate_server.ini"), "w", newline="") as f:
        f.write("[main]\r\nip0 = %s\r\nhtml_navi = %s/news.html\r\n" % (server, url))
    # The built-in addresses (the local network's update server, the
    # first-stage files, the address page) are the same server's.
    with open(os.path.join(init, "autoupdate_address.ini"), "w", newline="") as f:
        f.write("[main]\r\nlan = %s/%s\r\nfirst = %s/first\r\nmyip = %s\r\n" % (url, path, url, url))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    default_sample = os.path.join(HERE, "..", "..", "sample")
    p = sub.add_parser("install")
    p.add_argument("--bin", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--sample", default=default_sample)
    p = sub.add_parser("tree")
    p.add_argument("--out", required=True)
    p.add_argument("--sample", default=default_sample)
    p = sub.add_parser("point")
    p.add_argument("--install", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--path", default="http_ftp_update")
    args = parser.parse_args()
    {"install": install, "tree": tree, "point": point}[args.command](args)


if __name__ == "__main__":
    main()
