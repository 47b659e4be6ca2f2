#!/usr/bin/python3
"""The sample game started as a micro client, under a private Xvfb.

    micro_session_test.py --vell BIN --vellpack BIN --source DIR [--keep DIR]

A copy of the sample whose init.init_system gives the base data with the
on-demand downloads, the micro-client mode and its second flag on
(pyapp.set_base_data("sample", "micro", "1", "1", "1")), packed and played
like the sample session (sample_session_test.py, whose support it reuses),
with a local HTTP server as the download server. Each micro-client
behaviour is seen once, through the program's own input and the debug
console:
- a button takes a click on a transparent pixel of its picture (its box is
  hit-tested, not its pixels);
- a rich label's emote 201 is asked of the download server from
  "guisource/mobile/emote/", emote 12 from the label's own folder;
- the login form lifted for the name box when the player presses it (not
  when the box was only created), and put back by Enter;
- a character preview whose sprite arrives from the download server shows
  it in its own direction once it lands;
- a warrior's guard and miss play "stand.zgp" and its rush "walk.zgp" (no
  "guard.zgp" or "rush.zgp" is fetched), while its attack fetches
  "attack.zgp";
- a warrior whose weapon sprite has another frame count is not reported in
  the quiet resource mode, and is once the base data turns it off.
"""
import functools
import http.server
import os
import re
import shutil
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import sample_session_test as base  # noqa: E402
from sample_session_test import check, wait_for  # noqa: E402

HERO_W, HERO_H = 24, 48
# The preview's figure, only on the download server, in one colour.
PREVIEW_FIGURE = 2
PREVIEW_COLOUR = (0x10, 0xF0, 0x80)
MISMATCH = "不一致"
ZGP_INFO = (("shape/char/%04d/stand.zgp" % PREVIEW_FIGURE, 8, 1),
            ("guisource/mobile/emote/201.zgp", 1, 1),
            ("guisource/emote/201.zgp", 1, 1),
            ("guisource/emote/012.zgp", 1, 1),
            ("shape/char/0001/guard.zgp", 8, 1),
            ("shape/char/0001/attack.zgp", 8, 1),
            ("shape/char/0001/rush.zgp", 8, 1),
            ("shape/char/0001/01/stand.zgp", 8, 2))


def pack_tools(source):
    sys.path.insert(0, os.path.join(source, "tools", "pack"))
    import pack_sample
    return pack_sample


