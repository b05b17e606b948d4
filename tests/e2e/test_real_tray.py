"""Lumivane in real trays: xfce4-panel (a StatusNotifierItem host) in a dark and a light
theme, and trayer (an XEmbed tray only); and tray hosts that start after Lumivane or
restart while it runs.

The panel is driven as a user drives it: the pointer clicks the icon where the panel draws
it, the menu that opens is found on the screen, and a command is chosen from it with the
keyboard."""

import sys
import time
import unittest

from harness.bundle import exit_statuses
from harness.case import START_TIMEOUT, LauncherTestCase
from harness.panels import Registrations, Trayer, XfcePanel
from harness.pictures import (Picture, contrast_ratio, distance_to_blend, read_picture,
                              strongest_contrast)
from harness.waiting import wait_until
from harness.tray import TrayItem
from test_main_road import assert_handoff_with_next, handoff_url

LEFT, MIDDLE, RIGHT = 1, 2, 3
BUTTONS = {"left": LEFT, "middle": MIDDLE, "right": RIGHT}
# The menu's commands from top to bottom (separators are passed over by the keyboard).
COMMANDS = ["Open Lumivane", "Connect Quest\u2026", "Show Log", "Licences & Credits",
            "Start at Login", "Quit Lumivane"]
# A menu holds the commands: taller than this, where a tooltip is not.
MENU_MIN_HEIGHT = 5 * 16
# How far from the point clicked a menu may open: the panel's height.
MENU_MAX_GAP = 32
# WCAG's least contrast for graphics that must be seen.
LEAST_CONTRAST = 3.0
# After the item has registered, how long no second registration may follow.
QUIET_PERIOD = 3


def autostart_entry(case):
    return case.desktop.config_home / "autostart" / "io.lumivane.Launcher.desktop"


def measured(text):
    """A figure the run measured, shown in the test's output."""
    sys.stderr.write(f"\nmeasured: {text}\n")


class ContrastRatio(unittest.TestCase):
    def test_known_colour_pairs(self):
        # WCAG 2 figures, as contrast checkers give them.
        cases = [
            ("black on white", (0, 0, 0), (255, 255, 255), 21.0),
            ("white on black", (255, 255, 255), (0, 0, 0), 21.0),
            ("the same colour", (53, 53, 53), (53, 53, 53), 1.0),
            ("#767676 on white", (118, 118, 118), (255, 255, 255), 4.54),
            ("#777777 on white", (119, 119, 119), (255, 255, 255), 4.48),
            ("grey #808080 on white", (128, 128, 128), (255, 255, 255), 3.95),
            ("red on white", (255, 0, 0), (255, 255, 255), 4.00),
            ("blue on white", (0, 0, 255), (255, 255, 255), 8.59),
            ("green on black", (0, 255, 0), (0, 0, 0), 15.30),
            ("black on a dark panel #353535", (0, 0, 0), (53, 53, 53), 1.71),
        ]
        for name, first, second, ratio in cases:
            with self.subTest(name):
                self.assertAlmostEqual(contrast_ratio(first, second), ratio, places=2)

    def test_the_most_contrasting_pixels_decide_but_not_a_stray_one(self):
        white, black, grey = (255, 255, 255), (0, 0, 0), (128, 128, 128)
        cases = [
            ("all black on white", [black] * 10, white, 6, 21.0),
            ("a black outline around grey", [black] * 6 + [grey] * 30, white, 6, 21.0),
            ("one black pixel in grey", [black] + [grey] * 30, white, 6, 3.95),
            ("fewer pixels than needed", [black] * 5, white, 6, 1.0),
            ("nothing but the background", [white] * 20, white, 6, 1.0),
        ]
        for name, colours, background, least, ratio in cases:
            with self.subTest(name):
                self.assertAlmostEqual(strongest_contrast(colours, background, least), ratio,
                                       places=2)


    def test_a_drawing_in_one_colour_lies_on_the_mix_of_panel_and_text_colour(self):
        panel, text = (239, 240, 241), (35, 38, 41)
        cases = [
            ("the panel's colour", panel, 0.0),
            ("the text colour", text, 0.0),
            ("an antialiased edge, half and half", (137, 139, 141), 0.0),
            ("beyond the text colour, darker", (0, 0, 0), 66.0),
            ("a white fill on a light panel", (255, 255, 255), 26.0),
            ("a red pixel", (255, 0, 0), 211.3),
        ]
        for name, colour, distance in cases:
            with self.subTest(name):
                self.assertAlmostEqual(distance_to_blend(colour, panel, text), distance, places=1)
        # A text colour the same as the panel's leaves one colour to be near.
        self.assertAlmostEqual(distance_to_blend((9, 9, 9), (50, 50, 50), (50, 50, 50)),
                               71.0, places=1)

    def test_changed_runs_are_the_boxes_of_columns_that_differ_from_left_to_right(self):
        def picture(marks):
            width, height = 12, 4
            rgb = bytearray(3 * width * height)
            for x, y in marks:
                rgb[3 * (y * width + x):3 * (y * width + x) + 3] = b"\xff\xff\xff"
            return Picture(width, height, bytes(rgb))
        blank = picture([])
        cases = [
            ("nothing changed", [], []),
            ("one pixel", [(2, 1)], [(2, 1, 1, 1)]),
            ("two marks close together make one run", [(2, 1), (5, 3)], [(2, 1, 4, 3)]),
            ("two marks apart make two runs", [(1, 0), (9, 2)], [(1, 0, 1, 1), (9, 2, 1, 1)]),
            ("outside the box is not seen", [(11, 3)], []),
        ]
        for name, marks, runs in cases:
            with self.subTest(name):
                self.assertEqual(blank.changed_runs(picture(marks), (0, 0, 11, 4), gap=3), runs)


