"""Lumivane in a Wayland session without any X server (weston, headless): the desktop front
end starts on Wayland, the status item and its menu reach the tray host, and an alert is
read and answered as a screen reader user would; without a tray host, the window with the
commands stands in for the item until one comes."""

import signal
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from harness import processes
from harness.case import LauncherTestCase
from harness.waiting import wait_until
from harness.wayland import WaylandDesktop
from test_main_road import assert_handoff_with_next, handoff_url
from test_no_tray import (COMMANDS, GRACE_AT_LEAST, assert_command_window,
                          wait_for_command_window)
from test_unexpected_stop import INFORMATIVE, MESSAGE

TERMINAL_KEYS = "Keys: o Open Lumivane"
# What a click on the item answers where it has no menu of its own to show.
NO_OWN_MENU_ERROR = "io.lumivane.Launcher.Error.NoOwnMenuHere"


def mapped_libraries(pid):
    """The file names of the shared libraries that the process has loaded."""
    with open(f"/proc/{pid}/maps") as maps:
        return {Path(fields[5]).name for fields in map(str.split, maps) if len(fields) > 5}


class WaylandSession(LauncherTestCase):
    desktop_class = WaylandDesktop
    accessibility = True

    def start(self, **bundle_options):
        bundle = self.make_bundle(**bundle_options)
        launcher = self.launch(bundle)
        item = self.tray_item(launcher)
        self.wait_for_urls(1)
        return launcher, item

    def assert_desktop_front_end_on_wayland(self, launcher):
        self.assertNotIn(TERMINAL_KEYS, self.launcher_output(launcher),
                         "the terminal front end was chosen")
        libraries = mapped_libraries(launcher.pid)
        self.assertTrue(any(name.startswith("libQt6WaylandClient.so") for name in libraries),
                        "Qt's Wayland client is not loaded")
        self.assertFalse(any(name.startswith("libQt6XcbQpa.so") for name in libraries),
                         "Qt's X11 platform is loaded in a session without X")

    def wait_for_alert_window(self, launcher):
        """The program's accessible tree and its one alert, once it is shown."""
        tree = wait_until(lambda: self.accessible_tree(launcher), 60,
                          "the program's accessible tree")
        path = wait_until(lambda: tree.alerts(), 60,
                          "an alert in the accessible tree")
        self.assertEqual(len(path), 1, "more than one alert is shown")
        return tree, tree.describe_window(path[0])

    def test_the_item_registers_and_each_command_works_over_the_menu(self):
        launcher, item = self.start(app="stand-in", interpreter="status-recorder")
        self.assert_desktop_front_end_on_wayland(launcher)
        handoff = handoff_url(self)
        [first] = self.desktop.opened_urls()
        assert_handoff_with_next(self, first, handoff, "/")

        item.click("Open Lumivane")
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff, "/")
        item.click("Connect Quest\u2026")
        paired = self.wait_for_urls(3)[-1]
        assert_handoff_with_next(self, paired, handoff, "/?pair=1")
        item.click("Licences & Credits")
        self.assertEqual(self.wait_for_urls(4)[-1], "http://localhost:8000/licenses")
        item.click("Show Log")
        self.assertEqual(self.wait_for_file_manager(1),
                         [{"method": "ShowItems", "uris": [self.log_path.as_uri()]}])
        self.assertEqual(len({r["sender"] for r in self.desktop.tray_registrations()}), 1)

        # A Wayland client cannot place a menu of its own: a click the panel passes on is
        # answered with an error that says so, on which panels show the published menu.
        for method in ("Activate", "SecondaryActivate", "ContextMenu"):
            self.assertEqual(item.pass_click(method, 10, 10), NO_OWN_MENU_ERROR, method)

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        self.assertIn("SIGINT received, stopping", self.log_text())
        self.assertNotIn("SIGTERM", self.log_text())

    def test_an_unexpected_stop_is_reported_and_answered_over_the_accessibility_bus(self):
        launcher, _item = self.start(app="fixture")
        self.assert_desktop_front_end_on_wayland(launcher)
        [first] = self.server_pids()

        processes.kill(first, signal.SIGKILL)
        tree, alert = self.wait_for_alert_window(launcher)
        self.assertEqual((alert.title, sorted(alert.texts), list(alert.buttons)),
                         ("Lumivane", sorted([MESSAGE, INFORMATIVE]),
                          ["Start Again", "Show Log", "Quit"]))
        tree.press(alert.buttons["Start Again"])
        second = wait_until(lambda: set(self.server_pids()) - {first}, 60, "a new server")
        self.wait_for_event("request", path="/login", pid=next(iter(second)))
        wait_until(lambda: not tree.alerts(), 30, "the alert to close")

        processes.kill(next(iter(second)), signal.SIGKILL)
        tree, alert = self.wait_for_alert_window(launcher)
        tree.press(alert.buttons["Quit"])
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.desktop.file_manager_calls(), [])
        self.assertEqual(len(self.app_events("started")), 2)
        # Only the first server answered before its stop; a page opens once for it.
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 1, self.desktop.opened_urls())
        self.assertEqual(parse_qs(urlsplit(self.desktop.opened_urls()[0]).query)["next"], ["/"])


class WaylandWithoutTrayHost(LauncherTestCase):
    desktop_class = WaylandDesktop
    accessibility = True
    tray_host = False

    def test_the_window_stands_in_until_a_tray_host_comes(self):
        bundle = self.make_bundle(app="fixture")
        launched = time.monotonic()
        launcher = self.launch(bundle)
        tree, window = wait_for_command_window(self, launcher)
        self.assertGreaterEqual(time.monotonic() - launched, GRACE_AT_LEAST,
                                "the window did not wait for a host")
        assert_command_window(self, window)
        self.wait_for_urls(1)
        handoff = handoff_url(self)

        tree.press(window.buttons["Connect Quest\u2026"])
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff, "/?pair=1")
        tree.press(window.buttons["Show Log"])
        self.assertEqual(self.wait_for_file_manager(1),
                         [{"method": "ShowItems", "uris": [self.log_path.as_uri()]}])

        host = self.desktop.start_tray_host()
        item = self.tray_item(launcher)
        wait_until(lambda: not tree.showing(window.path), 60, "the window to close")
        self.assertEqual([e.label for e in item.menu() if not e.is_separator], COMMANDS)
        self.assertEqual([r["host"] for r in self.desktop.tray_registrations()], [host])

        item.click("Open Lumivane")
        assert_handoff_with_next(self, self.wait_for_urls(3)[-1], handoff, "/")
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual([e["name"] for e in self.app_events("signal")], ["SIGINT"])


if __name__ == "__main__":
    unittest.main()
