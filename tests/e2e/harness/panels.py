"""Real tray hosts from the distribution, run in a test's session.

- XfcePanel: xfce4-panel with a single plugin, the status tray. That plugin is both a
  StatusNotifierItem host (it runs org.kde.StatusNotifierWatcher itself when nobody else
  does) and an XEmbed tray. The panel reads its layout through xfconfd, which runs on the
  session bus; the theme is GTK's Adwaita, light or dark.
- Trayer: trayer, an XEmbed tray only, and nothing on the bus.
- PlasmaShell: KDE Plasma's own panel (plasmashell) with its system tray, beside kded5,
  which runs org.kde.StatusNotifierWatcher, the activity manager that the shell needs to
  load and KDE's process launcher; in Plasma's Breeze theme, light or dark.

Each can be started late and stopped and started again while the launcher runs.
"""

import configparser
import glob
import re

import dbus
import dbus.bus

from . import processes
from .desktop import WATCHER_NAME
from .pictures import read_picture
from .waiting import wait_until

# Under the architecture's library directory (/usr/lib/x86_64-linux-gnu/... on amd64).
XFCONFD_PATTERN = "/usr/lib/*/xfce4/xfconf/xfconfd"
XFCONF_NAME = "org.xfce.Xfconf"
TRAY_SELECTION = "_NET_SYSTEM_TRAY_S0"
READY_TIMEOUT = 60

# One panel along the top of the screen holding only the status tray. The panel's own
# dark mode follows the theme; its size is a common one (icons of 22 pixels).
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="{dark}"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
"""


class XfcePanel:
    def __init__(self, desktop, dark):
        self.desktop = desktop
        self.dark = dark
        self.process = None
        self._runs = 0
        self._xfconfd = None

    @property
    def theme(self):
        return "Adwaita:dark" if self.dark else "Adwaita"

    def _environment(self):
        # GTK asks for the accessibility bus at start; this session has none to offer.
        return {"GTK_THEME": self.theme, "NO_AT_BRIDGE": "1"}

    def _start_xfconfd(self):
        channels = self.desktop.config_home / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        channels.mkdir(parents=True, exist_ok=True)
        (channels / "xfce4-panel.xml").write_text(
            PANEL_CONFIG.format(dark="true" if self.dark else "false"))
        found = sorted(glob.glob(XFCONFD_PATTERN))
        if not found:
            raise AssertionError(f"xfconfd is missing ({XFCONFD_PATTERN}): install xfconf")
        self._xfconfd = self.desktop.start_program("xfconfd", found[:1], **self._environment())
        wait_until(lambda: self.desktop.name_has_owner(XFCONF_NAME), READY_TIMEOUT,
                   f"xfconfd to own {XFCONF_NAME}")

    def start(self):
        """Starts the panel and waits until its tray takes items of both kinds."""
        if self.process is not None:
            raise AssertionError("the panel already runs")
        if self._xfconfd is None:
            self._start_xfconfd()
        self._runs += 1
        # --disable-wm-check: there is no window manager, and the panel would wait for one.
        self.process = self.desktop.start_program(
            f"xfce4-panel-{self._runs}", ["xfce4-panel", "--disable-wm-check"],
            **self._environment())
        wait_until(lambda: self.process.poll() is not None or (
                       self.desktop.name_has_owner(WATCHER_NAME)
                       and self.desktop.selection_owner(TRAY_SELECTION)
                       and self.window()),
                   READY_TIMEOUT, "the panel and its status tray")
        if self.process.poll() is not None:
            raise AssertionError(f"xfce4-panel exited with {self.process.returncode}")
        return self

    def stop(self):
        """Stops the panel and the plugin process it runs the tray in."""
        process, self.process = self.process, None
        plugins = processes.children(process.pid)
        self.desktop.stop_program(process)
        wait_until(lambda: not any(processes.alive(pid) for pid in plugins), READY_TIMEOUT,
                   "the panel's plugin process to end")
        wait_until(lambda: not self.desktop.name_has_owner(WATCHER_NAME), READY_TIMEOUT,
                   f"{WATCHER_NAME} to leave the bus")

    def window(self):
        """The panel's window (the widest viewable one named xfce4-panel), or None."""
        panels = [w for w in self.desktop.top_level_windows()
                  if w.name == "xfce4-panel" and w.viewable]
        return max(panels, key=lambda w: w.width, default=None)

    def tray_box(self):
        """The part of the screen where the panel shows its items: the panel without its
        edges, where a theme may draw a border."""
        panel = self.window()
        margin = 2
        return (panel.x + margin, panel.y + margin, panel.width - 2 * margin,
                panel.height - 2 * margin)

    def docked_windows(self, pid):
        return docked_windows(self.desktop, self.window(), pid)

    def items(self):
        """The items the panel's watcher lists (RegisteredStatusNotifierItems)."""
        return watcher_items(self.desktop)

    def background(self, picture):
        """The panel's own colour in a screenshot: the commonest in the tray's part."""
        return picture.most_common_colour(self.tray_box())

    def icon_box(self, screenshot):
        """Where the panel draws the one item it shows, in a screenshot: the box around
        every pixel that is not the panel's colour. None when it shows nothing."""
        picture = read_picture(screenshot)
        return picture.bounds_of_difference(self.tray_box(), self.background(picture))


