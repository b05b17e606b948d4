"""A GNOME Shell session for one test: gnome-shell as the Wayland compositor on its headless
backend (one virtual monitor), with the session bus and services of Desktop, a system bus
of its own (the shell asks it for the login manager), and no X server at all.

The shell's settings come from a key file (GSettings' keyfile backend), where the test
chooses whether the AppIndicator extension, Debian's gnome-shell-extension-appindicator,
is enabled: with it the shell hosts StatusNotifierItems in its top bar; without it, as GNOME
comes, there is no tray at all.

The shell runs in its unsafe mode, which lets the test do over its own D-Bus interface what a
user does with the pointer: take a screenshot of its output (org.gnome.Shell.Screenshot),
find where the top bar shows an item, open the extension's menu and choose from it, and
close a window as its close button does (org.gnome.Shell.Eval).
"""

import json
import os
import subprocess

import dbus
import dbus.bus

from .desktop import BUS_CONFIG, Desktop
from .tray_host import WATCHER_NAME
from .waiting import read_line, wait_until
from .wayland import wayland_environment

SOCKET_NAME = "wayland-0"
SHELL_NAME = "org.gnome.Shell"
EXTENSION = "ubuntu-appindicators@ubuntu.com"
READY_TIMEOUT = 60
SHELL_ENVIRONMENT = {
    # The shell's own data: its schemas, extensions and theme.
    "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
    "XDG_CONFIG_DIRS": "/etc/xdg",
    "GSETTINGS_BACKEND": "keyfile",
    "XDG_CURRENT_DESKTOP": "GNOME",
    "XDG_SESSION_TYPE": "wayland",
    "NO_AT_BRIDGE": "1",
}

# The top bar's StatusNotifierItem buttons that the extension made for an item whose Id is
# `id`: their place on the screen and the labels of their menus' entries.
FIND_ITEMS = """
(() => {
  const found = [];
  for (const [key, button] of Object.entries(Main.panel.statusArea)) {
    const indicator = button._indicator;
    if (!key.startsWith('appindicator-') || !indicator || indicator.id !== %s)
      continue;
    const [x, y] = button.get_transformed_position();
    const [width, height] = button.get_transformed_size();
    found.push({key, busName: indicator.busName || '', visible: button.is_visible(),
                box: [x, y, width, height].map(Math.round),
                entries: button.menu._getMenuItems().map(item => item.label ? item.label.text : '')});
  }
  return JSON.stringify(found);
})()
"""

# Opens the menu of the top bar button `key` and activates its entry labelled `label` with a
# button release, as a click on the button and then on the entry does.
CHOOSE = """
(() => {
  const button = Main.panel.statusArea[%s];
  button.menu.open();
  const item = button.menu._getMenuItems().find(i => i.label && i.label.text === %s);
  if (!item)
    return 'no such entry';
  const Clutter = imports.gi.Clutter;
  item.activate(Clutter.Event.new(Clutter.EventType.BUTTON_RELEASE));
  return 'chosen';
})()
"""

# Asks every window titled `title` to close, as its close button does.
CLOSE_WINDOWS = """
(() => {
  const windows = global.get_window_actors().map(a => a.meta_window)
    .filter(w => w.get_title() === %s);
  windows.forEach(w => w.delete(global.get_current_time()));
  return String(windows.length);
})()
"""


# Where the frame of the first window titled `title` is, as [x, y, width, height], or null.
WINDOW_BOX = """
(() => {
  const window = global.get_window_actors().map(a => a.meta_window)
    .find(w => w.get_title() === %s);
  if (!window)
    return 'null';
  const r = window.get_frame_rect();
  return JSON.stringify([r.x, r.y, r.width, r.height]);
})()
"""


