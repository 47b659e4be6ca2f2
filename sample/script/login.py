# The login screen: a background, a title, the player's name in an edit
# box and a button that enters the game. Built on the login root panel.
import log
import pyapp
import pyui
import screen

login_panel = 0
first_start = None
widgets = {}
player_name = ""


def server_from_environment():
    """("127.0.0.1", port) from VELL_SAMPLE_SERVER="127.0.0.1:PORT", else None."""
    try:
        import posix
    except ImportError:
        return None
    text = posix.environ.get(b"VELL_SAMPLE_SERVER", b"").decode("ascii", "replace")
    host, _, port = text.rpartition(":")
    return (host, int(port)) if host and port.isdigit() else None


# Where entering logs in: ("127.0.0.1", port); also settable from the console.
server = server_from_environment()

BACKGROUND = 0x203040
FORM_X, FORM_Y = 380, 300


def init_login_panel(panel, first):
    global login_panel, first_start
    login_panel = panel
    first_start = first
    build(panel)
    log.write("login.init_login_panel %d first %d" % (panel, first))


def build(panel):
    widgets.clear()
    widgets["background"] = screen.create(panel, "box", 0, 0, "width=1024 height=768 color='203040'",
                                          "background")
    # Children are kept front to back by z-order: the background goes last.
    pyui.base_zorder(widgets["background"].handle, 1000)
    form = screen.create(panel, "panel", FORM_X, FORM_Y, "name='login_form'", "form")
    widgets["form"] = form
    f = form.handle
    widgets["title"] = screen.create(f, "label", 60, 0, "string='Vellmar' color='FFE080'", "title")
    widgets["name_label"] = screen.create(f, "label", 0, 34, "string='Name' color='FFFFFF'", "name_label")
    widgets["name_frame"] = screen.create(
        f, "border", 58, 30, "thick=1 width=204 height=24 box_color='101820' border_color='C0C0C0'", "name_frame")
    pyui.base_zorder(widgets["name_frame"].handle, 1)  # behind the box it frames
    widgets["name"] = screen.create(f, "edit", 62, 34, "width=196 height=16 color='FFFFFF'", "name",
                                    {screen.EDIT_ENTER: enter})
    widgets["button"] = screen.create(f, "button", 110, 66, "filename='login_button.zgp' path='ui'", "button",
                                      {screen.CLICK: enter})
    # The button's word, in front of its picture.
    widgets["button_text"] = screen.create(f, "label", 142, 70, "string='Enter' color='FFFFFF'", "button_text")
    pyui.base_zorder(widgets["button_text"].handle, -1)
    widgets["hint"] = screen.create(f, "label", 60, 100, "string='' color='FF8080'", "hint")
    widgets["update_note"] = screen.create(f, "label", 0, 130, "string='' color='C0E0C0'", "update_note")
    pyui.base_set_text(widgets["update_note"].handle, update_note(), 0)
    name = widgets["name"].handle
    pyui.exedit_set_max_count(name, 16)
    pyui.exedit_active(name, 1)


def update_note():
    """The line of the module the update server adds, or empty before the update."""
    import pyapp
    if not pyapp.find_file("update_note.pyc", "script"):
        return ""  # asked first: a missing module would be a load error
    import update_note
    return getattr(update_note, "NOTE", "")


def enter():
    """The button or Enter in the name box: the typed name enters the game."""
    global player_name
    name = pyui.base_get_text(widgets["name"].handle) or ""
    name = name.strip()
    if not name:
        pyui.base_set_text(widgets["hint"].handle, "Type a name first", 0)
        return
    player_name = name
    pyui.base_set_text(widgets["hint"].handle, "", 0)
    pyui.exedit_active(widgets["name"].handle, 0)
    log.write("login.enter %s" % name)
    import game
    game.enter(name)
    if server:
        import kvrpc
        import world
        if world.enter not in kvrpc.login_listeners:
            kvrpc.login_listeners.append(world.enter)
        if connection_lost not in kvrpc.loss_listeners:
            kvrpc.loss_listeners.append(connection_lost)
        pyui.base_set_text(widgets["hint"].handle, "Connecting...", 0)
        kvrpc.connect(server[0], server[1])


def connection_lost(was_online):
    """The login did not reach the server: say so, and the name box takes
    keys again so Enter or the button tries once more."""
    import world
    if world.hero:
        return  # in the world: the game screen shows the loss
    pyui.base_set_text(widgets["hint"].handle, "No server: Enter tries again", 0)
    pyui.exedit_active(widgets["name"].handle, 1)


def aftercreated(panel):
    # The game's own mouse pointer over the window.
    pyapp.set_cursor("guisource/cursor/c_normal.zgp")
    log.write("login.aftercreated")
