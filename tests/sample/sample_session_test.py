#!/usr/bin/python3
"""The sample game played end to end under a private Xvfb, by real input.

    sample_session_test.py --vell BIN --vellpack BIN --source DIR [--keep DIR]

Packs the sample into a private program folder, starts the stand-in game
server on 127.0.0.1 (ephemeral port, its log in the folder) and `vell
-console` there, then plays as a person would with xdotool: types a name and
clicks the login button, clicks the map behind an obstacle, types a chat line
and Enter. Checks the window's pixels (the game's own arrow cursor among them) (read back with XGetImage) and the
server's log: logged in, the world screen with the hero drawn, the hero's
walk going around the obstacle and ending at the click with the view
following, the chat line back in the chat log. Screenshots go to the folder.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import xwindow  # noqa: E402

NAME = "Aino"
CHAT = "hi #Y<b>there"
BACKGROUND = (0x20, 0x30, 0x40)
HERO_BODY = (0xE0, 0x30, 0x30)
BUTTON = (0x50, 0x70, 0xA0)  # the normal state of the packed button
# The hero's start and the obstacle of sample/map/1001.txt it must walk
# around ("block 28 19 35 25": cells of 20 pixels).
START = (300, 300)
BLOCK = (28 * 20, 19 * 20, 36 * 20, 26 * 20)
TARGET = (800, 450)  # map pixels behind the block, seen from the start

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def near(colour, want, tolerance=12):
    """Equal after the canvas's 565 truncation, give or take."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def wait_for(test, seconds, step=0.2):
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(step)
    return test()


def start_xvfb():
    for n in range(160, 200):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Another program may take the same number at the same moment: the
        # display is ours only while our server still runs.
        if wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n) or proc.poll() is not None, 10):
            time.sleep(0.5)
            if proc.poll() is None:
                return proc, ":%d" % n
        proc.kill()
        proc.wait()
    raise RuntimeError("no free display for Xvfb")