# Plasma's programs and where they read their data. The session itself keeps a bare
# XDG_DATA_DIRS (so that xdg-open asks $BROWSER); Plasma needs the system's to find its
# shell, applets and themes.
KACTIVITYMANAGERD_PATTERN = "/usr/lib/*/libexec/kactivitymanagerd"
ACTIVITY_MANAGER_NAME = "org.kde.ActivityManager"
KLAUNCHER_NAME = "org.kde.klauncher5"
HOST_PREFIX = "org.kde.StatusNotifierHost-"
PLASMA_THEMES = "/usr/share/plasma/desktoptheme"
PLASMA_ENVIRONMENT = {
    "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
    "XDG_CONFIG_DIRS": "/etc/xdg",
    "XDG_CURRENT_DESKTOP": "KDE",
    "KDE_FULL_SESSION": "true",
    "KDE_SESSION_VERSION": "5",
    "NO_AT_BRIDGE": "1",
}


class PlasmaShell:
    """plasmashell's default layout: a panel along the bottom of the screen with the
    application launcher, the task manager, the system tray and the clock. Its tray is the
    StatusNotifierItem host (a bus name org.kde.StatusNotifierHost-<pid>); kded5 keeps the
    watcher. kded5 says that a host is registered even before any panel runs, so readiness
    is the host's own name on the bus."""

    # The variables Plasma's programs get beside the session's.
    environment = PLASMA_ENVIRONMENT
    # Whether KDE's process launcher (kdeinit5, an X11 program) runs beside the shell.
    with_launcher = True

    def __init__(self, desktop, dark):
        self.desktop = desktop
        self.dark = dark
        self.process = None
        self._services = []

    @property
    def theme(self):
        return "breeze-dark" if self.dark else "breeze-light"

    def _configure(self):
        config = self.desktop.config_home
        scheme, look = (("BreezeDark", "org.kde.breezedark.desktop") if self.dark
                        else ("BreezeLight", "org.kde.breeze.desktop"))
        # Animations off, as a user may set them: the tray then draws an item that comes or
        # goes in one step, not growing or fading in over frames that a screenshot taken on
        # a loaded machine may catch half drawn.
        (config / "kdeglobals").write_text(
            f"[General]\nColorScheme={scheme}\n\n[KDE]\nLookAndFeelPackage={look}\n"
            "AnimationDurationFactor=0\n")
        (config / "plasmarc").write_text(f"[Theme]\nname={self.theme}\n")

    def _start_service(self, name, argv, bus_name):
        process = self.desktop.start_program(name, argv, **self.environment)
        wait_until(lambda: process.poll() is not None or self.desktop.name_has_owner(bus_name),
                   READY_TIMEOUT, f"{name} to own {bus_name}")
        if process.poll() is not None:
            raise AssertionError(f"{name} exited with {process.returncode}; see "
                                 f"{self.desktop.output / (name + '.log')}")
        self._services.append(process)

    def start(self):
        """Starts the shell (and, the first time, the services it needs) and waits until its
        tray hosts items and its panel is on the screen."""
        if self.process is not None:
            raise AssertionError("plasmashell already runs")
        if not self._services:
            self._configure()
            found = sorted(glob.glob(KACTIVITYMANAGERD_PATTERN))
            if not found:
                raise AssertionError(f"kactivitymanagerd is missing "
                                     f"({KACTIVITYMANAGERD_PATTERN}): install plasma-desktop")
            self._start_service("kactivitymanagerd", found[:1], ACTIVITY_MANAGER_NAME)
            # KDE's process launcher, in the foreground: otherwise the shell starts one that
            # forks away, and the I/O workers it starts for the shell outlive the session.
            if self.with_launcher:
                self._start_service("kdeinit5", ["kdeinit5", "--no-fork"], KLAUNCHER_NAME)
            self._start_service("kded5", ["kded5"], WATCHER_NAME)
            self.desktop.count_as_own(self.workers)
        # --no-respawn: a shell that crashes stays down, for the test to see.
        self.process = self.desktop.start_program(
            "plasmashell", ["plasmashell", "--no-respawn"], **self.environment)
        wait_until(lambda: self.process.poll() is not None or (self.hosts() and self.window()),
                   READY_TIMEOUT, "plasmashell's tray host and panel")
        if self.process.poll() is not None:
            raise AssertionError(f"plasmashell exited with {self.process.returncode}; see "
                                 f"{self.desktop.output / 'plasmashell.log'}")
        return self

    def workers(self):
        """Plasma's I/O workers (kioslave5, for the desktop's folder view): the shell starts
        them detached, and each ends when the shell closes its socket."""
        return [pid for pid in processes.marked(self.desktop.marker)
                if (argv := processes.command_line(pid).split())
                and argv[0].endswith("/kioslave5")]

    def hosts(self):
        """The tray hosts' names on the bus."""
        bus = dbus.bus.BusConnection(self.desktop.bus_address)
        try:
            return [str(name) for name in bus.list_names() if name.startswith(HOST_PREFIX)]
        finally:
            bus.close()

    def window(self):
        """The panel: a viewable window of the shell's, as wide as the screen and low."""
        screen = self.desktop.screen()
        panels = [w for w in self.desktop.top_level_windows()
                  if w.name == "Plasma" and w.viewable and w.width == screen.width
                  and w.height < screen.height // 4]
        return panels[0] if panels else None

    def items(self):
        return watcher_items(self.desktop)

    def foreground(self):
        """The theme's text colour on its panel (Colors:Window, ForegroundNormal)."""
        return theme_colour(f"{PLASMA_THEMES}/{self.theme}/colors", "ForegroundNormal")


def theme_colour(path, key, group="Colors:Window"):
    """An "R,G,B" colour of a KDE colour file, as a tuple."""
    colours = configparser.ConfigParser(interpolation=None, strict=False)
    colours.optionxform = str
    if not colours.read(path):
        raise AssertionError(f"{path} is missing: install the Plasma theme")
    return tuple(int(part) for part in colours[group][key].split(","))


def watcher_items(desktop):
    """The items the watcher lists (RegisteredStatusNotifierItems)."""
    bus = dbus.bus.BusConnection(desktop.bus_address)
    try:
        watcher = bus.get_object(WATCHER_NAME, "/StatusNotifierWatcher", introspect=False)
        return [str(item) for item in watcher.Get(
            WATCHER_NAME, "RegisteredStatusNotifierItems",
            dbus_interface="org.freedesktop.DBus.Properties")]
    finally:
        bus.close()


class Trayer:
    """trayer at the top right of the screen, in a colour of its own."""

    def __init__(self, desktop, height=32):
        self.desktop = desktop
        self.height = height
        self.process = None

    def start(self):
        self.process = self.desktop.start_program("trayer", [
            "trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
            "--height", str(self.height), "--SetDockType", "true", "--transparent", "false",
            "--expand", "true"], NO_AT_BRIDGE="1")
        wait_until(lambda: self.process.poll() is not None
                   or self.desktop.selection_owner(TRAY_SELECTION),
                   READY_TIMEOUT, f"trayer to own {TRAY_SELECTION}")
        if self.process.poll() is not None:
            raise AssertionError(f"trayer exited with {self.process.returncode}")
        return self

    def stop(self):
        process, self.process = self.process, None
        self.desktop.stop_program(process)

    def window(self):
        windows = [w for w in self.desktop.top_level_windows()
                   if w.name == "panel" and w.viewable]
        return windows[0] if windows else None

    def docked_windows(self, pid):
        return docked_windows(self.desktop, self.window(), pid)


def docked_windows(desktop, host_window, pid):
    """The windows of process `pid` that are docked in a tray, that is, reparented below
    the tray's window `host_window` (a WindowInfo, or None)."""
    if host_window is None:
        return []
    tree = desktop.window_tree(host_window.id).splitlines()
    below = [int(m.group(1), 16) for line in tree[1:]
             if (m := re.match(r"\s+(0x[0-9a-f]+) ", line))]
    return [desktop.window_info(w) for w in below if desktop.window_pid(w) == pid]


class Registrations:
    """What a bus monitor sees of tray hosts and items on the session bus: every
    RegisterStatusNotifierItem call, whichever host takes it, and every time a watcher
    takes the name org.kde.StatusNotifierWatcher. Times are the bus's own (seconds since
    the epoch)."""

    MATCHES = [
        "type='method_call',interface='org.kde.StatusNotifierWatcher',"
        "member='RegisterStatusNotifierItem'",
        f"type='signal',member='NameOwnerChanged',arg0='{WATCHER_NAME}'",
    ]

    def __init__(self, desktop):
        self.desktop = desktop
        self.log = desktop.output / "registrations.log"
        self.process = desktop.start_program(
            "registrations",
            ["dbus-monitor", "--address", desktop.bus_address, "--monitor", *self.MATCHES])
        # The monitor's first message is the NameAcquired of its own name.
        wait_until(lambda: self.log.exists() and "NameAcquired" in self.log.read_text(),
                   READY_TIMEOUT, "the bus monitor to start")

    def _messages(self):
        """(header fields, string arguments) of each message logged so far."""
        messages = []
        for line in self.log.read_text().splitlines():
            if not line.startswith(" ") and "time=" in line:
                header = dict(re.findall(r"(\w+)=([^\s;]+)", line))
                messages.append((header, []))
            elif messages and (argument := re.match(r'\s+string "(.*)"$', line)):
                messages[-1][1].append(argument.group(1))
        return messages

    def calls(self):
        """(time, sender's unique name, argument) of each registration, in order."""
        return [(float(header["time"]), header["sender"], arguments[0] if arguments else None)
                for header, arguments in self._messages()
                if header.get("member") == "RegisterStatusNotifierItem"]

    def watcher_appearances(self):
        """The times at which a watcher took the name."""
        return [float(header["time"]) for header, arguments in self._messages()
                if header.get("member") == "NameOwnerChanged" and len(arguments) == 3
                and arguments[0] == WATCHER_NAME and arguments[2]]
