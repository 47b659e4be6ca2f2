# The script debugger behind the debug console: "remote" and "local" switch
# its mode, "debug <command>" passes a command, other lines come here in the
# remote mode ("fail ..." raises, to show the error report).
import pydebug


class _Debugger:
    def __init__(self):
        self.mode = ""
        self.commands = []

    def setmode(self, mode):
        self.mode = mode
        pydebug.output("debugger mode %s\n" % mode)

    def extonecmd(self, command):
        self.commands.append(command)
        pydebug.output("debugger command %s\n" % command)

    def remotecmd(self, line):
        self.commands.append(line)
        if line.startswith("fail"):
            raise RuntimeError("typed in the console: %s" % line)
        pydebug.output("remote %s\n" % line.strip())


Debugger = _Debugger()
