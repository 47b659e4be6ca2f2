#!/usr/bin/python3
"""The sample installed and started the way a player starts it: `vell` with
no option, under a private Xvfb.

    sample_launcher_test.py --bin DIR --source DIR [--keep DIR]

Makes the installation (tools/pack/sample_install.py) from the programs of
the build folder --bin, and the stand-in update server's tree of the next
version; starts the update server and the game server, points the
installation at the update server, and starts `./vell`. Checks: `vell` starts
the launcher and ends; the launcher updates from the server (the new module
fetched and written into its pack, the served version recorded) and enables
its start button; a click on it starts `vell -launcher`, whose login screen
shows the line of the updated module; a login enters the world screen.
"""
import argparse
import os
import re
import subprocess
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
import sample_session_test as session  # noqa: E402
import xwindow  # noqa: E402
from sample_session_test import check, near, wait_for  # noqa: E402

# The launcher skin's button colours (tools/make_launcher_skin.py).
START_NORMAL = (0x30, 0x60, 0xC0)
BAR_BACKGROUND = (0x28, 0x28, 0x30)
UPDATE_NOTE = (0xC0, 0xE0, 0xC0)  # the login screen's line of the updated module


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def start_button(shot, width, height):
    """The centre of the start button: the rightmost button below the top of
    the progress bars (the download button sits left of it)."""
    bars = shot.find(lambda c: near(c, BAR_BACKGROUND, 4))
    if bars is None:
        return None
    top = bars[1] - 40
    right = None
    for x in range(width - 1, 0, -1):
        column = [y for y in range(top, height) if near(shot.at(x, y), START_NORMAL, 4)]
        if column:
            right = (x, column)
            break
    if right is None:
        return None
    x1, ys = right
    x0 = x1
    while x0 > 0 and any(near(shot.at(x0 - 1, y), START_NORMAL, 4) for y in ys):
        x0 -= 1
    return ((x0 + x1) // 2, (min(ys) + max(ys)) // 2)


class LauncherSession(session.Session):
    def run(self):
        a = self.args
        program = os.path.join(self.folder, "program")
        tree = os.path.join(self.folder, "tree")
        installer = os.path.join(a.source, "tools", "pack", "sample_install.py")
        subprocess.run([sys.executable, installer, "install", "--bin", a.bin, "--out", program,
                        "--sample", os.path.join(a.source, "sample")], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([sys.executable, installer, "tree", "--out", tree, "--sample", os.path.join(a.source, "sample")],
                       check=True)
        sys.path.insert(0, os.path.join(a.source, "tools", "pack"))
        import sample_install

        updater = subprocess.Popen([sys.executable, os.path.join(a.source, "sample", "server", "update_server.py"),
                                    "--tree", tree, "--version", str(sample_install.MAIN_VERSION), "--sub",
                                    sample_install.SERVED_SUB, "--port", "0"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(updater)
        update_port = int(re.match(r"PORT (\d+)", updater.stdout.readline()).group(1))
        subprocess.run([sys.executable, installer, "point", "--install", program, "--server",
                        "127.0.0.1:%d" % update_port], check=True)

        xvfb, self.display = session.start_xvfb()
        self.procs.append(xvfb)
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        for key in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
            path = os.path.join(self.folder, key.lower())
            os.makedirs(path, mode=0o700)
            self.env[key] = path
        self.log_path = os.path.join(self.folder, "server.log")
        self.env["VELL_SAMPLE_SERVER"] = "127.0.0.1:%d" % self.start_server(0)

        # The player's start: the game program without an option.
        with open(os.path.join(self.folder, "vell.out"), "w") as out:
            first = subprocess.Popen(["./vell"], cwd=program, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT)
            self.procs.append(first)
            check(first.wait(60) == 0, "vell without an option ends at once")
        launcher_log = os.path.join(program, "log", "launcher.log")
        check(wait_for(lambda: "ClauncherDlg::OnInitDialog" in read(launcher_log), 30), "it started the launcher")

        done = wait_for(lambda: "autoupdate_status_end" in read(launcher_log), 120)
        update_log = read(os.path.join(program, "log", "autoupdate.log"))
        if not check(done, "the launcher's update ends"):
            print(read(launcher_log)[-2000:])
            return
        served = urllib.request.urlopen("http://127.0.0.1:%d/__log" % update_port, timeout=10).read().decode()
        check("update_note.pyc" in served, "the new module was fetched from the update server")
        check("pack file script" in update_log, "it was written into the pack \"script\"")
        check(sample_install.SERVED_SUB in read(os.path.join(program, "init", "version.ini")),
              "the served version is recorded")

        def launcher_window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellmar$"], env=self.env,
                                   capture_output=True, text=True).stdout.split()
            return int(found[-1]) if found else None
        window = wait_for(launcher_window, 30)
        if not check(window is not None, "the launcher's window shows"):
            return
        geometry = subprocess.run(["xdotool", "getwindowgeometry", str(window)], env=self.env, capture_output=True,
                                  text=True).stdout
        width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())

        def enabled_start():
            shot = xwindow.grab(self.display, window, width, height)
            return (shot, start_button(shot, width, height)) if start_button(shot, width, height) else None
        found = wait_for(enabled_start, 30, 1.0)
        if not check(found is not None, "the start button is enabled"):
            return
        shot, (bx, by) = found
        self.shots += 1
        shot.save_png(os.path.join(self.folder, "shot%d_launcher.png" % self.shots))
        self.xdo("mousemove", "--window", window, bx, by)
        time.sleep(0.3)
        self.xdo("click", 1)

        # The game, started by the launcher with "-launcher".
        started = wait_for(self.current_window, 60)
        if not check(started is not None, "the start button started the game"):
            return
        check(wait_for(lambda: "OnBnClickedButtonClose" in read(launcher_log), 30), "the launcher closed after it")

        def login_shown():
            s = self.grab("login")
            return s if s.count(lambda c: near(c, session.BUTTON), (0, 0, 1024, 768)) > 1000 else None
        login = wait_for(login_shown, 60, 1.0)
        if not check(login is not None, "the login screen shows"):
            return
        # The line sits below the form (login.py: FORM_X, FORM_Y + 130).
        check(login.count(lambda c: near(c, UPDATE_NOTE, 24), (370, 420, 760, 460)) > 20,
              "the login screen shows the line of the updated module")
        button = login.find(lambda c: near(c, session.BUTTON))
        self.click(button[0], button[1] - 36)
        self.xdo("type", "--delay", 60, session.NAME)
        time.sleep(0.5)
        self.click(*button)
        check(wait_for(lambda: "login v1" in self.server_log(), 30), "the game server logged the login in")
        check(wait_for(lambda: any(l.startswith("where enter 1001") for l in self.server_log()), 30),
              "the client entered the world on map 1001")

        def world_shown():
            s = self.grab("world")
            return s if s.find(lambda c: near(c, session.HERO_BODY)) else None
        check(wait_for(world_shown, 30, 1.0) is not None, "the world screen shows the hero")


def end_programs_of(program):
    """Ends the processes run from this session's program folder (the
    launcher's copy and the game it started are no children of ours)."""
    prefix = os.path.realpath(program) + os.sep
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe.startswith(prefix):
            try:
                os.kill(int(pid), 15)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="build folder of vell, launcher and the libraries")
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep", help="folder to keep the session's files in")
    args = parser.parse_args()
    return session.play(LauncherSession, args, "vell-launcher-",
                        lambda folder: end_programs_of(os.path.join(folder, "program")))


if __name__ == "__main__":
    sys.exit(main())