class TrayCase(LauncherTestCase):
    """A session without the fixture tray host, and the helpers to drive a real one."""

    tray_host = False

    def open_menu(self, x, y, button):
        """Clicks at (x, y) and returns the menu window that opens."""
        shown = {w.id for w in self.desktop.popups()}
        self.desktop.click(x, y, button)

        def opened():
            menus = [w for w in self.desktop.popups()
                     if w.id not in shown and w.height >= MENU_MIN_HEIGHT]
            return menus[0] if menus else None
        menu = wait_until(opened, START_TIMEOUT, f"a menu to open on button {button}")
        # Beside the point clicked (a menu that does not fit is moved back on the screen,
        # so the point may be at its edge), not somewhere else on the screen.
        gap_x = max(menu.x - x, 0, x - (menu.x + menu.width))
        gap_y = max(menu.y - y, 0, y - (menu.y + menu.height))
        self.assertLessEqual(max(gap_x, gap_y), MENU_MAX_GAP,
                             f"the menu opened at {menu} for a click at {(x, y)}")
        return menu

    def close_menu(self, menu):
        self.desktop.key("Escape")
        self.wait_until_closed(menu)

    def wait_until_closed(self, menu):
        wait_until(lambda: menu.id not in {w.id for w in self.desktop.popups()},
                   START_TIMEOUT, "the menu to close")

    def choose(self, menu, command):
        """Chooses a command in the open menu with the keyboard, as a user may."""
        self.desktop.key(*["Down"] * (COMMANDS.index(command) + 1), "Return")
        self.wait_until_closed(menu)

    def assert_quits_gracefully(self, launcher, bundle):
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        self.assertEqual([s["returncode"] for s in exit_statuses(bundle)], [0])
        self.assertIn("SIGINT received, stopping", self.log_text())
        self.assertNotIn("SIGTERM", self.log_text())


class PanelCase(TrayCase):
    dark = True

    def setUp(self):
        super().setUp()
        self.panel = XfcePanel(self.desktop, dark=self.dark)
        self.bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")

    def our_items(self, launcher):
        return [item for item in self.panel.items()
                if self._connection_pid(item.split("/", 1)[0]) == launcher.pid]

    def wait_for_item_in_panel(self, launcher):
        """Waits until the panel lists the launcher's item and draws it; returns where."""
        wait_until(lambda: self.our_items(launcher), START_TIMEOUT,
                   "the panel to list the item")
        return self.icon_box()

    def icon_box(self):
        """Where the panel draws the icon, with the pointer away from it (so that the
        panel does not highlight it)."""
        screen = self.desktop.screen()
        self.desktop.move_pointer(screen.width - 1, screen.height - 1)

        def drawn():
            shot = self.desktop.screenshot(self.desktop.output / "panel.png")
            return self.panel.icon_box(shot)
        return wait_until(drawn, START_TIMEOUT, "the panel to draw the icon")

    def icon_centre(self):
        x, y, width, height = self.icon_box()
        return x + width // 2, y + height // 2

    def quit_from_the_panel(self, button=RIGHT):
        menu = self.open_menu(*self.icon_centre(), button)
        self.choose(menu, "Quit Lumivane")
        self.assert_quits_gracefully(self.launcher, self.bundle)

    def assert_one_icon(self, launcher):
        """One item in the panel: one registered item, and no window docked beside it."""
        self.assertEqual(len(self.our_items(launcher)), 1, self.panel.items())
        self.assertEqual(self.panel.docked_windows(launcher.pid), [])


