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
    # Shown while the server is lost: a line above the chat log and a button
    # that connects again.
    widgets["status"] = screen.create(panel, "label", 10, 540, "string='' color='FF8080'", "status")
    widgets["reconnect"] = screen.create(panel, "button", 520, 722, "filename='login_button.zgp' path='ui'",
                                         "reconnect", {screen.CLICK: reconnect})
    widgets["reconnect_text"] = screen.create(panel, "label", 532, 726, "string='Reconnect' color='FFFFFF'",
                                              "reconnect_text")
    pyui.base_zorder(widgets["reconnect_text"].handle, -1)
    show_reconnect(False)
    import kvrpc
    if show_chat not in kvrpc.chat_listeners:
        kvrpc.chat_listeners.append(show_chat)
    if connection_lost not in kvrpc.loss_listeners:
        kvrpc.loss_listeners.append(connection_lost)
    if connected not in kvrpc.login_listeners:
        kvrpc.login_listeners.append(connected)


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
    if not kvrpc.online:
        # Never dropped unseen: the line stays in the log, marked unsent.
        add_line("(not sent, no server) %s" % text)
        if kvrpc.target is not None:
            show_reconnect(True)
        return
    kvrpc.chat(text.encode("utf-8"), (player or "sample").encode("utf-8"))


def show_reconnect(shown):
    pyui.base_hide(widgets["reconnect"].handle, 0 if shown else 1)
    pyui.base_hide(widgets["reconnect_text"].handle, 0 if shown else 1)


def connection_lost(was_online):
    """The server is lost (or connecting again failed): shown above the chat
    log and in it, with the button that connects again."""
    import world
    if not world.hero:
        return  # still on the login screen, which shows it
    text = "Connection to the server lost" if was_online else "The server does not answer"
    pyui.base_set_text(widgets["status"].handle, text + ": click Reconnect", 0)
    add_line("** %s **" % text)
    show_reconnect(True)


def reconnect():
    import kvrpc
    if kvrpc.reconnect():
        pyui.base_set_text(widgets["status"].handle, "Connecting...", 0)
        show_reconnect(False)


def connected():
    """The server took the login (again)."""
    pyui.base_set_text(widgets["status"].handle, "", 0)
    show_reconnect(False)


def add_line(line):
    lines.append(line)
    pyui.rich_label_add_text(widgets["chat"].handle, pyui.escape_typed_text(line) + "#r")


def show_chat(who, text):
    """A chat line from the server (bytes as the codec gives them)."""
    add_line("%s: %s" % (who.decode("utf-8", "replace"), text.decode("utf-8", "replace")))


def process_timer():
    global frames
    frames += 1


def switch_screen():
    log.write("game.switch_screen")


def process_rightclick_ctrl():
    pass


def show_tips(kind, text):
    pass
