"""A private desktop session for one test: an X server, a session bus and its services.

Everything lives under one temporary directory: the user's home with its XDG directories,
the runtime directory (0700), the records that the fixtures write, and the programs that
stand in for the browser. The X server and the bus listen only on sockets of their own; run
inside a private network namespace, even their abstract sockets are private.
"""

import json
import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import dbus
import dbus.bus
import dbusmock

from . import processes, xlib
from .services import FILE_MANAGER_NAME, FILE_MANAGER_PATH, REGISTRY_NAME, ROOT_PATH
from .tray_host import WATCHER_NAME
from .waiting import read_line, wait_until

E2E_DIR = Path(__file__).resolve().parent.parent

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Appends every URL it is asked to open to the record, one a line, as a browser would
# open each in a tab. The sign-in link comes as a private redirect page (a file:// URL of a
# page in the runtime directory): that page is read, as a browser would, and the URL it sends
# the browser on to is recorded, marked with REDIRECT_MARK, so that a test still sees the link
# itself and also how it came.
REDIRECT_MARK = "redirect-page "

BROWSER_RECORDER = """#!/usr/bin/python3 -I
import html, re, sys, urllib.parse
with open({record!r}, "a") as record:
    for url in sys.argv[1:]:
        if url.startswith("file://"):
            page = open(urllib.parse.unquote(url[len("file://"):]), encoding="utf-8").read()
            found = re.search(r'<meta http-equiv="refresh" content="0;url=([^"]*)">', page)
            url = {mark!r} + (html.unescape(found.group(1)) if found else "(no redirect in " + url + ")")
        record.write(url + "\\n")
"""


def unused_x_display():
    """An X display (":N") that no X server uses: neither its socket file nor its lock file
    exists.

    A test's X sockets are its own (see tests/private_namespaces), but the lock files in /tmp
    are shared with every other test, and an X server does not start on a number that is
    locked: the number is taken at random from a range that -displayfd (which counts up from
    0) does not reach."""
    numbers = list(range(500, 1000))
    random.shuffle(numbers)
    for number in numbers:
        if not any(Path(path).exists() for path in (f"/tmp/.X{number}-lock",
                                                    f"/tmp/.X11-unix/X{number}")):
            return f":{number}"
    raise AssertionError("no free X display number between 500 and 999")


@dataclass(frozen=True)
class WindowInfo:
    """What xwininfo says of one window; x and y are relative to the root window."""
    id: int
    name: str
    x: int
    y: int
    width: int
    height: int
    viewable: bool
    override_redirect: bool

    @classmethod
    def parse(cls, window, text):
        fields = {}
        for line in text.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        first = text.strip().splitlines()[0] if text.strip() else ""
        name = first.split('"', 1)[1].rsplit('"', 1)[0] if '"' in first else ""
        return cls(window, name, int(fields["Absolute upper-left X"]),
                   int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                   int(fields["Height"]), fields.get("Map State") == "IsViewable",
                   fields.get("Override Redirect State") == "yes")

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2


