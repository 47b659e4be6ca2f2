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
following, the chat line back in the chat log; then the server stops and comes
back, and the session connects again; Alt+Space hides the game and brings it
back. Screenshots go to the folder.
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


def start_xvfb(screen="1280x1024x24"):
    for n in range(160, 200):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", screen, "-nolisten", "tcp"],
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
        self.extra_env = {}  # more environment for the game
        self.screen = "1280x1024x24"  # the X server's screen
        self.size = (1024, 768)  # the game window's client size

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
                    shot = xwindow.grab(self.display, window, *self.size)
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

    def start_server(self, port):
        """The stand-in game server on `port` (0: an ephemeral one); its port."""
        server = subprocess.Popen([sys.executable, os.path.join(self.args.source, "sample", "server", "game_server.py"),
                                   "--port", str(port), "--log", self.log_path],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(server)
        self.server = server
        return int(re.match(r"PORT (\d+)", server.stdout.readline()).group(1))

    def stop_server(self):
        self.server.stdin.close()  # it serves until its standard input closes
        self.server.wait(20)

    def script_value(self, vell, tag, expression):
        """The repr of a script expression, printed through the console (in
        its "local" mode) after the tag; None when it does not come."""
        vell.stdin.write(("print(%r, repr((%s)))\n" % (tag, expression)).encode())
        vell.stdin.flush()

        def read():
            with open(self.output_path, "rb") as f:
                m = re.search(re.escape(tag.encode()) + rb" (.*)", f.read())
            return m.group(1).decode("utf-8", "replace") if m else None
        return wait_for(read, 20)

    def chat(self, text):
        self.click(260, 734)
        self.xdo("type", "--delay", 60, text)
        self.xdo("key", "Return")

    def server_loss(self, vell, port):
        """The server stops mid-session: the loss shows, a line typed meanwhile
        stays in the log marked unsent, the button connects again to the
        restarted server and chat works."""
        logins = self.server_log().count("login v1")
        self.stop_server()
        lost = wait_for(lambda: self.output().count("kvrpc: connection lost") >= 2,
                        30)
        check(lost, "the scripts heard of the lost server")
        shown = self.script_value(vell, "LOSTLINES", "game.lines[-1:], pyui.base_get_text(game.widgets['status'].handle)")
        check(shown is not None and "Connection to the server lost" in shown, "the loss is shown: %s" % shown)
        check(shown is not None and "** Connection to the server lost **" in shown, "the chat log tells of the loss")
        hidden = self.script_value(vell, "BUTTONHIDDEN", "pyui.base_is_hide(game.widgets['reconnect'].handle)")
        check(hidden in ("0", "False"), "the reconnect button shows (hidden: %s)" % hidden)
        self.grab("lost")

        self.chat("while down")
        unsent = self.script_value(vell, "UNSENT", "game.lines[-1]")
        check(unsent == repr("(not sent, no server) while down"), "a line typed meanwhile stays, unsent: %s" % unsent)

        check(self.start_server(port) == port, "the server starts again on port %d" % port)
        self.click(570, 734)  # the reconnect button
        again = wait_for(lambda: self.server_log().count("login v1") > logins, 30)
        check(again, "the client logged in again")
        check(wait_for(lambda: self.script_value(vell, "ONLINE%d" % time.time_ns(), "kvrpc.online") == "True", 20),
              "the scripts are online again")
        self.chat("back again")
        said = wait_for(lambda: "chat %s: back again" % NAME in self.server_log(), 30)
        check(said, "chat reaches the restarted server")
        back = wait_for(lambda: (lambda v: v if v and "back again" in v else None)(
            self.script_value(vell, "BACK%d" % time.time_ns(), "game.lines[-1]")), 30)
        check(back == repr("%s: back again" % NAME), "the echo of the restarted server is in the chat log: %s" % back)
        status = self.script_value(vell, "STATUS", "pyui.base_get_text(game.widgets['status'].handle)")
        check(status in ("''", "None"), "the loss line is gone: %s" % status)

    def boss_key(self):
        """Alt+Space hides the game's window, and Alt+Space again, pressed
        while none of its windows is shown, brings it back."""
        def visible():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "VELLWND"], env=self.env,
                                  capture_output=True, text=True).stdout.split()
        self.xdo("key", "alt+space")
        check(wait_for(lambda: not visible(), 20), "Alt+Space hides the game's windows")
        xwindow.focus_pointer_root(self.display)  # the desktop's focus moves on
        self.xdo("key", "alt+space")
        check(wait_for(visible, 20), "Alt+Space again shows the game's window")

    def pack(self, program, sample):
        """The game program and the sample in `sample` packed beside it."""
        a = self.args
        os.makedirs(program, exist_ok=True)
        shutil.copy2(a.vell, os.path.join(program, "vell"))
        subprocess.run([sys.executable, os.path.join(a.source, "tools", "pack", "pack_sample.py"), "--vellpack",
                        a.vellpack, "--out", os.path.join(program, "data"), "--sample", sample],
                       check=True, stdout=subprocess.DEVNULL)

    def start(self, program, output="vell.out", server_up=True):
        """The display, the stand-in server (or only its port, with server_up
        false: the first login then finds nobody there) and `vell -console`
        in `program`; the game's process, or None when its window did not
        appear."""
        xvfb, self.display = start_xvfb(self.screen)
        self.procs.append(xvfb)
        self.env = dict(os.environ, DISPLAY=self.display, **self.extra_env)
        for key in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
            path = os.path.join(self.folder, key.lower())
            os.makedirs(path, mode=0o700)
            self.env[key] = path

        self.log_path = os.path.join(self.folder, "server.log")
        self.port = port = self.start_server(0)
        if not server_up:
            self.stop_server()

        self.env["VELL_SAMPLE_SERVER"] = "127.0.0.1:%d" % port
        self.output_path = os.path.join(self.folder, output)
        with open(self.output_path, "w") as out:
            vell = subprocess.Popen(["./vell", "-console"], cwd=program, env=self.env, stdin=subprocess.PIPE,
                                    stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(vell)
        self.vell = vell
        found = wait_for(self.current_window, 60)
        return vell if check(found is not None, "the game window appears") else None

    def launch(self, sample=None, server_up=True):
        """Packs the sample (or a variant folder of it) into the session's
        "program" folder and starts it there (see start)."""
        self.program = os.path.join(self.folder, "program")
        self.pack(self.program, sample or os.path.join(self.args.source, "sample"))
        return self.start(self.program, server_up=server_up)

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def console(self, line):
        """One line for the debug console on the game's standard input."""
        self.vell.stdin.write(line.encode("utf-8") + b"\n")
        self.vell.stdin.flush()

    def printed(self, pattern):
        """The first match of `pattern` (bytes) in the game's output so far."""
        with open(self.output_path, "rb") as f:
            return re.search(pattern, f.read())

    def ask(self, expression, seconds=20):
        """The value of a Python expression in the game's interpreter, as
        its repr, typed into the debug console; None when no answer came."""
        self.asked = getattr(self, "asked", 0) + 1
        marker = "ANSWER%d" % self.asked
        line = "local\nprint(%r, repr(%s))\n" % (marker, expression)
        self.vell.stdin.write(line.encode("utf-8"))
        self.vell.stdin.flush()

        def answer():
            m = re.search(r"%s (.*)" % marker, self.output())
            return m.group(1) if m else None
        return wait_for(answer, seconds)

    def log_in(self, server_down_first=False):
        """Logs in as NAME from the login screen; the world screen's shot and
        the hero's place there, or None. With server_down_first, the server
        is down at first: the failed login shows, the name box still takes
        keys, and Enter logs in once the server runs."""
        # The login screen: its background and the button, found by colour.
        def login_shown():
            s = self.grab("login")
            return s if s.count(lambda c: near(c, BUTTON), (0, 0, 1024, 768)) > 1000 else None
        login = wait_for(login_shown, 60, 1.0)
        if not check(login is not None, "the login screen shows its button"):
            return None
        check(near(login.at(5, 5), BACKGROUND), "the login background is drawn")

        # The game's arrow at the pointer: its black edge and white inside.
        self.xdo("mousemove", "--window", self.current_window(), 200, 200)

        def cursor_shown():
            s = self.grab("cursor")
            return s if near(s.at(200, 205), (0, 0, 0)) and near(s.at(202, 205), (0xFF, 0xFF, 0xFF)) else None
        check(wait_for(cursor_shown, 20, 0.5) is not None, "the game draws its arrow cursor at the pointer")
        button = login.find(lambda c: near(c, BUTTON))
        name_box = (button[0], button[1] - 36)

        if server_down_first:
            # A login while the server is down: the failure shows, and the name
            # box still takes keys; with the server up, Enter logs in.
            self.console("local")
            self.console("import game, kvrpc, login, pyui")
            self.click(*name_box)
            self.xdo("type", "--delay", 60, NAME[:2])
            time.sleep(0.5)
            self.click(*button)
            failed = wait_for(lambda: self.printed(rb"kvrpc: connection lost"), 30)
            check(failed, "a login with the server down fails")
            hint = self.script_value(self.vell, "HINT", "pyui.base_get_text(login.widgets['hint'].handle)")
            check(hint == repr("No server: Enter tries again"), "the login screen says so: %s" % hint)
            self.grab("no_server")
            self.xdo("type", "--delay", 60, NAME[2:])
            time.sleep(0.5)
            typed = self.script_value(self.vell, "NAMEBOX", "pyui.base_get_text(login.widgets['name'].handle)")
            check(typed == repr(NAME), "the name box still takes keys: %s" % typed)
            check(self.start_server(self.port) == self.port, "the server starts on port %d" % self.port)
            self.xdo("key", "Return")
        else:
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
        check(world is not None, "the world screen shows the map and the hero")
        return world

    def run(self):
        vell = self.launch(server_up=False)
        if vell is None:
            return
        port = self.port
        world = self.log_in(server_down_first=True)
        if world is None:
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
        self.console("print('CHATLINES', repr(game.lines))")

        def chat_lines():
            m = self.printed(rb"CHATLINES (.*)")
            return m.group(1).decode("utf-8", "replace") if m else None
        lines = wait_for(chat_lines, 20)
        check(lines is not None and repr("%s: %s" % (NAME, CHAT)) in lines, "the chat log holds the echoed line")
        self.server_loss(vell, port)
        self.boss_key()
        check(vell.poll() is None, "the game still runs")


def main(session_class=Session):
    parser = argparse.ArgumentParser()
    parser.add_argument("--vell", required=True)
    parser.add_argument("--vellpack", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep", help="folder to keep the session's files in")
    args = parser.parse_args()
    return play(session_class, args, "vell-sample-")


def play(session_class, args, prefix, after=None):
    """Runs one session of `session_class` in args.keep or a fresh folder,
    calls after(folder) once it is closed, prints the tally and keeps the
    folder when something failed. The exit code."""
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        print("Xvfb and xdotool are needed (scripts/setup.sh installs them)")
        return 1
    folder = args.keep or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(folder, exist_ok=True)
    session = session_class(args, folder)
    try:
        session.run()
    except Exception as e:  # a broken session is a failure, never a pass
        check(False, "the session ran: %r" % e)
    finally:
        session.close()
        if after:
            after(folder)
    passed = 0 if failures else 1
    print("%d passed, %d failed" % (passed, 1 - passed))
    if failures:
        print("session files in %s" % folder)
    elif not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
