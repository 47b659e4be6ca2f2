# The scripts' own log: lines go to the console and to "log/script.log".
import sys

_lines = []


def write(text):
    line = str(text)
    print(line)
    _lines.append(line)
    if len(_lines) >= 32:
        flush_log()


def flush_log():
    if not _lines:
        return
    try:
        with open("log/script.log", "a", encoding="utf-8") as f:
            for line in _lines:
                f.write(line + "\n")
    except OSError:
        pass
    del _lines[:]
    sys.stdout.flush()
