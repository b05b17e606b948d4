"""Lumivane in GNOME Shell 43 with the AppIndicator extension, headless on Wayland: launched
ten times in a row, the item is shown every time.

Shown means that the shell reads the item's menu (GetLayout on it, which the extension does
only for an item it has set up), that the watcher lists the item, and that the extension
logs no failure to set it up. The menu is then used to quit, as a user would."""

import re
import unittest

from harness.case import START_TIMEOUT, LauncherTestCase
from harness.gnome_shell import GnomeShellDesktop
from harness.tray import TrayItem
from harness.waiting import wait_until

LAUNCHES = 10
WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
# What the extension logs when it drops an item it could not set up.
DROPPED = re.compile(r"While initalizing proxy for|Impossible to get basic properties")


class MenuReads:
    """The connections whose menus the shell has read, seen by a bus monitor."""

    def __init__(self, case):
        self.log = case.desktop.output / "menu-reads.log"
        case.desktop.start_program(
            "menu-reads", ["dbus-monitor", "--address", case.desktop.bus_address, "--monitor",
                           "type='method_call',interface='com.canonical.dbusmenu',member='GetLayout'"])
        wait_until(lambda: self.log.exists() and "NameAcquired" in self.log.read_text(),
                   START_TIMEOUT, "the bus monitor to start")

    def destinations(self):
        return set(re.findall(r"destination=(:[0-9.]+) .*member=GetLayout", self.log.read_text()))


class GnomeShell(LauncherTestCase):
    desktop_class = GnomeShellDesktop
    tray_host = False

    def connection_of(self, launcher):
        bus = self._session_bus()
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
            if name.startswith(":") and self._connection_pid(name) == launcher.pid:
                return str(name)
        return None

    def listed_items(self):
        watcher = self._session_bus().get_object(*WATCHER, introspect=False)
        return [str(item) for item in watcher.Get(
            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
            dbus_interface="org.freedesktop.DBus.Properties")]

    def test_ten_launches_in_a_row_each_show_the_item(self):
        reads = MenuReads(self)
        bundle = self.make_bundle(app="stand-in")
        # The first launch whose item is not shown ends the test: it would still run, and
        # every later launch would only hand over to it.
        for launch in range(1, LAUNCHES + 1):
            launcher = self.launch(bundle)
            connection = wait_until(lambda: self.connection_of(launcher), START_TIMEOUT,
                                    "lumivane on the session bus")
            wait_until(lambda: connection in reads.destinations(), START_TIMEOUT,
                       f"the shell to read the menu of launch {launch}")
            self.assertIn(f"{connection}@/StatusNotifierItem", self.listed_items(),
                          f"launch {launch}")
            item = TrayItem(self.desktop.bus_address, connection, "/StatusNotifierItem")
            item.click("Quit Lumivane")
            item.close()
            self.assertEqual(self.wait_for_exit(launcher), 0, f"launch {launch}")
        self.assertEqual(DROPPED.findall(self.desktop.shell_log()), [])


if __name__ == "__main__":
    unittest.main()
