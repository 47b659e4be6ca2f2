# The game screen: its root panel and the per-frame timer.
import log

game_panel = 0
frames = 0


def init_game_panel(panel):
    global game_panel
    game_panel = panel
    log.write("game.init_game_panel %d" % panel)


def process_timer():
    global frames
    frames += 1


def switch_screen():
    log.write("game.switch_screen")


def process_rightclick_ctrl():
    pass


def show_tips(kind, text):
    pass
