"""A Wayland-only session for one test: weston on its headless backend instead of an X
server, the same session bus and services, and no DISPLAY at all.

weston draws nothing (the headless backend keeps its output in memory) but is a complete
compositor with the desktop shell, so a client's windows are mapped, focused and closed as
on a Wayland desktop. The session has no X server to fall back on: a program that needs one
fails here. Windows cannot be found or typed into from outside a Wayland compositor, so a
test reads and presses them over the accessibility bus.
"""

import socket
import struct
import time

from .desktop import Desktop
from .waiting import wait_until

SOCKET_NAME = "wayland-0"

# wl_display is object 1; its request 0 is sync(new_id callback). The callback's event 0
# is done(serial).
_DISPLAY_ID = 1
_SYNC = 0
_CALLBACK_ID = 2
_DONE = 0


def _compositor_answers(path, timeout):
    """True once a Wayland compositor at `path` answers a round trip (wl_display.sync).

    The socket exists as soon as weston binds it, a while before its event loop runs; a
    round trip is the only sign that a client will be served.
    """
    deadline = time.monotonic() + timeout
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            client.connect(str(path))
            client.sendall(struct.pack("<III", _DISPLAY_ID, (12 << 16) | _SYNC, _CALLBACK_ID))
            data = b""
            while True:
                client.settimeout(max(0.1, deadline - time.monotonic()))
                chunk = client.recv(4096)
                if not chunk:
                    return False
                data += chunk
                while len(data) >= 8:
                    sender, size_and_opcode = struct.unpack_from("<II", data)
                    size = size_and_opcode >> 16
                    if size < 8 or len(data) < size:
                        break
                    if sender == _CALLBACK_ID and size_and_opcode & 0xFFFF == _DONE:
                        return True
                    data = data[size:]
        except OSError:  # refused, reset, gone or timed out
            return False


def wayland_environment(env, wayland_display, changes):
    """A session's environment made a Wayland one: no DISPLAY, Qt left to choose its plugin
    unless `changes` names one, and WAYLAND_DISPLAY once the compositor answers."""
    if "QT_QPA_PLATFORM" not in changes:
        env.pop("QT_QPA_PLATFORM", None)
    env.pop("DISPLAY", None)
    if wayland_display and "WAYLAND_DISPLAY" not in changes:
        env["WAYLAND_DISPLAY"] = wayland_display
    return env


class WaylandDesktop(Desktop):
    """The session of Desktop with weston in place of Xvfb.

    Programs started in it see WAYLAND_DISPLAY and XDG_RUNTIME_DIR as a Wayland login gives
    them, and neither DISPLAY nor QT_QPA_PLATFORM: the program chooses its platform itself.
    """

    display_program = "weston"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.wayland_display = None

    def _start_x_server(self):
        self._start_compositor()

    def _name_display(self):
        self.wayland_display = SOCKET_NAME

    def _start_named_display(self):
        self._start_compositor()

    def _start_compositor(self):
        # desktop-shell: the shell of weston's own desktop, with its panel and its rules for
        # mapping and focusing windows. --idle-time=0: the session never locks itself.
        self._spawn("weston", ["weston", "--backend=headless-backend.so",
                               f"--socket={SOCKET_NAME}", "--no-config",
                               "--shell=desktop-shell.so", "--idle-time=0",
                               "--width=1024", "--height=768"])
        path = self.runtime_dir / SOCKET_NAME
        weston = self._owned[-1][1]

        def answers():
            if weston.poll() is not None:
                raise AssertionError(f"weston exited with {weston.returncode}; see "
                                     f"{self.output / 'weston.log'}")
            return path.exists() and _compositor_answers(path, 5)
        wait_until(answers, 30, "weston to answer on its socket", interval=0.1)
        self.wayland_display = SOCKET_NAME

    def environment(self, **changes):
        return wayland_environment(super().environment(**changes), self.wayland_display, changes)

    def windows(self, name):
        raise AssertionError("windows cannot be listed from outside a Wayland compositor; "
                             "read them over the accessibility bus")

    def screenshot(self, path, window="root", **options):
        raise AssertionError("the headless compositor draws nothing to take a picture of")