class Desktop:
    """The session. With tray_host=False it starts with no tray host; start_tray_host() and
    stop_tray_host() bring the fixture host up and down at any time, as a panel that starts
    late or restarts would."""

    # The display server's name among the session's own programs.
    display_program = "xvfb"

    def __init__(self, root, marker, accessibility=False, tray_host=True, late_display=False):
        self.root = Path(root)
        self.accessibility = accessibility
        self.tray_host_at_start = tray_host
        self.late_display = late_display
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.marker = marker
        self.home = self.root / "home"
        self.data_home = self.home / ".local" / "share"
        self.state_home = self.home / ".local" / "state"
        self.config_home = self.home / ".config"
        self.cache_home = self.home / ".cache"
        self.runtime_dir = self.root / "runtime"
        self.system_data = self.root / "system-data"  # XDG_DATA_DIRS: no desktop entries
        self.records = self.root / "records"
        self.bin = self.root / "bin"
        self.output = self.root / "output"
        for directory in (self.data_home, self.state_home, self.config_home, self.cache_home,
                          self.system_data, self.records, self.bin, self.output):
            directory.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700)
        os.chmod(self.runtime_dir, 0o700)

        self.browser_record = self.records / "browser.txt"
        self.browser = self.bin / "browser"
        self.set_browser(BROWSER_RECORDER.format(record=str(self.browser_record), mark=REDIRECT_MARK))

        self.display = None
        self.bus_address = None
        self._owned = []  # (name, Popen) of the session's own programs, in start order
        self._tray_host = None  # the running fixture tray host's Popen
        self._also_own = []  # functions naming more of the session's own processes
        self._tray_host_runs = 0

    # --- start and stop -------------------------------------------------------------------

    def start(self):
        if self.late_display:
            self._name_display()
        else:
            self._start_x_server()
        self._start_bus()
        self._start_services()
        if self.tray_host_at_start:
            self.start_tray_host()
        return self

    def _spawn(self, name, argv, env=None, **kwargs):
        log = open(self.output / f"{name}.log", "wb")
        kwargs.setdefault("stdout", log)
        kwargs.setdefault("stderr", log)
        process = subprocess.Popen(argv, env=env or self.environment(),
                                   stdin=subprocess.DEVNULL, **kwargs)
        log.close()
        self._owned.append((name, process))
        return process

    def start_program(self, name, argv, **env_changes):
        """Starts one of the desktop's own programs (a panel, say), with its output in
        output/NAME.log; it counts as part of the session, and stops with it."""
        return self._spawn(name, argv, env=self.environment(**env_changes))

    def stop_program(self, process, timeout=10):
        """Stops a program that start_program started (SIGTERM, then SIGKILL)."""
        if process.poll() is None:
            process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        self._owned = [(name, p) for name, p in self._owned if p is not process]

    def kill_display(self):
        """Kills the display server with SIGKILL, as when it crashes under the session, and
        waits until it and what it had started itself (weston's shell and keyboard clients)
        have ended. It no longer counts among the session's programs, so that the session's
        end does not stop it again. The session goes on naming it in DISPLAY or
        WAYLAND_DISPLAY, as a session whose display died does."""
        [process] = [p for name, p in self._owned if name == self.display_program]
        if process.poll() is not None:
            raise AssertionError(f"{self.display_program} had already exited with "
                                 f"{process.returncode}; see {self.output}")
        started = processes.descendants(process.pid)
        process.kill()
        process.wait(timeout=30)
        self._owned = [(name, p) for name, p in self._owned if p is not process]
        wait_until(lambda: not any(processes.alive(pid) for pid in started), 30,
                   f"what {self.display_program} had started to end with it")

    def start_display(self):
        """Starts the display that a session made with late_display=True has only named,
        as a display manager or a compositor that comes up after the session's programs."""
        if not self.late_display:
            raise AssertionError("the display of this session already runs")
        self._start_named_display()

    def _name_display(self):
        """Names an X display that no X server uses, for an X server started later."""
        self.display = unused_x_display()

    def _start_named_display(self):
        self._spawn("xvfb", ["Xvfb", self.display, "-nolisten", "tcp", "-noreset",
                             "-screen", "0", "1024x768x24"])
        xvfb = self._owned[-1][1]
        number = self.display[1:]

        def listens():
            if xvfb.poll() is not None:
                raise AssertionError(f"Xvfb {self.display} exited with {xvfb.returncode}; "
                                     f"see {self.output / 'xvfb.log'}")
            return Path(f"/tmp/.X11-unix/X{number}").exists()
        wait_until(listens, 30, f"Xvfb to listen on {self.display}", interval=0.1)

    def _start_x_server(self):
        read_end, write_end = os.pipe()
        try:
            # -noreset: without it the server starts over whenever its last client leaves,
            # compiling its keymap again while the next client waits.
            self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                 "-noreset", "-screen", "0", "1024x768x24"],
                        pass_fds=(write_end,))
            os.close(write_end)
            number = read_line(read_end, 30, "the X server's display number")
        finally:
            os.close(read_end)
        self.display = f":{number}"

    def _start_bus(self):
        socket = self.runtime_dir / "bus"
        config = self.root / "session-bus.conf"
        config.write_text(BUS_CONFIG.format(socket=socket))
        read_end, write_end = os.pipe()
        try:
            self._spawn("dbus-daemon", ["dbus-daemon", "--nofork", f"--config-file={config}",
                                        f"--print-address={write_end}"],
                        pass_fds=(write_end,))
            os.close(write_end)
            self.bus_address = read_line(read_end, 30, "the session bus's address")
        finally:
            os.close(read_end)

    def _start_helper(self, name, module, arguments, what):
        """Starts a service module of the harness on the bus and waits until it says that it
        owns its names."""
        process = self._spawn(
            name, [sys.executable, "-B", "-m", module, self.bus_address, *arguments],
            cwd=E2E_DIR, stdout=subprocess.PIPE)
        try:
            line = read_line(process.stdout, 30, what)
        finally:
            process.stdout.close()
        if line != "ready":
            raise AssertionError(f"{what} said {line!r} instead of ready")
        return process

    def _start_services(self):
        self._start_helper("services", "harness.services",
                           [str(self.output)] + (["accessibility"] if self.accessibility else []),
                           "the desktop services")

    def start_tray_host(self, hostless=False):
        """Starts the fixture tray host (org.kde.StatusNotifierWatcher); returns its process
        id, which its registrations carry as "host". A hostless one is a watcher that says
        no host is registered with it, until register_host()."""
        if self._tray_host is not None:
            raise AssertionError("the fixture tray host already runs")
        self._tray_host_runs += 1
        self._tray_host = self._start_helper(f"tray-host-{self._tray_host_runs}",
                                             "harness.tray_host",
                                             [str(self.records)] + (["hostless"] if hostless else []),
                                             "the fixture tray host")
        return self._tray_host.pid

    def register_host(self):
        """Has a host register with the running hostless fixture watcher, as a panel's tray
        that starts after its watcher."""
        if self._tray_host is None:
            raise AssertionError("the fixture tray host does not run")
        self._tray_host.send_signal(signal.SIGUSR1)

    def kill_bus(self):
        """Kills the session bus's daemon with SIGKILL, as when it crashes under the session;
        the display stays."""
        [process] = [p for name, p in self._owned if name == "dbus-daemon"]
        process.kill()
        process.wait(timeout=30)
        self._owned = [(name, p) for name, p in self._owned if p is not process]

    def stop_tray_host(self):
        """Stops the fixture tray host and waits until its name has left the bus."""
        if self._tray_host is None:
            raise AssertionError("the fixture tray host does not run")
        process, self._tray_host = self._tray_host, None
        self.stop_program(process)
        wait_until(lambda: not self.name_has_owner(WATCHER_NAME), 10,
                   f"{WATCHER_NAME} to leave the bus")

    def name_has_owner(self, name, bus_address=None):
        """Whether `name` has an owner on the session bus (or the bus at `bus_address`)."""
        bus = dbus.bus.BusConnection(bus_address or self.bus_address)
        try:
            return bool(bus.name_has_owner(name))
        finally:
            bus.close()

    def count_as_own(self, find):
        """Counts the processes that find() names (process ids) among the session's own:
        helpers that one of its programs starts detached, which no longer descend from it."""
        self._also_own.append(find)

    def infrastructure_pids(self):
        """The session's own programs and whatever they run (the X server's keymap
        compiler, say)."""
        own = {process.pid for _, process in self._owned}
        detached = {pid for find in self._also_own for pid in find()}
        return {pid for pid in processes.marked(self.marker)
                if processes.descends_from(pid, own)} | own | detached

    def stop(self):
        for _, process in reversed(self._owned):
            if process.poll() is None:
                process.terminate()
        for _, process in reversed(self._owned):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self._owned.clear()

    # --- the session's environment --------------------------------------------------------

    def environment(self, **changes):
        """The environment of a program started in this session, as a user's login gives it.

        Nothing of the test runner's own environment leaks in. `changes` set variables;
        a value of None removes one.
        """
        env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": str(self.home),
            "USER": self.user,
            "LOGNAME": self.user,
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_STATE_HOME": str(self.state_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            # Without desktop entries, xdg-open finds no registered handler and asks $BROWSER.
            "XDG_DATA_DIRS": str(self.system_data),
            "XDG_CONFIG_DIRS": str(self.system_data),
            "QT_QPA_PLATFORM": "xcb",
            "BROWSER": str(self.browser),
            processes.MARKER_VARIABLE: self.marker,
        }
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def set_browser(self, script):
        self.browser.write_text(script)
        self.browser.chmod(0o755)

    # --- what the desktop recorded --------------------------------------------------------

    def opened_urls(self):
        """The URLs the browser was asked to open, a sign-in link read from its redirect page
        as the link itself."""
        return [url.removeprefix(REDIRECT_MARK) for url in self.opened_records()]

    def opened_records(self):
        """The browser record as written: a URL that came through a redirect page starts with
        REDIRECT_MARK."""
        try:
            return self.browser_record.read_text().splitlines()
        except FileNotFoundError:
            return []

    def _jsonl(self, name):
        try:
            lines = (self.records / name).read_text().splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines if line]

    def tray_registrations(self):
        return self._jsonl("tray-items.jsonl")

    def tooltips(self):
        """Each tooltip the fixture host read, in order: {"sender", "title", "description"}."""
        return self._jsonl("tooltips.jsonl")

    def _calls(self, name, path):
        """(method, arguments) of every call that a service object of harness.services has
        taken, in order."""
        bus = dbus.bus.BusConnection(self.bus_address)
        try:
            mock = bus.get_object(name, path, introspect=False)
            calls = mock.GetCalls(dbus_interface=dbusmock.MOCK_IFACE)
        finally:
            bus.close()
        return [(str(method), arguments) for _, method, arguments in calls]

    def file_manager_calls(self):
        """{"method", "uris"} of every call to the file manager."""
        return [{"method": method, "uris": [str(uri) for uri in arguments[0]]}
                for method, arguments in self._calls(FILE_MANAGER_NAME, FILE_MANAGER_PATH)]

    def accessible_applications(self):
        """{"service", "path"} of every application that embedded its accessible tree with
        the registry; the service is the application's own connection to the bus."""
        return [{"service": str(arguments[0][0]), "path": str(arguments[0][1])}
                for method, arguments in self._calls(REGISTRY_NAME, ROOT_PATH)
                if method == "Embed"]

    # --- windows, keys and pictures -------------------------------------------------------

    def _x(self, argv, check=True):
        return subprocess.run(argv, env=self.environment(), capture_output=True, text=True,
                              check=check, timeout=30)

    def windows(self, name):
        """Ids of the visible windows whose title is exactly `name`."""
        found = self._x(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                        check=False)
        return [int(line) for line in found.stdout.split()]

    def window_title(self, window):
        return self._x(["xdotool", "getwindowname", str(window)]).stdout.strip()

    def window_is_visible(self, window):
        info = self._x(["xwininfo", "-id", str(window)], check=False)
        return info.returncode == 0 and "Map State: IsViewable" in info.stdout

    def top_level_windows(self):
        """The children of the root window, from the top of the stack down (as xwininfo lists
        them)."""
        tree = self._x(["xwininfo", "-root", "-children"]).stdout
        found = []
        for line in tree.splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            window = int(line.split()[0], 16)
            info = self._x(["xwininfo", "-id", str(window)], check=False)
            if info.returncode == 0:  # it may have gone meanwhile
                found.append(WindowInfo.parse(window, info.stdout))
        return found

    def window_pid(self, window):
        """The process id a window's client gives in _NET_WM_PID, or None."""
        found = self._x(["xdotool", "getwindowpid", str(window)], check=False)
        return int(found.stdout) if found.returncode == 0 and found.stdout.strip() else None

    def popups(self):
        """The override-redirect windows (menus, tooltips) shown on the screen now."""
        return [w for w in self.top_level_windows()
                if w.viewable and w.override_redirect and w.x + w.width > 0
                and w.y + w.height > 0]

    def screen(self):
        """The root window, as big as the screen."""
        return WindowInfo.parse(0, self._x(["xwininfo", "-root"]).stdout)

    def window_info(self, window):
        return WindowInfo.parse(window, self._x(["xwininfo", "-id", str(window)]).stdout)

    def window_tree(self, window="root"):
        """xwininfo's listing of a window and everything below it."""
        target = ["-root"] if window == "root" else ["-id", str(window)]
        return self._x(["xwininfo", "-tree", *target]).stdout

    def click(self, x, y, button=1):
        """Moves the pointer to (x, y) on the screen and clicks there."""
        self.move_pointer(x, y)
        self._x(["xdotool", "click", str(button)])

    def move_pointer(self, x, y):
        """Moves the pointer and waits until it is there."""
        # xdotool's --sync waits for the pointer to move, which it never does when it is
        # already there.
        location = self._x(["xdotool", "getmouselocation", "--shell"]).stdout
        fields = dict(line.split("=", 1) for line in location.split())
        if (int(fields["X"]), int(fields["Y"])) != (x, y):
            self._x(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def key(self, *keys):
        """Types the keys to whatever holds the keyboard (an open menu grabs it)."""
        for key in keys:
            self._x(["xdotool", "key", key])

    def selection_owner(self, selection):
        """The window that owns an X selection (such as _NET_SYSTEM_TRAY_S0), or 0."""
        with xlib.connection(self.display) as (x11, connection):
            return x11.XGetSelectionOwner(connection, x11.XInternAtom(connection, selection.encode(), False))

    def press(self, window, *keys):
        """Gives the window the keyboard focus and types the keys, as a user would."""
        self._x(["xdotool", "windowfocus", "--sync", str(window)])
        for key in keys:
            self._x(["xdotool", "key", "--clearmodifiers", key])

    def screenshot(self, path, window="root", crop=None):
        """A picture of the whole screen, or of one window; `crop` (x, y, width, height)
        keeps that part of it."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        extra = ["-crop", "{2}x{3}+{0}+{1}".format(*crop), "+repage"] if crop else []
        self._x(["import", "-window", str(window), *extra, str(path)])
        return path

    def copy_output_to(self, directory):
        """Keeps the session's own logs and records beside a failed test's artifacts."""
        directory = Path(directory)
        for source in (self.output, self.records):
            if source.is_dir():
                shutil.copytree(source, directory / source.name, dirs_exist_ok=True)
