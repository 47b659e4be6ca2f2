# Hot keys, one call per queued key.
pressed = []


def process_hotkey(index):
    pressed.append(index)
