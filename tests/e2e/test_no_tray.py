"""A desktop without a tray: no StatusNotifierItem host on the bus and no XEmbed tray on the
X screen. After a grace period Lumivane shows a small window with the menu's commands as
buttons; closing it quits as "Quit Lumivane" does; a tray host that appears later takes
over from it, and one that goes away brings it back."""

import sys
import time
import unittest

from harness import window_manager
from harness.case import EXIT_TIMEOUT, START_TIMEOUT, LauncherTestCase
from harness.waiting import wait_until
from harness.tray import TrayItem
from test_main_road import assert_handoff_with_next, handoff_url
from test_menu import EXPECTED_MENU, SEPARATOR

TITLE = "Lumivane"
COMMANDS = [entry[0] for entry in EXPECTED_MENU if entry != SEPARATOR]
# The window waits about 3 s for a tray host, counted from after the launch (or from when
# the last host left), so it cannot show sooner than this; a loaded machine only delays it.
GRACE_AT_LEAST = 2.5


def wait_for_command_window(case, launcher):
    """The program's accessible tree and its shown window with the commands, as a screen
    reader reads it (buttons in reading order)."""
    tree = wait_until(lambda: case.accessible_tree(launcher), START_TIMEOUT,
                      "the program's accessible tree")

    def shown():
        return [tree.describe_window(path) for path in tree.windows(TITLE)
                if tree.showing(path)]
    windows = wait_until(shown, START_TIMEOUT, f"a window titled {TITLE!r} on the screen")
    case.assertEqual(len(windows), 1, "more than one window is shown")
    return tree, windows[0]


def assert_command_window(case, window):
    """The window shows a picture, one line that says what it is, and the menu's commands
    as buttons in the menu's order."""
    case.assertEqual(list(window.buttons), COMMANDS)
    case.assertGreaterEqual(window.pictures, 1, "the window shows no picture")
    [line] = [text for text in window.texts if "tray" in text]
    for words in ("system tray", "clos", "quit"):
        case.assertIn(words, line.lower())