class PanelInBothThemes:
    """What holds in the panel's dark and light theme alike, with the panel up before
    Lumivane starts."""

    def setUp(self):
        super().setUp()
        self.panel.start()
        self.launcher = self.launch(self.bundle)
        self.wait_for_urls(1)
        self.wait_for_item_in_panel(self.launcher)

    def test_left_middle_and_right_click_each_open_the_menu(self):
        x, y = self.icon_centre()
        for name, button in BUTTONS.items():
            with self.subTest(name):
                menu = self.open_menu(x, y, button)
                self.screenshot(f"{name}-click", window=menu.id)
                self.close_menu(menu)
        self.assert_one_icon(self.launcher)
        self.quit_from_the_panel()

    def test_the_icon_stands_out_against_the_panel(self):
        box = self.icon_box()
        shot = read_picture(self.screenshot("panel"))
        background = self.panel.background(shot)
        ratio = strongest_contrast(shot.colours(box), background)
        theme = "dark" if self.dark else "light"
        measured(f"icon contrast on the {theme} panel (background "
                 f"#{bytes(background).hex()}): {ratio:.2f}:1")
        # The picture for the README: the panel with the icon and its menu open.
        x, y = box[0] + box[2] // 2, box[1] + box[3] // 2
        menu = self.open_menu(x, y, LEFT)
        panel = self.panel.window()
        right = max(menu.x + menu.width + 24, panel.x + 320)
        bottom = menu.y + menu.height + 24
        picture = self.desktop.screenshot(self.artifacts / f"tray-{theme}.png",
                                          crop=(panel.x, panel.y, right - panel.x,
                                                bottom - panel.y))
        self.keep(picture, f"tray-{theme}")
        self.choose(menu, "Quit Lumivane")
        self.assert_quits_gracefully(self.launcher, self.bundle)
        self.assertGreaterEqual(ratio, LEAST_CONTRAST,
                                f"the icon is hard to see on the {theme} panel")

    def keep(self, path, stable_name):
        self.artifacts_root.mkdir(parents=True, exist_ok=True)
        (self.artifacts_root / f"{stable_name}.png").write_bytes(path.read_bytes())


class DarkPanel(PanelInBothThemes, PanelCase):
    dark = True

    def test_each_command_chosen_in_the_panel_works(self):
        handoff = handoff_url(self)
        # Each command from a menu opened another way, so that every way to the menu
        # leads to commands that work.
        buttons = [LEFT, MIDDLE, RIGHT, LEFT, MIDDLE, RIGHT]
        urls = 1
        for command, button in zip(COMMANDS, buttons):
            with self.subTest(command):
                x, y = self.icon_centre()
                menu = self.open_menu(x, y, button)
                self.choose(menu, command)
                if command == "Open Lumivane":
                    urls += 1
                    assert_handoff_with_next(self, self.wait_for_urls(urls)[-1], handoff, "/")
                elif command == "Connect Quest\u2026":
                    urls += 1
                    assert_handoff_with_next(self, self.wait_for_urls(urls)[-1], handoff,
                                             "/?pair=1")
                elif command == "Show Log":
                    [shown] = self.wait_for_file_manager(1)
                    self.assertEqual(shown, {"method": "ShowItems",
                                             "uris": [self.log_path.as_uri()]})
                elif command == "Licences & Credits":
                    urls += 1
                    self.assertEqual(self.wait_for_urls(urls)[-1],
                                     "http://localhost:8000/licenses")
                elif command == "Start at Login":
                    wait_until(autostart_entry(self).exists, START_TIMEOUT,
                               "the autostart entry to be written")
                else:
                    self.assert_quits_gracefully(self.launcher, self.bundle)
                if command != "Quit Lumivane":
                    self.assertIsNone(self.launcher.poll())
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), urls)


