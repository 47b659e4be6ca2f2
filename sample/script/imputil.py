# The game's importer: modules of the pack "script" are marshalled code
# objects stored as "<name>.pyc"; they are read through the engine's pack
# library (pyapp.get_file) and run as ordinary modules.
import sys
import marshal
import pyapp
import _frozen_importlib as _bootstrap

PACK = "script"


class PackLoader:
    def __init__(self, code):
        self.code = code

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        exec(self.code, module.__dict__)


class PackFinder:
    def find_spec(self, name, path=None, target=None):
        if "." in name:
            return None
        data = pyapp.get_file(name + ".pyc", PACK)
        if data is None:
            return None
        spec = _bootstrap.ModuleSpec(name, PackLoader(marshal.loads(data)), origin="pack:" + name)
        return spec


_finder = None


def install():
    global _finder
    if _finder is None:
        _finder = PackFinder()
        # After the standard library and the folder "script" on the search path.
        sys.meta_path.append(_finder)
    return _finder
