"""Lumivane on GNOME Shell (gnome-shell on its headless Wayland backend): as GNOME comes,
without a tray, where the window with the menu's commands stands in; and with the
AppIndicator extension, whose top bar shows the item and its menu, in every one of ten
launches in a row.

The shell is driven over its own D-Bus interface (harness/gnome.py): its screenshots, where
its top bar shows the item, the extension's menu opened and an entry chosen, a window closed
as its close button closes it. Lumivane itself is read and pressed over the accessibility
bus, as in the other Wayland sessions."""

import re
import unittest

from harness.case import START_TIMEOUT, LauncherTestCase
from harness.gnome import GnomeShellDesktop, GnomeShellWithAppIndicator
from harness.pictures import read_picture, strongest_contrast
from harness.tray import TrayItem
from harness.waiting import wait_until
from test_main_road import assert_handoff_with_next, handoff_url
from test_no_tray import TITLE, assert_command_window, wait_for_command_window
from test_real_tray import COMMANDS, LEAST_CONTRAST, measured

APP_ID = "io.lumivane.Launcher"
LAUNCHES = 10
WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
# What the extension logs when it drops an item it could not set up.
DROPPED = re.compile(r"While initalizing proxy for|Impossible to get basic properties")


class GnomeWithoutExtension(LauncherTestCase):
    desktop_class = GnomeShellDesktop
    accessibility = True
    tray_host = False

    def test_the_window_stands_in_works_and_closing_it_quits(self):
        self.assertFalse(self.desktop.name_has_owner("org.kde.StatusNotifierWatcher"))
        launcher = self.launch(self.make_bundle(app="fixture"))
        tree, window = wait_for_command_window(self, launcher)
        assert_command_window(self, window)
        self.wait_for_urls(1)
        handoff = handoff_url(self)
        tree.press(window.buttons["Open Lumivane"])
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff, "/")
        tree.press(window.buttons["Licences & Credits"])
        self.assertEqual(self.wait_for_urls(3)[-1], "http://localhost:8000/licenses")
        # The picture for the README: the window on GNOME's desktop.
        x, y, width, height = self.desktop.window_box(TITLE)
        self.desktop.screenshot(self.artifacts_root / "gnome-no-tray.png",
                                crop=(x - 24, y - 48, width + 48, height + 72))
        self.assertIsNone(launcher.poll())

        self.assertEqual(self.desktop.close_windows(TITLE), 1)
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual([e["name"] for e in self.app_events("signal")], ["SIGINT"])


class GnomeWithExtension(LauncherTestCase):
    desktop_class = GnomeShellWithAppIndicator
    tray_host = False

    def test_the_top_bar_shows_the_item_its_menu_works_and_the_icon_stands_out(self):
        launcher = self.launch(self.make_bundle(app="stand-in"))
        self.wait_for_urls(1)
        handoff = handoff_url(self)

        def shown():
            if launcher.poll() is not None:
                raise AssertionError(f"lumivane exited with {launcher.returncode}")
            return [b for b in self.desktop.top_bar_items(APP_ID)
                    if b["visible"] and None not in b["box"] and b["box"][2] > 0
                    and any(b["entries"])]
        [button] = wait_until(shown, START_TIMEOUT, "the top bar to show the item")
        self.assertEqual([label for label in button["entries"] if label], COMMANDS)

        # The icon against the top bar, in the shell's own screenshot.
        shot = read_picture(self.desktop.screenshot(self.artifacts / "top-bar.png"))
        x, y, width, height = button["box"]
        bar = self.desktop.top_bar_height()
        background = shot.most_common_colour((x, 0, width, bar))
        ratio = strongest_contrast(shot.colours((x, y, width, min(height, bar - y))),
                                   background)
        measured(f"GNOME top bar: icon contrast {ratio:.2f}:1 on #{bytes(background).hex()}")

        self.desktop.choose(button["key"], "Open Lumivane")
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff, "/")
        self.desktop.choose(button["key"], "Licences & Credits")
        self.assertEqual(self.wait_for_urls(3)[-1], "http://localhost:8000/licenses")
        self.assertEqual(len(self.desktop.top_bar_items(APP_ID)), 1)
        # The picture for the README: the top bar's right end with the menu open.
        self.desktop.eval(f"Main.panel.statusArea[{button['key']!r}].menu.open(); 'open'")
        screen = shot.width
        self.desktop.screenshot(self.artifacts_root / "gnome-top-bar.png",
                                crop=(screen - 240, 0, 240, 280))
        self.desktop.choose(button["key"], "Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertGreaterEqual(ratio, LEAST_CONTRAST, "the icon is hard to see on the top bar")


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


class GnomeTenLaunches(LauncherTestCase):
    """Launched ten times in a row, the item is shown every time: the shell reads its menu
    (GetLayout, which the extension does only for an item it has set up), the watcher lists
    it, and the extension logs no failure to set it up. The menu is then used to quit."""

    desktop_class = GnomeShellWithAppIndicator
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
