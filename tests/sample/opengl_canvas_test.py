#!/usr/bin/python3
"""The OpenGL canvas in the running game, beside the software canvas.

    opengl_canvas_test.py --vell BIN --vellpack BIN --source DIR [--keep DIR]

Four games on the packed sample, each under its own Xvfb and stand-in server,
logged in by real input as sample_session_test.py does:

- the plain sample starts on the software canvas; its world screen is the
  reference. The scripts then ask pywin32.check_opengl() and switch with
  pywin32.switch_opengl(1); the world screen must look as the reference did
  and keep drawing (text typed into the chat box shows). The same after
  pywin32.switch_screen(1, 1), which makes the canvas anew at its size, and
  after switch_opengl(0) then switch_opengl(1).
- a sample whose init.init_system gives its base data with the micro-client
  text on starts on the OpenGL canvas (pyos.is_opengl() is 1 once the window
  exists, the renderer made its device); its world screen must look as the
  software one.
- the same micro-client sample on a driver below OpenGL 2.0 (Mesa told to
  answer 1.4) stays on the software canvas, check_opengl() answers 0 and
  switch_opengl(1) is refused; the window keeps drawing.
- a micro client on a 1366 x 768 display (pyapp.set_screensize) has the
  renderer scale its 1280 x 719 canvas over the whole window.

The first two games end with a soft restart, which makes the canvas from the game's
choice again: the software one after the script-only switch, the OpenGL one
for the micro client.

"Look as" is equality in RGB565 but for what the OpenGL canvas draws
otherwise by design (ALLOWED below).
"""
import os
import shutil
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sample_session_test as base  # noqa: E402
from sample_session_test import check, wait_for  # noqa: E402

W, H = 1024, 768
CHAT_BOX = (260, 734)        # the chat input line of the world screen
CHAT_INPUT = (10, 720, 510, 748)
BUTTON_OVER = (0x68, 0x90, 0xC8)  # the login button under the pointer

# What the OpenGL canvas draws otherwise than the software one, by design,
# and how much of it a world screen may show:
# - blended pixels (the antialiased edges of glyphs, the caret drawn with an
#   opacity): the software blitters blend the 565 values in their own steps,
#   the renderer blends the 8-bit widened colours on the GPU, so a blended
#   pixel may come out a few levels apart (the software blend takes the
#   coverage in 32 steps, one step of which moves a 6-bit channel by up to
#   two levels, and each side rounds its own way): up to 3 levels of 565
#   (per channel, in 5- or 6-bit units) on up to 1500 pixels (a world screen
#   with a short line in the chat box shows about 200 of them);
# - boxes of style 5 (greyed in software, a 96-alpha box in OpenGL), sprites
#   of style 8 (half-bright in software, alpha 96 in OpenGL) and slanted lines
#   (their box filled in OpenGL): the sample's world screen draws none of
#   them, so none may differ;
# - 565 widening (SDL's table for the software present, bit replication in
#   Mesa): gone once both shots are cut back to 565.
ALLOWED_LEVELS = 3
ALLOWED_PIXELS = 1500


def rgb565(c):
    return (c[0] >> 3, c[1] >> 2, c[2] >> 3)


def lit(c):
    return min(c) >= 40


def caret_columns(shot):
    """Columns of the chat input line that hold the blinking caret: a bar of
    lit pixels as high as the line's text (the font's bar glyph, whose
    antialiased columns may be dim). Its blink is not the canvas's doing, so a
    comparison skips where one shot shows it and the other not."""
    x0, y0, x1, y1 = CHAT_INPUT
    return {x for x in range(x0, x1) if sum(1 for y in range(y0, y1) if lit(shot.at(x, y))) >= 13}


def differences(a, b, box=(0, 0, W, H)):
    """(pixels that differ in 565, the largest difference in 565 levels)."""
    x0, y0, x1, y1 = box
    # The bar and its antialiased edge on either side.
    carets = {x + d for x in caret_columns(a) ^ caret_columns(b) for d in (-1, 0, 1)}
    count = worst = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            p, q = rgb565(a.at(x, y)), rgb565(b.at(x, y))
            if p != q and x in carets and CHAT_INPUT[1] <= y < CHAT_INPUT[3]:
                continue
            if p != q:
                count += 1
                worst = max(worst, max(abs(u - v) for u, v in zip(p, q)))
    return count, worst


def looks_as(game, name, reference, what):
    count, worst = differences(game.grab(name), reference)
    return check(count <= ALLOWED_PIXELS and worst <= ALLOWED_LEVELS,
                 "%s looks as the software canvas (%d pixels differ, by up to %d levels)" % (what, count, worst))


def changed(a, b, box):
    return differences(a, b, box)[0] > 20


