# The game screen: its root panel, the per-frame timer and the chat: typed
# lines go to the server, every line the server sends back lands in the
# chat log, escaped so that typed text cannot start rich-text codes.
import log
import pyui
import screen

game_panel = 0
frames = 0
widgets = {}
player = ""
lines = []


def init_game_panel(panel):
    global game_panel
    game_panel = panel
    build(panel)
    log.write("game.init_game_panel %d" % panel)


def build(panel):
    widgets.clear()
    widgets["chat"] = screen.create(panel, "rich_rect", 10, 560, "width=500 height=156 color='FFFFFF'", "chat")
    widgets["chat_frame"] = screen.create(
        panel, "border", 10, 722, "thick=1 width=500 height=24 box_color='000000' border_color='808080'",
        "chat_frame")
    pyui.base_zorder(widgets["chat_frame"].handle, 1)  # behind the box it frames
    widgets["say"] = screen.create(panel, "edit", 14, 726, "width=492 height=16 color='FFFFFF'", "say",
                                   {screen.EDIT_ENTER: say})
    pyui.exedit_set_max_count(widgets["say"].handle, 80)
    import kvrpc
    if show_chat not in kvrpc.chat_listeners:
        kvrpc.chat_listeners.append(show_chat)


def enter(name):
    """The player entered from the login screen: the chat box takes the keys."""
    global player
    player = name
    pyui.exedit_active(widgets["say"].handle, 1)


def say():
    """Enter in the chat box: the line goes to the server, the box empties."""
    box = widgets["say"].handle
    text = pyui.base_get_text(box) or ""
    pyui.exedit_clear(box)
    if not text:
        return
    import kvrpc
    if kvrpc.entries:
        kvrpc.chat(text.encode("utf-8"), (player or "sample").encode("utf-8"))


def show_chat(who, text):
    """A chat line from the server (bytes as the codec gives them)."""
    line = "%s: %s" % (who.decode("utf-8", "replace"), text.decode("utf-8", "replace"))
    lines.append(line)
    pyui.rich_label_add_text(widgets["chat"].handle, pyui.escape_typed_text(line) + "#r")


def process_timer():
    global frames
    frames += 1


def switch_screen():
    log.write("game.switch_screen")


def process_rightclick_ctrl():
    pass


def show_tips(kind, text):
    pass