class WindowCase(LauncherTestCase):
    """A session that starts without a tray host, and what its tests share."""
    tray_host = False

    def start(self, **bundle_options):
        bundle_options.setdefault("app", "fixture")
        bundle = self.make_bundle(**bundle_options)
        launched = time.monotonic()
        launcher = self.launch(bundle)
        window, shown = self.wait_for_window(launcher)
        return bundle, launcher, window, shown - launched

    def wait_for_window(self, launcher, timeout=START_TIMEOUT):
        """The X window and the time it was first seen."""
        def shown():
            if launcher.poll() is not None:
                raise AssertionError(f"lumivane exited with {launcher.returncode}")
            return self.desktop.windows(TITLE)
        windows = wait_until(shown, timeout, f"a window titled {TITLE!r}")
        seen = time.monotonic()
        self.assertEqual(len(windows), 1, "more than one window is shown")
        return windows[0], seen

    def click(self, tree, button):
        """Clicks the button with the mouse, in its middle, as a user would."""
        x, y, width, height = tree.extents(button)
        self.desktop.click(x + width // 2, y + height // 2)

    def item_with_host(self, launcher, host):
        """The status item that `launcher` registered with the tray host of process `host`."""
        def registered():
            if launcher.poll() is not None:
                raise AssertionError(f"lumivane exited with {launcher.returncode}")
            return [r for r in self.desktop.tray_registrations() if r["host"] == host]
        [entry] = wait_until(registered, START_TIMEOUT, "the item to register with the host")
        item = TrayItem(self.desktop.bus_address, entry["service"], entry["path"])
        self.addCleanup(item.close)
        return item

    def window_is_gone(self, window):
        return not self.desktop.window_is_visible(window) and not self.desktop.windows(TITLE)

    def signals_received(self):
        return [e["name"] for e in self.app_events("signal")]


class NoTrayHost(WindowCase):
    accessibility = True

    def setUp(self):
        super().setUp()
        # Neither kind of tray: no StatusNotifierItem watcher and no XEmbed tray manager.
        self.assertFalse(self.desktop.name_has_owner("org.kde.StatusNotifierWatcher"))
        self.assertEqual(self.desktop.selection_owner("_NET_SYSTEM_TRAY_S0"), 0)

    def test_the_window_shows_after_the_grace_period_and_each_button_works(self):
        _bundle, launcher, window, delay = self.start()
        sys.stderr.write(f"\nno-tray window shown {delay:.2f} s after the launch\n")
        self.assertGreaterEqual(delay, GRACE_AT_LEAST, "the window did not wait for a host")
        [first] = self.wait_for_urls(1)
        handoff = handoff_url(self)
        assert_handoff_with_next(self, first, handoff, "/")

        tree, shown = wait_for_command_window(self, launcher)
        assert_command_window(self, shown)
        self.screenshot("no-tray-window", window, stable_name="no-tray-window")

        expectations = [
            ("Open Lumivane", lambda: assert_handoff_with_next(
                self, self.wait_for_urls(2)[-1], handoff, "/")),
            ("Connect Quest\u2026", lambda: assert_handoff_with_next(
                self, self.wait_for_urls(3)[-1], handoff, "/?pair=1")),
            ("Licences & Credits", lambda: self.assertEqual(
                self.wait_for_urls(4)[-1], "http://localhost:8000/licenses")),
            ("Show Log", lambda: self.assertEqual(
                self.wait_for_file_manager(1),
                [{"method": "ShowItems", "uris": [self.log_path.as_uri()]}])),
            # A check box: checked once the autostart entry is written.
            ("Start at Login", lambda: wait_until(
                lambda: autostart.exists() and tree.checked(shown.buttons["Start at Login"]),
                START_TIMEOUT, "the entry written and the box checked")),
        ]
        autostart = self.desktop.config_home / "autostart" / "io.lumivane.Launcher.desktop"
        self.assertFalse(tree.checked(shown.buttons["Start at Login"]))
        for title, expect in expectations:
            with self.subTest(button=title):
                self.click(tree, shown.buttons[title])
                expect()
                self.assertTrue(self.desktop.window_is_visible(window))

        self.desktop.press(window, "ctrl+o")
        assert_handoff_with_next(self, self.wait_for_urls(5)[-1], handoff, "/")

        self.click(tree, shown.buttons["Quit Lumivane"])
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.signals_received(), ["SIGINT"])
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 5, self.desktop.opened_urls())

    def test_closing_the_window_stops_the_server_gracefully_and_quits(self):
        _bundle, launcher, window, _delay = self.start()
        self.wait_for_urls(1)
        self.assertIn("WM_DELETE_WINDOW",
                      window_manager.protocols(self.desktop.environment(), window))
        window_manager.close(self.desktop.display, window)
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.signals_received(), ["SIGINT"])
        self.assertEqual(len(self.app_events("exit")), 1)
        self.assertEqual(self.wait_for_processes_to_end(), {})

    def test_a_second_launch_raises_the_window_and_opens_the_main_page(self):
        bundle, first, window, _delay = self.start()
        self.wait_for_urls(1)
        # A window of another program on top of Lumivane's.
        self.desktop.start_program(
            "cover", ["xmessage", "-geometry", "1024x768+0+0", "another program's window"])
        [covering] = wait_until(lambda: self.desktop.windows("xmessage"), START_TIMEOUT,
                                "the other program's window")

        def above(upper, lower):
            order = window_manager.stacking_order(self.desktop.environment())
            return order.index(upper) > order.index(lower)
        wait_until(lambda: above(covering, window), EXIT_TIMEOUT, "the other window on top")

        second = self.launch(bundle)
        self.assertEqual(self.wait_for_exit(second), 0)
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff_url(self), "/")
        wait_until(lambda: above(window, covering), EXIT_TIMEOUT, "Lumivane's window on top")
        self.assertEqual(self.desktop.windows(TITLE), [window])
        self.assertEqual(len(self.server_pids()), 1, "the second launch started a server")

        self.desktop.press(window, "ctrl+q")
        self.assertEqual(self.wait_for_exit(first), 0)
        self.assertEqual(self.signals_received(), ["SIGINT"])

    def test_a_host_that_comes_later_replaces_the_window_and_one_that_goes_brings_it_back(self):
        _bundle, launcher, window, _delay = self.start()
        self.wait_for_urls(1)

        figures = {}
        for run in (1, 2):
            started = time.monotonic()
            host = self.desktop.start_tray_host()
            item = self.item_with_host(launcher, host)
            wait_until(lambda: self.window_is_gone(window), START_TIMEOUT,
                       "the window to close")
            figures[f"host {run} up -> item registered and window gone"] = \
                time.monotonic() - started
            self.assertEqual([e.label for e in item.menu() if not e.is_separator],
                             COMMANDS)
            registrations = [r for r in self.desktop.tray_registrations()
                             if r["host"] == host]
            self.assertEqual(len(registrations), 1, registrations)
            # The window stays away while the host is there.
            self.assertEqual(self.desktop.windows(TITLE), [])

            if run == 1:
                gone = time.monotonic()
                self.desktop.stop_tray_host()
                window, seen = self.wait_for_window(launcher)
                figures["host gone -> window shown"] = seen - gone
                self.assertGreaterEqual(seen - gone, GRACE_AT_LEAST,
                                        "the window did not wait for a host")

        sys.stderr.write("\n" + "".join(f"{name}: {value:.2f} s\n"
                                        for name, value in figures.items()))
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.signals_received(), ["SIGINT"])


class HostlessWatcher(WindowCase):
    """A watcher on the bus that no host has registered with: the item registers, yet
    nothing shows it, so the window comes as on a desktop without a tray."""

    def setUp(self):
        super().setUp()
        self.host = self.desktop.start_tray_host(hostless=True)

    def test_the_window_comes_and_a_host_that_registers_later_takes_over(self):
        _bundle, launcher, window, _delay = self.start()
        self.wait_for_urls(1)
        item = self.item_with_host(launcher, self.host)
        self.assertTrue(self.desktop.window_is_visible(window))

        self.desktop.register_host()
        wait_until(lambda: self.window_is_gone(window), START_TIMEOUT, "the window to close")
        registrations = [r for r in self.desktop.tray_registrations() if r["host"] == self.host]
        self.assertEqual(len(registrations), 1, registrations)
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.signals_received(), ["SIGINT"])


class BusLost(WindowCase):
    """The session bus's daemon dies under a running Lumivane whose item a panel shows; the
    display stays. The window comes, its commands work, and Quit stops the server."""

    def test_the_window_comes_and_quit_from_it_stops_the_server_gracefully(self):
        host = self.desktop.start_tray_host()
        launcher = self.launch(self.make_bundle(app="fixture"))
        self.item_with_host(launcher, host)
        self.wait_for_urls(1)
        self.assertEqual(self.desktop.windows(TITLE), [], "a window beside the tray item")

        self.desktop.kill_bus()
        window, _seen = self.wait_for_window(launcher)
        self.desktop.press(window, "ctrl+o")
        self.assertEqual(len(self.wait_for_urls(2)), 2)
        self.desktop.press(window, "ctrl+q")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual([e["name"] for e in self.wait_for_event("signal")], ["SIGINT"])
        self.assertEqual([e["status"] for e in self.wait_for_event("exit")], [0])


if __name__ == "__main__":
    unittest.main()
