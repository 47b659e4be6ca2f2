# The login screen: its root panel.
import log

login_panel = 0
first_start = None


def init_login_panel(panel, first):
    global login_panel, first_start
    login_panel = panel
    first_start = first
    log.write("login.init_login_panel %d first %d" % (panel, first))


def aftercreated(panel):
    log.write("login.aftercreated")