class Session:
    def __init__(self, args, folder):
        self.args, self.folder = args, folder
        self.procs = []
        self.shots = 0

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def xdo(self, *words):
        subprocess.run(["xdotool"] + [str(w) for w in words], env=self.env, check=True)

    def server_log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def current_window(self):
        """The game's window as it is now: the program re-creates its window
        when it gives it a GL surface, so an id found once can go."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "VELLWND"], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return int(found[-1]) if found else None

    def grab(self, name):
        for _ in range(50):
            window = self.current_window()
            if window is not None:
                try:
                    shot = xwindow.grab(self.display, window, 1024, 768)
                    break
                except xwindow.WindowGone:
                    pass
            time.sleep(0.2)
        else:
            raise RuntimeError("the game window went and did not come back")
        self.shots += 1
        shot.save_png(os.path.join(self.folder, "shot%d_%s.png" % (self.shots, name)))
        return shot

    def click(self, x, y):
        self.xdo("mousemove", "--window", self.current_window(), x, y)
        time.sleep(0.3)
        self.xdo("mousedown", 1)
        time.sleep(0.2)
        self.xdo("mouseup", 1)
        time.sleep(0.3)

    def run(self):
        a = self.args
        program = os.path.join(self.folder, "program")
        os.makedirs(program)
        shutil.copy2(a.vell, os.path.join(program, "vell"))
        subprocess.run([sys.executable, os.path.join(a.source, "tools", "pack", "pack_sample.py"), "--vellpack",
                        a.vellpack, "--out", os.path.join(program, "data"), "--sample",
                        os.path.join(a.source, "sample")], check=True, stdout=subprocess.DEVNULL)

        xvfb, self.display = start_xvfb()
        self.procs.append(xvfb)
        self.env = dict(os.environ, DISPLAY=self.display)
        for key in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
            path = os.path.join(self.folder, key.lower())
            os.makedirs(path, mode=0o700)
            self.env[key] = path

        self.log_path = os.path.join(self.folder, "server.log")
        server = subprocess.Popen([sys.executable, os.path.join(a.source, "sample", "server", "game_server.py"),
                                   "--port", "0", "--log", self.log_path],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(server)
        port = int(re.match(r"PORT (\d+)", server.stdout.readline()).group(1))

        self.env["VELL_SAMPLE_SERVER"] = "127.0.0.1:%d" % port
        with open(os.path.join(self.folder, "vell.out"), "w") as out:
            vell = subprocess.Popen(["./vell", "-console"], cwd=program, env=self.env, stdin=subprocess.PIPE,
                                    stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(vell)

        found = wait_for(self.current_window, 60)
        if not check(found is not None, "the game window appears"):
            return

        # The login screen: its background and the button, found by colour.
        def login_shown():
            s = self.grab("login")
            return s if s.count(lambda c: near(c, BUTTON), (0, 0, 1024, 768)) > 1000 else None
        login = wait_for(login_shown, 60, 1.0)
        if not check(login is not None, "the login screen shows its button"):
            return
        check(near(login.at(5, 5), BACKGROUND), "the login background is drawn")

        # The game's arrow at the pointer: its black edge and white inside.
        self.xdo("mousemove", "--window", self.current_window(), 200, 200)

        def cursor_shown():
            s = self.grab("cursor")
            return s if near(s.at(200, 205), (0, 0, 0)) and near(s.at(202, 205), (0xFF, 0xFF, 0xFF)) else None
        check(wait_for(cursor_shown, 20, 0.5) is not None, "the game draws its arrow cursor at the pointer")
        button = login.find(lambda c: near(c, BUTTON))
        name_box = (button[0], button[1] - 36)

        self.click(*name_box)
        self.xdo("type", "--delay", 60, NAME)
        time.sleep(0.5)
        self.click(*button)

        logged = wait_for(lambda: "login v1" in self.server_log(), 30)
        check(logged, "the server logged the login in")
        entered = wait_for(lambda: any(l.startswith("where enter 1001") for l in self.server_log()), 30)
        check(entered, "the client entered the world on map 1001")

        def world_shown():
            s = self.grab("world")
            hero = s.find(lambda c: near(c, HERO_BODY))
            return (s, hero) if hero and s.count(lambda c: near(c, BACKGROUND), (0, 0, 200, 200)) < 1000 else None
        world = wait_for(world_shown, 30, 1.0)
        if not check(world is not None, "the world screen shows the map and the hero"):
            return
        shot, hero_before = world
        check(abs(hero_before[0] - START[0]) < 40 and abs(hero_before[1] - START[1]) < 60,
              "the hero stands at its start (%d, %d)" % hero_before)

        # A click behind the obstacle: the hero walks there around it.
        self.click(*TARGET)
        walked = wait_for(lambda: any(l.startswith("where stop") for l in self.server_log()), 60)
        log = self.server_log()
        check(any(l == "where walk 1001 %d %d" % TARGET for l in log), "the click asked for a walk to the target")
        path = [tuple(map(int, l.split()[3:5])) for l in log if l.startswith("where path")]
        check(len(path) >= 3, "the walk follows a path of %d points" % len(path))
        inside = [p for p in path if BLOCK[0] <= p[0] < BLOCK[2] and BLOCK[1] <= p[1] < BLOCK[3]]
        check(path and not inside, "no point of the path lies in the obstacle")
        straight = all(abs((p[1] - START[1]) * (TARGET[0] - START[0]) - (p[0] - START[0]) * (TARGET[1] - START[1]))
                       < 20 * 500 for p in path)
        check(not straight, "the path bends away from the straight line")
        if check(walked, "the walk ended"):
            stop = [l for l in log if l.startswith("where stop")][-1].split()
            end = (int(stop[3]), int(stop[4]))
            check(abs(end[0] - TARGET[0]) <= 20 and abs(end[1] - TARGET[1]) <= 20,
                  "the hero stopped at the click: (%d, %d)" % end)
        time.sleep(1.0)
        after = self.grab("walked")
        hero_after = after.find(lambda c: near(c, HERO_BODY))
        if check(hero_after is not None, "the hero is drawn after the walk"):
            # The view followed: the hero is drawn nearer the window's middle
            # than the click point it walked to.
            moved = abs(hero_after[0] - TARGET[0]) + abs(hero_after[1] - TARGET[1])
            check(moved > 100, "the map followed the hero (drawn at %d, %d)" % hero_after)

        # Chat: typed into the chat box, Enter, back from the server.
        chat_area = (10, 560, 510, 716)
        before_chat = self.grab("before_chat")
        self.click(260, 734)
        self.xdo("type", "--delay", 60, CHAT)
        self.xdo("key", "Return")
        said = wait_for(lambda: "chat %s: %s" % (NAME, CHAT) in self.server_log(), 30)
        check(said, "the server got the chat line")

        def chat_shown():
            s = self.grab("chat")
            changed = sum(1 for y in range(chat_area[1], chat_area[3]) for x in range(chat_area[0], chat_area[2])
                          if s.at(x, y) != before_chat.at(x, y))
            return s if changed > 50 else None
        check(wait_for(chat_shown, 20, 1.0) is not None, "the chat line is drawn in the chat log")

        # The scripts hold the line as typed, escaped for the rich label.
        vell.stdin.write(b"local\n")
        vell.stdin.write(b"import game; print('CHATLINES', repr(game.lines))\n")
        vell.stdin.flush()

        def chat_lines():
            with open(os.path.join(self.folder, "vell.out"), "rb") as f:
                m = re.search(rb"CHATLINES (.*)", f.read())
            return m.group(1).decode("utf-8", "replace") if m else None
        lines = wait_for(chat_lines, 20)
        check(lines is not None and repr("%s: %s" % (NAME, CHAT)) in lines, "the chat log holds the echoed line")
        check(vell.poll() is None, "the game still runs")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vell", required=True)
    parser.add_argument("--vellpack", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep", help="folder to keep the session's files in")
    args = parser.parse_args()
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        print("Xvfb and xdotool are needed (scripts/setup.sh installs them)")
        return 1
    folder = args.keep or tempfile.mkdtemp(prefix="vell-sample-")
    os.makedirs(folder, exist_ok=True)
    session = Session(args, folder)
    try:
        session.run()
    except Exception as e:  # a broken session is a failure, never a pass
        check(False, "the session ran: %r" % e)
    finally:
        session.close()
    passed = 0 if failures else 1
    print("%d passed, %d failed" % (passed, 1 - passed))
    if failures:
        print("session files in %s" % folder)
    elif not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