class GnomeShellDesktop(Desktop):
    """GNOME as it comes: no extension, so no StatusNotifierItem host."""

    display_program = "gnome-shell"
    extensions = []

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.wayland_display = None
        self.system_bus_address = None

    def start(self):
        # The shell needs the buses before it starts; it is the display itself.
        self._start_bus()
        self._start_services()
        self._start_system_bus()
        self._start_shell()
        if self.tray_host_at_start:
            self.start_tray_host()
        return self

    def _start_system_bus(self):
        config = self.root / "system-bus.conf"
        config.write_text(BUS_CONFIG.format(socket=self.runtime_dir / "system-bus")
                          .replace("<type>session</type>", "<type>system</type>"))
        read_end, write_end = os.pipe()
        try:
            self._spawn("system-bus", ["dbus-daemon", "--nofork", f"--config-file={config}",
                                       f"--print-address={write_end}"], pass_fds=(write_end,))
            os.close(write_end)
            self.system_bus_address = read_line(read_end, 30, "the system bus's address")
        finally:
            os.close(read_end)

    def _start_shell(self):
        settings = self.config_home / "glib-2.0" / "settings"
        settings.mkdir(parents=True, exist_ok=True)
        enabled = "[" + ", ".join(f"'{e}'" for e in self.extensions) + "]" \
            if self.extensions else "@as []"
        # No notification banners: the shell's own (a session as root, no screen lock) would
        # cover the top of the screen.
        (settings / "keyfile").write_text(
            f"[org/gnome/shell]\nenabled-extensions={enabled}\n\n"
            "[org/gnome/desktop/notifications]\nshow-banners=false\n")
        shell = self._spawn(
            "gnome-shell",
            ["gnome-shell", "--headless", "--wayland", "--no-x11", "--unsafe-mode",
             "--virtual-monitor", "1024x768", "--wayland-display", SOCKET_NAME],
            env=self.environment(DBUS_SYSTEM_BUS_ADDRESS=self.system_bus_address,
                                 **SHELL_ENVIRONMENT))

        def ready():
            if shell.poll() is not None:
                raise AssertionError(f"gnome-shell exited with {shell.returncode}; see "
                                     f"{self.output / 'gnome-shell.log'}")
            return self.name_has_owner(SHELL_NAME) and (
                not self.extensions or self.name_has_owner(WATCHER_NAME))
        wait_until(ready, READY_TIMEOUT, "gnome-shell (and its tray host) on the bus")
        self.wayland_display = SOCKET_NAME

        def answers():
            try:
                return self.eval("'ready'") == "ready"
            except dbus.DBusException:  # the name is there a moment before its objects
                return False
        wait_until(answers, READY_TIMEOUT, "gnome-shell to answer on the bus")
        # The shell shows its overview once it has started up, which a user's first click
        # leaves; a request to leave it while it is still opening is dropped, so it is asked
        # until it is gone.
        wait_until(lambda: self.eval(
            "Main.layoutManager._startingUp ? 'starting' : "
            "(Main.overview.hide(), String(Main.overview.visible || Main.overview.animationInProgress))")
            == "false", READY_TIMEOUT, "the shell to start up and leave its overview")

    def environment(self, **changes):
        return wayland_environment(super().environment(**changes), self.wayland_display, changes)

    def _shell(self, path, interface, method, *arguments):
        bus = dbus.bus.BusConnection(self.bus_address)
        try:
            proxy = bus.get_object(SHELL_NAME, path, introspect=False)
            return getattr(proxy, method)(*arguments, dbus_interface=interface, timeout=30)
        finally:
            bus.close()

    def eval(self, script):
        """Runs JavaScript in the shell; returns its result as text (a string result is
        given without quotes)."""
        ok, result = self._shell("/org/gnome/Shell", SHELL_NAME, "Eval", script)
        if not ok:
            raise AssertionError(f"the shell could not run the script: {result}")
        result = str(result)
        return json.loads(result) if result.startswith('"') else result

    def top_bar_items(self, item_id):
        """The top bar's buttons for items whose Id is `item_id` (see FIND_ITEMS)."""
        return json.loads(self.eval(FIND_ITEMS % json.dumps(item_id)))

    def choose(self, key, label):
        result = self.eval(CHOOSE % (json.dumps(key), json.dumps(label)))
        if result != "chosen":
            raise AssertionError(f"{label!r} could not be chosen from {key}: {result}")

    def close_windows(self, title):
        """Asks each window titled `title` to close; returns how many there were."""
        return int(self.eval(CLOSE_WINDOWS % json.dumps(title)))

    def window_box(self, title):
        """(x, y, width, height) of the frame of the window titled `title`, or None."""
        found = json.loads(self.eval(WINDOW_BOX % json.dumps(title)))
        return tuple(found) if found else None

    def top_bar_height(self):
        return int(self.eval("String(Main.panel.height)"))

    def screenshot(self, path, window="root", crop=None):
        """A picture of the shell's output, through its own screenshot interface."""
        path.parent.mkdir(parents=True, exist_ok=True)
        ok, written = self._shell("/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                                  "Screenshot", False, False, str(path))
        if not ok:
            raise AssertionError("the shell took no screenshot")
        if crop:
            subprocess.run(["convert", str(path), "-crop", "{2}x{3}+{0}+{1}".format(*crop),
                            "+repage", str(path)], check=True, timeout=30)
        return path

    def windows(self, name):
        raise AssertionError("windows cannot be listed from outside a Wayland compositor; "
                             "read them over the accessibility bus")

    def shell_log(self):
        """What the shell and its extensions wrote."""
        return (self.output / "gnome-shell.log").read_text(errors="replace")


class GnomeShellWithAppIndicator(GnomeShellDesktop):
    """GNOME with the AppIndicator extension enabled: the top bar hosts tray items."""

    extensions = [EXTENSION]