class LightPanel(PanelInBothThemes, PanelCase):
    dark = False


class XEmbedTray(TrayCase):
    def test_the_icon_docks_in_trayer_and_a_click_opens_the_menu(self):
        trayer = Trayer(self.desktop).start()
        bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")
        launcher = self.launch(bundle)
        self.wait_for_urls(1)
        [icon] = wait_until(
            lambda: [w for w in trayer.docked_windows(launcher.pid)
                     if w.viewable and w.width > 1 and w.height > 1],
            START_TIMEOUT, "the icon to dock in trayer")
        self.assertFalse(self.desktop.name_has_owner("org.kde.StatusNotifierWatcher"))
        self.screenshot("docked")
        for name, button in BUTTONS.items():
            with self.subTest(name):
                menu = self.open_menu(*icon.centre, button)
                self.screenshot(f"{name}-click", window=menu.id)
                self.close_menu(menu)
        menu = self.open_menu(*icon.centre, LEFT)
        self.choose(menu, "Quit Lumivane")
        self.assert_quits_gracefully(launcher, bundle)


class OwnMenuShortcuts(TrayCase):
    """The menu Lumivane draws itself (here for trayer, an XEmbed tray) shows Ctrl+O and
    Ctrl+Q beside its commands: while it is open, those keys choose them. Each key is tried
    in a launch of its own, on a menu opened afresh: after an entry is chosen with the
    keyboard (Return as well), Qt's tray icon lets the next click on it go by."""

    def start(self, trayer, bundle):
        launcher = self.launch(bundle)
        [icon] = wait_until(
            lambda: [w for w in trayer.docked_windows(launcher.pid)
                     if w.viewable and w.width > 1 and w.height > 1],
            START_TIMEOUT, "the icon to dock in trayer")
        return launcher, icon

    def test_the_shown_shortcuts_choose_their_commands_while_the_menu_is_open(self):
        trayer = Trayer(self.desktop).start()
        bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")
        launcher, icon = self.start(trayer, bundle)
        self.wait_for_urls(1)
        menu = self.open_menu(*icon.centre, LEFT)
        self.desktop.key("ctrl+o")
        self.wait_until_closed(menu)
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff_url(self), "/")
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 2, "Ctrl+O opened more than one page")
        launcher.terminate()
        self.assertEqual(self.wait_for_exit(launcher), 0)

        launcher, icon = self.start(trayer, bundle)
        self.wait_for_urls(3)
        menu = self.open_menu(*icon.centre, LEFT)
        self.desktop.key("ctrl+q")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        self.assertEqual([s["returncode"] for s in exit_statuses(bundle)], [0, 0])


class XEmbedOwnerDies(TrayCase):
    """A tray manager killed right after it takes the tray selection, while Lumivane's
    window stands in for a tray: the icon must not count as docked in a tray that is gone."""

    def wait_for_window(self, launcher):
        def shown():
            if launcher.poll() is not None:
                raise AssertionError(f"lumivane exited with {launcher.returncode}")
            return [w for w in self.desktop.windows("Lumivane") if self.desktop.window_is_visible(w)]
        return wait_until(shown, START_TIMEOUT, "Lumivane's window")

    def test_the_window_stays_or_comes_back_and_the_next_tray_gets_the_icon(self):
        bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")
        launcher = self.launch(bundle)
        self.wait_for_urls(1)
        self.wait_for_window(launcher)

        doomed = Trayer(self.desktop).start()
        doomed.process.kill()
        doomed.process.wait(timeout=30)
        self.desktop.stop_program(doomed.process)
        self.wait_for_window(launcher)

        trayer = Trayer(self.desktop).start()
        [icon] = wait_until(
            lambda: [w for w in trayer.docked_windows(launcher.pid)
                     if w.viewable and w.width > 1 and w.height > 1],
            START_TIMEOUT, "the icon to dock in the second trayer")
        wait_until(lambda: not [w for w in self.desktop.windows("Lumivane")
                                if self.desktop.window_is_visible(w)],
                   START_TIMEOUT, "the window to close")
        menu = self.open_menu(*icon.centre, LEFT)
        self.choose(menu, "Quit Lumivane")
        self.assert_quits_gracefully(launcher, bundle)


