# The start module of the packed game: frozen into the program's script pack
# beside imputil and struct. It makes the rest of the scripts importable from
# the pack "script".
import imputil

imputil.install()