def make_sprite(zgpmake, writer, folder, member, directions, frames, colour_of):
    """A zgp of `directions` x `frames` frames of the hero's outline at
    folder/member; colour_of(direction, frame) gives the body colour."""
    target = os.path.join(folder, member)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    pictures = []
    for d in range(directions):
        for f in range(frames):
            body = colour_of(d, f) + (255,)

            def pixel(x, y, body=body):
                return body if 4 <= x < 20 and y >= 14 else (0, 0, 0, 0)
            png = "%s.%d.%d.png" % (target, d, f)
            writer.write_png(png, HERO_W, HERO_H, pixel)
            pictures.append(png)
    base.subprocess.run([zgpmake, "gz", target, str(directions), str(frames), str(HERO_W // 2), str(HERO_H - 2)]
                        + pictures, check=True)
    for png in pictures:
        os.remove(png)


class DownloadServer:
    """Serves a folder over HTTP on 127.0.0.1 and keeps the paths asked for."""

    def __init__(self, folder):
        self.asked = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                server.asked.append(self.path.lstrip("/"))
                super().do_GET()

            def log_message(self, *args):
                pass
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class MicroSession(base.Session):
    def close(self):
        if getattr(self, "downloads", None):
            self.downloads.close()
        super().close()

    def do(self, statement, seconds=20):
        """Runs one line in the game's interpreter; True once it has run."""
        assert len(statement.encode("utf-8")) < 250, "longer than a console line"
        self.vell.stdin.write(("local\n%s\n" % statement).encode("utf-8"))
        self.vell.stdin.flush()
        return self.ask("'done'", seconds) == "'done'"

    def coord(self, handle):
        text = self.ask("pyui.base_abs_coord(%s)" % handle)
        m = re.match(r"\((-?\d+), (-?\d+)\)", text or "")
        return (int(m.group(1)), int(m.group(2))) if m else None

    def fetched(self, path):
        return path in self.downloads.asked

    def run(self):
        a = self.args
        pack = pack_tools(a.source)
        zgpmake = os.path.join(os.path.dirname(os.path.abspath(a.vellpack)), "zgpmake")

        # The download server's files: the preview's figure, eight colours.
        served = os.path.join(self.folder, "served")
        make_sprite(zgpmake, pack, served, "shape/char/%04d/stand.zgp" % PREVIEW_FIGURE, 8, 1,
                    lambda d, f: PREVIEW_COLOUR)
        make_sprite(zgpmake, pack, served, "shape/char/0001/01/stand.zgp", 8, 2, lambda d, f: (0x40, 0x40, 0x40))
        self.downloads = DownloadServer(served)

        # The sample as a micro client.
        sample = os.path.join(self.folder, "sample")
        shutil.copytree(os.path.join(a.source, "sample"), sample)
        init = os.path.join(sample, "script", "init.py")
        with open(init, encoding="utf-8") as f:
            text = f.read()
        start = "def init_system():\n    global started\n"
        assert start in text, "the sample's init_system changed"
        text = text.replace(start, start + "    pyapp.download_set_url('127.0.0.1:%d/')\n"
                            "    pyapp.set_base_data('sample', 'micro', '1', '1', '1')\n" % self.downloads.port)
        with open(init, "w", encoding="utf-8") as f:
            f.write(text)

        # The micro client's size table: what it may fetch, with the size
        # of the placeholder shown until then. The weapon of figure 1 has
        # two frames a direction where the body has one.
        program = os.path.join(self.folder, "program")
        os.makedirs(os.path.join(program, "init"))
        palettes = os.path.join(program, "shape", "char", "%04d" % PREVIEW_FIGURE)
        os.makedirs(palettes)
        base.subprocess.run([zgpmake, "pp", os.path.join(palettes, "pal.pp"), "120", "0"], check=True)
        with open(os.path.join(program, "init", "zgp_info.ini"), "w") as f:
            for path, directions, frames in ZGP_INFO:
                f.write("%s %d %d %d %d %d %d\n" % (path, directions, frames, HERO_W, HERO_H, HERO_W // 2,
                                                   HERO_H - 2))

        if self.launch(sample) is None:
            return
        check(wait_for(lambda: re.search(r"py_set_base_data \S+ \S+ 1 1 1", self.output()), 30),
              "the scripts gave the base data with the micro client on")
        check(self.do("import pyui, pyapp, pyworld, screen, login"), "the debug console runs lines")
        if not check(wait_for(lambda: self.ask("login.widgets.get('button') is not None") == "True", 60),
                     "the login screen is built"):
            return
        panel = "login.login_panel"
        form = "login.widgets['form'].handle"
        name = "login.widgets['name'].handle"

        # A button over the hero's picture: its left four columns are
        # transparent, and a micro client's button takes a click there.
        self.do("probe = screen.create(%s, 'button', 700, 100, \"filename='stand.zgp' path='shape/char/0001'\", "
                "'probe')" % panel)
        at = self.coord("probe.handle")
        size = self.ask("pyui.base_get_size(probe.handle)")
        check(size == "(%d, %d)" % (HERO_W, HERO_H), "the probe button has the picture's size: %s" % size)
        if check(at is not None, "the probe button is placed"):
            # The picture hangs from its key point.
            left, top = at[0] - HERO_W // 2, at[1] - (HERO_H - 2)
            self.click(left + HERO_W + 20, top + 30)
            check(self.ask("3 in probe.codes") == "False", "a click beside the button does not reach it")
            self.click(left + 1, top + 30)
            check(wait_for(lambda: self.ask("3 in probe.codes") == "True", 10),
                  "a click on a transparent pixel inside the button's box clicks it")

        # Emotes: 201 from the mobile folder, 12 from the label's own.
        self.do("emotes = screen.create(%s, 'rich_label', 700, 200, 'width=200', 'emotes'); "
                "pyui.rich_label_set_icon_path(emotes.handle, 'guisource/emote/'); "
                "pyui.rich_label_add_text(emotes.handle, 'a#201b#12c')" % panel)
        check(wait_for(lambda: self.fetched("guisource/mobile/emote/201.zgp"), 20),
              "emote 201 is fetched as guisource/mobile/emote/201.zgp")
        check(wait_for(lambda: self.fetched("guisource/emote/012.zgp"), 20),
              "emote 12 is fetched from the label's own folder")
        check(not self.fetched("guisource/emote/201.zgp"), "emote 201 is not asked of the label's folder")

        # A character preview of a figure only the download server has,
        # whose palette project (a loose file beside the packs) turns its
        # colours: the palette can only be made once the sprite is there, so
        # the preview shows the turned colours only when the sprite's arrival
        # refreshes it.
        self.do("v = screen.create(%s, 'character', 850, 160, \"action='stand.zgp' shape=%d direction=0 weapon=0\", "
                "'v')" % (panel, PREVIEW_FIGURE))
        check(wait_for(lambda: self.fetched("shape/char/%04d/stand.zgp" % PREVIEW_FIGURE), 20),
              "the preview's sprite is fetched")
        landed = os.path.join(program, "shape", "char", "%04d" % PREVIEW_FIGURE, "stand.zgp")
        check(wait_for(lambda: os.path.exists(landed), 20), "the preview's sprite lands in the program folder")
        area = (780, 60, 1000, 260)

        def preview_shown():
            s = self.grab("preview")
            own = s.count(lambda c: base.near(c, PREVIEW_COLOUR, 8), area)
            turned = s.count(lambda c: not base.near(c, PREVIEW_COLOUR, 8) and not base.near(c, base.BACKGROUND),
                             area)
            return (own, turned) if own == 0 and turned > 300 else None
        check(wait_for(preview_shown, 20, 1.0) is not None,
              "the preview shows the landed sprite in its project's colours")

        # The edit box's panel: set up to be lifted; the box was created
        # (and made active) by the login screen, which does not lift it.
        self.do("pyui.exedit_adjust_panel(%s, %s, 0.5, 10)" % (name, form))
        form_at = self.coord(form)
        time.sleep(0.5)
        check(self.coord(form) == form_at == (380, 300), "a box merely created leaves its panel: %s" % (form_at,))
        box_at = self.coord(name)
        box_h = self.ask("pyui.base_get_size(%s)[1]" % name)
        if check(box_at is not None and box_h and box_h.isdigit(), "the name box is placed"):
            self.click(box_at[0] + 20, box_at[1] + 4)
            lift = int(0.5 * 768 - int(box_h) - 10)
            check(wait_for(lambda: self.coord(name) == (box_at[0], lift), 10),
                  "pressing the box lifts its panel so that the box's top is at %d: %s" % (lift, self.coord(name)))
            self.xdo("type", "--delay", 60, base.NAME)
            time.sleep(0.5)
            check(self.coord(name) == (box_at[0], lift), "the panel stays lifted while typing")
            self.xdo("key", "Return")
            check(wait_for(lambda: self.coord(form) == (380, 300), 10), "Enter puts the panel back")

        # Enter also logged in: the world.
        check(wait_for(lambda: "login v1" in self.server_log(), 30), "the server logged the login in")
        if not check(wait_for(lambda: self.ask("__import__('world').hero != 0") == "True", 30),
                     "the hero is in the world"):
            return

        # A warrior: guard with the second flag plays the stand action.
        self.do("w = pyworld.create_stuff('wwarrior', 'ID=77 X=500 Y=400 shape=1 direction=2 shadow=0', None)[1]")
        self.do("pyworld.do_command(w, 'guard', '')")
        self.do("pyworld.do_command(w, 'miss', 'offsetx=1 offsety=0 max_cnt=2 stay_cnt=2')")
        self.do("pyworld.do_command(w, 'rush', 'endx=540 endy=400 speed=8')")
        self.do("pyworld.do_command(w, 'attack', 'raiseframe=0 keyframe=0')")
        check(wait_for(lambda: self.fetched("shape/char/0001/attack.zgp"), 20),
              "the warrior's attack is fetched (the control: missing actions are fetched)")
        check(not self.fetched("shape/char/0001/guard.zgp"), "the warrior's guard and miss play stand.zgp")
        check(not self.fetched("shape/char/0001/rush.zgp"), "the warrior's rush plays walk.zgp")

        # The quiet resource mode: a weapon with another frame count than
        # the body (fetched by the first armed warrior) is not reported while
        # the third text is on; it is once the text is "0".
        weapon = "shape/char/0001/01/stand.zgp"
        self.do("pyworld.create_stuff('wwarrior', 'ID=78 X=560 Y=400 shape=1 weapon=1 direction=2 shadow=0', None)")
        check(wait_for(lambda: "download_notzip end: %s rt 1" % weapon in self.output(), 20),
              "the weapon's sprite lands")
        self.ask("'a frame later'")  # the game took the landed file in
        self.do("pyworld.create_stuff('wwarrior', 'ID=79 X=600 Y=400 shape=1 weapon=1 direction=3 shadow=0', None)")
        check(self.ask("pyworld.get_attr(79, 'get_pos', '')") == "(600, 400)", "a second armed warrior is made")
        check(MISMATCH not in self.output(), "the quiet resource mode keeps the weapon's frame count quiet")
        self.do("pyapp.set_base_data('sample', 'micro', '0', '1', '1')")
        self.do("pyworld.create_stuff('wwarrior', 'ID=80 X=640 Y=400 shape=1 weapon=1 direction=4 shadow=0', None)")
        check(wait_for(lambda: MISMATCH in self.output(), 20),
              "without the quiet mode the frame counts are reported")
        check(self.vell.poll() is None, "the game still runs")


if __name__ == "__main__":
    sys.exit(base.main(MicroSession))
