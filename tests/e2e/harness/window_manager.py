"""What a window manager does to a client's window when the user acts on its frame, for the
X sessions of the tests, which run no window manager.

close(): the frame's close button. An ICCCM window manager sends a window that lists
WM_DELETE_WINDOW in its WM_PROTOCOLS a WM_PROTOCOLS client message asking it to close
itself, and leaves the rest to the program. (xdotool's windowclose destroys the window
instead, which no window manager does for the close button.)

stacking_order(): the top-level windows from bottom to top, to tell whether one was raised.
"""

import ctypes
import subprocess

from . import xlib

_CLIENT_MESSAGE = 33
_NO_EVENT_MASK = 0
_CURRENT_TIME = 0


def protocols(environment, window):
    """The atom names in the window's WM_PROTOCOLS."""
    shown = subprocess.run(["xprop", "-id", str(window), "-notype",
                            "-f", "WM_PROTOCOLS", "32a", ",$0+\n", "WM_PROTOCOLS"],
                           env=environment, capture_output=True, text=True, check=True,
                           timeout=30).stdout.strip()
    # "WM_PROTOCOLS,WM_DELETE_WINDOW, WM_TAKE_FOCUS", or "WM_PROTOCOLS:  not found."
    name, comma, names = shown.partition(",")
    return [atom.strip() for atom in names.split(",") if atom.strip()] if comma else []


def close(display, window):
    """Asks the window to close, as a click on its frame's close button does."""
    with xlib.connection(display) as (x11, connection):
        event = xlib.Event()
        message = event.client_message
        message.type = _CLIENT_MESSAGE
        message.window = window
        message.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", False)
        message.format = 32
        message.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", False)
        message.data[1] = _CURRENT_TIME
        if not x11.XSendEvent(connection, window, False, _NO_EVENT_MASK, ctypes.byref(event)):
            raise AssertionError(f"the close request could not be sent to window {window}")
        x11.XSync(connection, False)


def stacking_order(environment):
    """Ids of the root window's children, mapped or not, from the bottom of the stack to
    the top."""
    shown = subprocess.run(["xwininfo", "-root", "-children"], env=environment,
                           capture_output=True, text=True, check=True, timeout=30).stdout
    # xwininfo lists the children from the top of the stack down.
    windows = [int(line.split()[0], 16) for line in shown.splitlines()
               if line.strip().startswith("0x")]
    return list(reversed(windows))
