# What the sample's screens share: the script object a widget talks to and
# colours written as 0xRRGGBB.
import pyui


class Control:
    """The owner of one widget: codes from the engine go to the handlers
    given for them (on_message receives every ui code of the widget)."""

    def __init__(self, name, handlers=None):
        self.name = name
        self.handle = 0
        self.handlers = handlers or {}
        self.codes = []

    def on_message(self, code):
        self.codes.append(code)
        handler = self.handlers.get(code)
        if handler:
            handler()


def create(parent, kind, x, y, properties, name, handlers=None):
    """A widget of the type under the parent; its owner, with the handle."""
    owner = Control(name, handlers)
    owner.handle = pyui.create(owner, parent, kind, x, y, properties)
    return owner


# Codes of ui_message the sample reacts to.
CLICK = 3
EDIT_ENTER = 2065