class Game(base.Session):
    """One game of the packed sample, with its console."""

    def enter_world(self):
        """Logged in, with the console in local mode and the OS modules imported."""
        if self.log_in() is None:
            return False
        self.console("local")
        self.console("import pyos, pywin32")
        return True

    def ask(self, expression, tag):
        """The value the scripts print for `expression` on the console."""
        self.console("print('%s', repr(%s))" % (tag, expression))
        m = wait_for(lambda: self.printed(rb"%s (.*)" % tag.encode()), 20)
        return m.group(1).decode("utf-8", "replace").strip() if m else None

    def settled(self, name, previous=None):
        """A shot of the window once two in a row agree (a switch or a typed
        key has been drawn); with `previous`, only once it differs from it
        in the chat input line."""
        last = [None]

        def steady():
            s = self.grab(name)
            ok = last[0] is not None and differences(s, last[0])[0] == 0
            if ok and previous is not None and not changed(s, previous, CHAT_INPUT):
                ok = False
            last[0] = s
            return s if ok else None
        return wait_for(steady, 20, 0.5)


    def restart(self, tag):
        """The soft restart the scripts ask for: the canvas kind it comes back
        with (pyos.is_opengl), once the login screen shows again."""
        self.console("import pyapp; pyapp.game_restart(1)")

        def login_again():
            s = self.grab("restarted")
            # The button in its normal state, or lit with the pointer over it.
            return s if s.count(lambda c: base.near(c, base.BUTTON) or base.near(c, BUTTON_OVER),
                                (0, 0, W, H)) > 1000 else None
        check(wait_for(login_again, 60, 1.0) is not None, "the login screen shows after the soft restart")
        self.console("import pyos, pywin32")
        return self.ask("pyos.is_opengl()", tag)


