"""KDE Plasma's Wayland session for one test: KWin as the compositor (headless, on a
virtual output), Plasma's shell on it, and a way to see and touch it from outside.

KWin serves its screenshots over the session bus (org.kde.KWin.ScreenShot2) and takes
input from a client of its fake-input protocol (apps/fake_input.c, built at the first use
with wayland-scanner), both allowed by its environment rather than by a desktop file. The
installed kwin_wayland carries a file capability that the test's namespaces refuse; a
plain copy of it runs.
"""

import os
import shutil
import subprocess
import threading
from pathlib import Path

import dbus
import dbus.bus

from .panels import PLASMA_ENVIRONMENT, PlasmaShell
from .pictures import read_picture
from .waiting import wait_until
from .wayland import SOCKET_NAME, WaylandDesktop, _compositor_answers

APPS_DIR = Path(__file__).resolve().parent.parent / "apps"
FAKE_INPUT_PROTOCOL = Path("/usr/share/plasma-wayland-protocols/fake-input.xml")
WIDTH, HEIGHT = 1280, 800
KWIN_ENVIRONMENT = {"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
                    "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"}
# A menu is taller than this; a panel's own changes (a tooltip, the clock) are not.
MENU_MIN_HEIGHT = 80
# Linux input codes (linux/input-event-codes.h) of the keys a test presses.
KEYS = {"Down": 108, "Up": 103, "Return": 28, "Escape": 1}


def build_fake_input(directory):
    """Builds the fake-input client in `directory` and returns its path."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    header, code = directory / "fake-input-client.h", directory / "fake-input-protocol.c"
    subprocess.run(["wayland-scanner", "client-header", str(FAKE_INPUT_PROTOCOL), str(header)],
                   check=True, timeout=60)
    subprocess.run(["wayland-scanner", "private-code", str(FAKE_INPUT_PROTOCOL), str(code)],
                   check=True, timeout=60)
    program = directory / "fake_input"
    subprocess.run(["cc", "-O1", "-I", str(directory), "-o", str(program),
                    str(APPS_DIR / "fake_input.c"), str(code), "-lwayland-client"],
                   check=True, timeout=120)
    return program


class KWinDesktop(WaylandDesktop):
    """The session of Desktop with KWin on Wayland in place of Xvfb. KWin needs the session
    bus, so it starts after it."""

    display_program = "kwin_wayland"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._fake_input = None

    def _start_x_server(self):
        pass  # KWin starts once the bus is there

    def _start_bus(self):
        super()._start_bus()
        self._start_compositor()

    def _start_compositor(self):
        kwin = self.root / "kwin_wayland"
        shutil.copy(shutil.which("kwin_wayland"), kwin)
        self._spawn("kwin", [str(kwin), "--virtual", "--width", str(WIDTH), "--height",
                             str(HEIGHT), "--socket", SOCKET_NAME],
                    env=self.environment(**KWIN_ENVIRONMENT))
        path = self.runtime_dir / SOCKET_NAME
        process = self._owned[-1][1]

        def answers():
            if process.poll() is not None:
                raise AssertionError(f"kwin_wayland exited with {process.returncode}; see "
                                     f"{self.output / 'kwin.log'}")
            return path.exists() and _compositor_answers(path, 5)
        wait_until(answers, 60, "KWin to answer on its socket", interval=0.1)
        self.wayland_display = SOCKET_NAME

    def screen_size(self):
        return WIDTH, HEIGHT

    def screenshot(self, path, window="root", crop=None):
        """The whole workspace as KWin draws it, through its screenshot interface."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        bus = dbus.bus.BusConnection(self.bus_address)
        try:
            shooter = dbus.Interface(bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2"),
                                     "org.kde.KWin.ScreenShot2")
            read_end, write_end = os.pipe()
            chunks = []

            def read():
                with os.fdopen(read_end, "rb") as stream:
                    while chunk := stream.read(1 << 20):
                        chunks.append(chunk)
            reader = threading.Thread(target=read)
            reader.start()
            try:
                meta = shooter.CaptureWorkspace({"include-cursor": False,
                                                 "native-resolution": True},
                                                dbus.types.UnixFd(write_end), timeout=30)
            finally:
                os.close(write_end)
                reader.join(30)
        finally:
            bus.close()
        data = b"".join(chunks)
        width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
        rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
        extra = ["-crop", "{2}x{3}+{0}+{1}".format(*crop), "+repage"] if crop else []
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "bgra:-",
                        "-alpha", "off", *extra, str(path)], input=rows, check=True, timeout=60)
        return path

    def fake_input(self, *commands):
        """Moves the pointer, clicks and presses keys through KWin's fake-input protocol:
        `move X Y`, `click [right]`, `key CODE`."""
        if self._fake_input is None:
            self._fake_input = build_fake_input(self.root / "fake-input")
        subprocess.run([str(self._fake_input), *map(str, commands)], env=self.environment(),
                       check=True, timeout=60, capture_output=True)

    def click(self, x, y, button=1):
        # Plasma takes a press only once the pointer has entered the item.
        self.fake_input("move", x, y, "sleep", 300, "click", *(["right"] if button == 3 else []))

    def key(self, *names):
        for name in names:
            self.fake_input("key", KEYS[name])

    def move_pointer(self, x, y):
        self.fake_input("move", x, y)

    def open_menu(self, x, y, button, region, pictures, timeout):
        """Clicks at (x, y) and waits until a menu shows inside `region` (x, y, width,
        height): a part of it that changes over more than MENU_MIN_HEIGHT rows. `pictures`
        is the directory its screenshots go to."""
        before = read_picture(self.screenshot(Path(pictures) / "before-click.png"))
        self.click(x, y, button)

        def shown():
            after = read_picture(self.screenshot(Path(pictures) / "menu.png"))
            return [run for run in before.changed_runs(after, region)
                    if run[3] >= MENU_MIN_HEIGHT]
        wait_until(shown, timeout, f"a menu to show on a click of button {button}")


class WaylandPlasmaShell(PlasmaShell):
    """Plasma's shell on KWin, with Qt's Wayland plugin: ready once its tray hosts items
    (its windows are Wayland surfaces, out of sight of X tools)."""

    environment = {**PLASMA_ENVIRONMENT, "QT_QPA_PLATFORM": "wayland",
                   "XDG_SESSION_TYPE": "wayland"}
    with_launcher = False  # it needs an X display

    def window(self):
        return True
