"""A GNOME Shell session for one test: gnome-shell 43 headless on Wayland, with its
AppIndicator extension enabled, in place of weston; the session bus, services and no DISPLAY
as in the Wayland session.

The shell wants a system bus with logind on it: it gets a bus of its own with logind as a
dbusmock object (nothing else of the machine's). Its settings come from a key file, where
the extension is enabled, as a user who turned it on has it. The extension is the tray host:
it owns org.kde.StatusNotifierWatcher, and what it logs goes to gnome-shell.log.
"""

import os

from .desktop import BUS_CONFIG
from .tray_host import WATCHER_NAME
from .waiting import read_line, wait_until
from .wayland import SOCKET_NAME, WaylandDesktop

EXTENSION = "ubuntu-appindicators@ubuntu.com"
SETTINGS = f"""[org/gnome/shell]
enabled-extensions=['{EXTENSION}']
disable-user-extensions=false
"""


class GnomeShellDesktop(WaylandDesktop):
    display_program = "gnome-shell"

    def start(self):
        # The shell needs the session bus before it starts.
        self._start_bus()
        self._start_services()
        self._start_system_bus()
        self._start_shell()
        return self

    def _start_system_bus(self):
        socket = self.runtime_dir / "system-bus"
        config = self.root / "system-bus.conf"
        config.write_text(BUS_CONFIG.format(socket=socket))
        read_end, write_end = os.pipe()
        try:
            self._spawn("system-bus", ["dbus-daemon", "--nofork", f"--config-file={config}",
                                       f"--print-address={write_end}"], pass_fds=(write_end,))
            os.close(write_end)
            self.system_bus_address = read_line(read_end, 30, "the system bus's address")
        finally:
            os.close(read_end)
        env = self.environment(DBUS_SYSTEM_BUS_ADDRESS=self.system_bus_address)
        self._spawn("logind", ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                               "logind"], env=env)

        def logind_owned():
            return self.name_has_owner("org.freedesktop.login1", self.system_bus_address)
        wait_until(logind_owned, 30, "logind on the system bus")

    def _start_shell(self):
        settings = self.config_home / "glib-2.0" / "settings"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "keyfile").write_text(SETTINGS)
        env = self.environment(DBUS_SYSTEM_BUS_ADDRESS=self.system_bus_address,
                               GSETTINGS_BACKEND="keyfile", XDG_DATA_DIRS="/usr/share",
                               XDG_CONFIG_DIRS="/etc/xdg", QT_QPA_PLATFORM=None, DISPLAY=None)
        shell = self._spawn("gnome-shell", ["gnome-shell", "--headless", "--wayland", "--no-x11",
                                            "--virtual-monitor", "1024x768",
                                            f"--wayland-display={SOCKET_NAME}"], env=env)

        def hosting():
            if shell.poll() is not None:
                raise AssertionError(f"gnome-shell exited with {shell.returncode}; see "
                                     f"{self.output / 'gnome-shell.log'}")
            return self.name_has_owner(WATCHER_NAME)
        wait_until(hosting, 60, "GNOME Shell's AppIndicator extension to host items")
        self.wayland_display = SOCKET_NAME

    def shell_log(self):
        return (self.output / "gnome-shell.log").read_text(errors="replace")
