# The close request.
import log
import pyapp


def os_game_quit():
    log.write("quit.os_game_quit")
    log.flush_log()
    # The game ends after this frame.
    pyapp.game_quit(1)
