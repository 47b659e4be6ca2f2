"""The pixels of an X window, read back with XGetImage through ctypes, and a
PNG writer for keeping them (Python 3 standard library and libX11 only)."""
import ctypes
import ctypes.util
import struct
import zlib

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


class WindowGone(RuntimeError):
    """The window went before its pixels were read (the program re-creates
    its window when it gives it a GL surface)."""


# Xlib's default handler ends the process on any protocol error; ours keeps
# the error for the caller instead.
_errors = []
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


@_ERROR_HANDLER
def _keep_error(display, event):
    _errors.append((event.contents.error_code, event.contents.request_code, event.contents.resourceid))
    return 0


_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler(_keep_error)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f_create_image", ctypes.c_void_p),
                ("f_destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2
BAD_WINDOW, BAD_MATCH, BAD_DRAWABLE = 3, 8, 9


class Shot:
    """width x height pixels as (r, g, b)."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def count(self, test, box=None):
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(self.at(x, y)))

    def find(self, test, box=None):
        """Centre (x, y) of the pixels passing test, or None."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        xs = ys = n = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                if test(self.at(x, y)):
                    xs += x
                    ys += y
                    n += 1
        return (xs // n, ys // n) if n else None

    def save_png(self, path):
        rows = b"".join(b"\0" + bytes(self.rgb[3 * y * self.width:3 * (y + 1) * self.width])
                        for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def grab(display_name, window, width, height):
    """The window's client pixels (a 24- or 32-bit TrueColor visual)."""
    dpy = _x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError("cannot open display %s" % display_name)
    try:
        _x11.XSync(dpy, 0)
        del _errors[:]
        ptr = _x11.XGetImage(dpy, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not ptr:
            error = _errors[0] if _errors else None
            if error and error[0] in (BAD_WINDOW, BAD_DRAWABLE, BAD_MATCH):
                raise WindowGone("window 0x%x: X error %d" % (window, error[0]))
            raise RuntimeError("XGetImage failed on window 0x%x (X error %s)" % (window, error))
        img = _XImage.from_address(ptr)
        if img.bits_per_pixel != 32:
            raise RuntimeError("unexpected %d bits per pixel" % img.bits_per_pixel)
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        rgb = bytearray(3 * width * height)
        for y in range(height):
            row = raw[y * img.bytes_per_line:y * img.bytes_per_line + 4 * width]
            out = rgb[3 * y * width:3 * (y + 1) * width]
            out[0::3] = row[2::4]
            out[1::3] = row[1::4]
            out[2::3] = row[0::4]
            rgb[3 * y * width:3 * (y + 1) * width] = out
        img.f_destroy_image(ptr)
        return Shot(width, height, rgb)
    finally:
        _x11.XCloseDisplay(dpy)


_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
POINTER_ROOT = 1
REVERT_TO_POINTER_ROOT = 1


def focus_pointer_root(display_name):
    """Gives the keyboard focus to whatever window is under the pointer, as a
    window manager does when the focused window goes (without one, an
    unmapped focus window leaves the focus nowhere and keys are dropped)."""
    dpy = _x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError("cannot open display %s" % display_name)
    try:
        _x11.XSetInputFocus(dpy, POINTER_ROOT, REVERT_TO_POINTER_ROOT, 0)
        _x11.XSync(dpy, 0)
    finally:
        _x11.XCloseDisplay(dpy)