class OpenGlCanvasTest(base.Session):
    def game(self, name, sample, env=None, screen=None, size=None):
        game = Game(self.args, os.path.join(self.folder, name))
        game.extra_env = env or {}
        game.screen = screen or game.screen
        game.size = size or game.size
        os.makedirs(game.folder)
        self.games.append(game)
        program = os.path.join(game.folder, "program")
        game.pack(program, sample)
        return game if game.start(program) is not None else None

    def close(self):
        for g in getattr(self, "games", []):
            g.close()

    def run(self):
        self.games = []
        if not self.script_switch():
            return
        sample = self.micro_client_sample()
        self.micro_client_start(sample)
        self.without_opengl_20(sample)
        self.display_size()

    def script_switch(self):
        game = self.game("switch", os.path.join(self.args.source, "sample"))
        if game is None:
            return False
        if not game.enter_world():
            return False
        check(game.ask("pyos.is_opengl()", "GL0") == "0", "the plain sample starts on the software canvas")
        self.reference = game.settled("software")
        if not check(self.reference is not None, "the software world screen settles"):
            return False

        check(game.ask("pywin32.check_opengl()", "CHECK") == "1", "check_opengl finds OpenGL 2.0 (Mesa)")
        check(game.ask("pywin32.switch_opengl(1)", "ON1") == "1", "switch_opengl(1) answers 1")
        check(game.ask("pyos.is_opengl()", "GL1") == "1", "the scripts see the OpenGL canvas")
        gl = game.settled("opengl")
        if not check(gl is not None, "the OpenGL world screen settles"):
            return False
        looks_as(game, "opengl", self.reference, "the world screen after switch_opengl(1)")

        # The window keeps drawing: text typed into the chat box shows.
        game.click(*CHAT_BOX)
        game.xdo("type", "--delay", 60, "abc")
        typed = game.settled("opengl_typed", gl)
        if not check(typed is not None, "typed text shows on the OpenGL canvas"):
            return False

        # The canvas made anew at its size stays the OpenGL one.
        game.console("pywin32.switch_screen(1, 1)")
        check(game.ask("pyos.is_opengl()", "GL2") == "1", "switch_screen keeps the OpenGL canvas")
        resized = game.settled("opengl_resized")

        # Back to software: the same picture, drawn by the software canvas.
        check(game.ask("pywin32.switch_opengl(0)", "OFF") == "0", "switch_opengl(0) answers 0")
        soft = game.settled("software_typed")
        if not check(soft is not None, "the software world screen settles again"):
            return False
        if resized is not None:
            looks_as(game, "software_typed", resized, "the world screen after switch_screen")
        game.xdo("type", "--delay", 60, "de")
        soft_typed = game.settled("software_typed2", soft)
        if not check(soft_typed is not None, "typed text shows on the software canvas again"):
            return False

        check(game.ask("pywin32.switch_opengl(1)", "ON2") == "1", "switch_opengl(1) again answers 1")
        again = game.settled("opengl_again")
        if check(again is not None, "the OpenGL world screen settles again"):
            looks_as(game, "opengl_again", soft_typed, "the world screen after switch_opengl(0) then (1)")
            game.xdo("type", "--delay", 60, "fgh")
            check(game.settled("opengl_typed2", again) is not None, "typed text shows after switching back")
        # The script-only switch ends with a soft restart: back to the
        # game's choice, the software canvas.
        check(game.restart("GLR") == "0", "the soft restart goes back to the software canvas")
        check(game.vell.poll() is None, "the game still runs")
        game.close()
        return True

    def micro_client_sample(self, name="micro_sample", first=""):
        """The sample with a start script that gives the base data of a micro
        client: no downloads, the micro-client text on; `first` runs before."""
        sample = os.path.join(self.folder, name)
        shutil.copytree(os.path.join(self.args.source, "sample"), sample)
        init = os.path.join(sample, "script", "init.py")
        with open(init, encoding="utf-8") as f:
            source = f.read()
        source = source.replace("    started = True\n",
                                first + "    pyapp.set_base_data('', '', '0', '1', '0')\n"
                                "    pydebug.output('init.init_system opengl %d\\n' % pyos.is_opengl())\n"
                                "    started = True\n")
        source = source.replace("import pyapp\n", "import pyapp\nimport pyos\n")
        with open(init, "w", encoding="utf-8") as f:
            f.write(source)
        return sample

    def micro_client_start(self, sample):
        game = self.game("micro", sample)
        if game is None:
            return
        check(wait_for(lambda: game.printed(rb"init.init_system opengl 1"), 20) is not None,
              "the micro-client choice is the OpenGL canvas inside init_system")
        if not game.enter_world():
            return
        check(game.ask("pyos.is_opengl()", "GLM") == "1", "the game runs on the OpenGL canvas")
        check(game.printed(rb"_create_render ok") is not None, "the renderer made its device on the window")
        shot = game.settled("micro")
        if check(shot is not None, "the micro client's world screen settles"):
            looks_as(game, "micro", self.reference, "the micro client's world screen")
        # The micro client's choice stays through a soft restart.
        check(game.restart("GLMR") == "1", "the soft restart keeps the OpenGL canvas")
        check(game.vell.poll() is None, "the game still runs")

    def without_opengl_20(self, sample):
        """A driver below OpenGL 2.0 (Mesa told to answer 1.4): the micro
        client starts on the software canvas, and the script switch is
        refused; the window keeps drawing."""
        game = self.game("gl14", sample, {"MESA_GL_VERSION_OVERRIDE": "1.4"})
        if game is None:
            return
        if not game.enter_world():
            return
        check(game.ask("pyos.is_opengl()", "GLX") == "0", "without OpenGL 2.0 the game runs on the software canvas")
        check(game.ask("pywin32.check_opengl()", "CHECKX") == "0", "check_opengl answers 0 below OpenGL 2.0")
        check(game.ask("pywin32.switch_opengl(1)", "ONX") == "0", "switch_opengl(1) is refused")
        check(game.printed(rb"switch_opengl 1 refused") is not None, "the refusal is traced")
        shot = game.settled("gl14")
        if check(shot is not None, "the software world screen settles"):
            looks_as(game, "gl14", self.reference, "the world screen below OpenGL 2.0")
            game.click(*CHAT_BOX)
            game.xdo("type", "--delay", 60, "abc")
            check(game.settled("gl14_typed", shot) is not None, "typed text shows")
        check(game.vell.poll() is None, "the game still runs")


    def display_size(self):
        """A micro client shown on a 1366 x 768 display: its canvas of
        1280 x 719 is scaled over the whole window, not drawn at its own
        size in the bottom-left corner."""
        sample = self.micro_client_sample("display_sample", "    pyapp.set_screensize(1366, 768)\n")
        game = self.game("display", sample, screen="1600x1200x24", size=(1366, 768))
        if game is None:
            return
        # The sample's login background is 1024 x 768 canvas pixels from the
        # top-left: scaled by 1366 / 1280, it ends at column 1093 and spans
        # the window's height. Drawn at its own size it would end at column
        # 1024 and leave the top 49 rows black.
        inside = ((3, 3), (1089, 3), (1089, 764), (3, 764))

        def filled():
            s = game.grab("display")
            return s if all(base.near(s.at(x, y), base.BACKGROUND) for x, y in inside) else None
        shot = wait_for(filled, 60, 1.0)
        if not check(shot is not None, "the login screen is scaled over the 1366 x 768 window"):
            return
        check(shot.at(1097, 384) == (0, 0, 0), "nothing is drawn right of the scaled login screen")
        check(shot.count(lambda c: base.near(c, base.BUTTON) or base.near(c, BUTTON_OVER)) > 1000,
              "the login button is drawn")
        game.console("local")
        game.console("import pyos")
        check(game.ask("pyos.is_opengl()", "GLD") == "1", "on the OpenGL canvas")
        check(game.printed(rb"on_viewport 1366 768") is not None, "the renderer's viewport is the window")


if __name__ == "__main__":
    sys.exit(base.main(OpenGlCanvasTest))
