# The close request.
import log


def os_game_quit():
    log.write("quit.os_game_quit")
    log.flush_log()