class LateHost(TrayCase):
    """The fixture tray host, started late or restarted while Lumivane runs."""

    def setUp(self):
        super().setUp()
        self.monitor = Registrations(self.desktop)
        self.bundle = self.make_bundle(app="stand-in")

    def registrations(self, launcher, host):
        return [entry for entry in self.desktop.tray_registrations()
                if entry["host"] == host
                and self._connection_pid(entry["sender"]) == launcher.pid]

    def wait_for_one_registration(self, launcher, host):
        """Waits for the item to register with `host`, and for a while longer to see that
        it does so once. Returns the item and how long after the host took its name on the
        bus the item registered (seconds, by the bus's clock)."""
        wait_until(lambda: self.registrations(launcher, host), START_TIMEOUT,
                   "the item to register with the tray host")
        time.sleep(QUIET_PERIOD)
        [entry] = self.registrations(launcher, host)
        [call] = [c for c in self.monitor.calls() if c[1] == entry["sender"]
                  and c[0] >= self.monitor.watcher_appearances()[-1]]
        item = TrayItem(self.desktop.bus_address, entry["service"], entry["path"])
        self.addCleanup(item.close)
        return item, call[0] - self.monitor.watcher_appearances()[-1]

    def assert_menu_works(self, item):
        urls = len(self.desktop.opened_urls())
        item.click("Licences & Credits")
        self.assertEqual(self.wait_for_urls(urls + 1)[-1], "http://localhost:8000/licenses")

    def test_a_host_that_starts_5_or_30_s_after_lumivane_gets_the_item_once(self):
        for delay in (5, 30):
            with self.subTest(delay=delay):
                started = time.monotonic()
                launcher = self.launch(self.bundle)
                # Lumivane runs, and has opened its page, before any host is there.
                self.wait_for_urls(len(self.desktop.opened_urls()) + 1)
                time.sleep(max(0.0, started + delay - time.monotonic()))
                host = self.desktop.start_tray_host()
                item, took = self.wait_for_one_registration(launcher, host)
                measured(f"host started {delay} s after Lumivane: the item registered "
                         f"{took:.3f} s after the host took its name")
                self.assert_menu_works(item)
                item.click("Quit Lumivane")
                self.assertEqual(self.wait_for_exit(launcher), 0)
                self.desktop.stop_tray_host()

    def test_a_host_that_restarts_gets_the_item_once_each_time(self):
        host = self.desktop.start_tray_host()
        launcher = self.launch(self.bundle)
        self.wait_for_urls(1)
        item, _ = self.wait_for_one_registration(launcher, host)
        for restart in (1, 2):
            with self.subTest(restart=restart):
                self.desktop.stop_tray_host()
                host = self.desktop.start_tray_host()
                item, took = self.wait_for_one_registration(launcher, host)
                measured(f"host restart {restart}: the item registered {took:.3f} s after "
                         "the host took its name")
                self.assert_menu_works(item)
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)


class LatePanel(PanelCase):
    """xfce4-panel started after Lumivane, then restarted."""

    def setUp(self):
        super().setUp()
        self.monitor = Registrations(self.desktop)

    def our_calls(self):
        return [call for call in self.monitor.calls()
                if self._connection_pid(call[1]) == self.launcher.pid]

    def test_a_panel_started_5_s_late_and_restarted_shows_one_item_each_time(self):
        started = time.monotonic()
        self.launcher = self.launch(self.bundle)
        self.wait_for_urls(1)
        time.sleep(max(0.0, started + 5 - time.monotonic()))
        for run in (1, 2):
            with self.subTest(run=run):
                if run > 1:
                    self.panel.stop()
                self.panel.start()
                wait_until(lambda: len(self.our_calls()) >= run, START_TIMEOUT,
                           "the item to register with the panel")
                appeared = self.monitor.watcher_appearances()[-1]
                measured(f"panel run {run}: the item registered "
                         f"{self.our_calls()[run - 1][0] - appeared:.3f} s after the panel's "
                         "watcher took its name")
                self.wait_for_item_in_panel(self.launcher)
                time.sleep(QUIET_PERIOD)
                self.assertEqual(len(self.our_calls()), run, self.monitor.calls())
                self.assert_one_icon(self.launcher)
                menu = self.open_menu(*self.icon_centre(), LEFT)
                self.close_menu(menu)
        self.quit_from_the_panel()


if __name__ == "__main__":
    unittest.main()
