# Start of the scripts: the engine calls init_system once the modules are in.
import struct
import pyapp
import pydebug
import log

started = False


def init_system():
    global started
    mode = "pack" if pyapp.is_pack() else "folder"
    log.write("init.init_system: scripts from the %s" % mode)
    # The frozen struct module at work.
    header = struct.pack("<4sHH", b"VELL", 1, 0)
    log.write("init.init_system: header %s" % header.hex())
    # Alt+Space hides the game's windows and shows them again.
    pyapp.enable_bosskey(1)
    pydebug.output("init.init_system done\n")
    log.flush_log()
    started = True
