"""Lumivane in KDE Plasma's own panel (plasmashell, with kded5 keeping the watcher), in
Plasma's Breeze theme, light and dark; and a Plasma that starts after Lumivane.

The icon is found where the panel draws it: the part of the panel that changes when the
item appears (or goes). It is clicked with the pointer, and a command is chosen from the
menu that opens with the keyboard, as in test_real_tray. Plasma draws a symbolic icon in
its theme's text colour, so the icon is checked against that colour too."""

import time
import unittest

from harness.case import START_TIMEOUT
from harness.panels import PlasmaShell, Registrations
from harness.pictures import (colour_distance, contrast_ratio, distance_to_blend,
                              read_picture, strongest_contrast)
from harness.tray import TrayItem
from harness.waiting import wait_until
from test_main_road import assert_handoff_with_next, handoff_url
from test_real_tray import LEAST_CONTRAST, LEFT, RIGHT, QUIET_PERIOD, TrayCase, measured

# The icon's strongest pixels (the six of most contrast) lie this near the theme's text
# colour (RGB distance); every pixel of the icon lies this near a mix of the panel's colour
# and that text colour: one colour, antialiased, and no outline or fill of another.
NEAR_FOREGROUND = 40
ONE_COLOUR = 16
STRONGEST = 6
# How long after Lumivane the late Plasma starts.
LATE_BY = 5


class PlasmaCase(TrayCase):
    dark = False
    # Seconds between the screenshots that must show the same panel for it to count as still.
    settle_interval = 0.05

    def setUp(self):
        super().setUp()
        self.plasma = PlasmaShell(self.desktop, dark=self.dark)
        self.bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")

    @property
    def theme(self):
        return "dark" if self.dark else "light"

    def our_items(self, launcher):
        return [item for item in self.plasma.items()
                if self._connection_pid(item.split("/", 1)[0]) == launcher.pid]

    def panel_picture(self, name):
        """A screenshot with the pointer on the desktop, away from the panel (whose items
        light up under it)."""
        screen = self.desktop.screen()
        self.desktop.move_pointer(screen.width // 2, 10)
        return read_picture(self.desktop.screenshot(self.desktop.output / f"{name}.png"))

    def settled_panel(self, name):
        """A picture of the panel once it is drawn and still: two screenshots in a row that
        show the same panel, of more than one colour (a panel not yet painted is black)."""
        pictures = []

        def still():
            pictures.append(self.panel_picture(name))
            if len(pictures) < 2:
                return None
            first, second = pictures[-2:]
            box = self.panel_box()
            if first.changed_runs(second, box) or len(set(second.colours(box))) < 2:
                return None
            return second
        return wait_until(still, START_TIMEOUT, "the panel to be drawn",
                          interval=self.settle_interval)

    def panel_box(self):
        panel = self.plasma.window()
        return panel.x, panel.y, panel.width, panel.height

    def new_icon(self, without, with_item):
        """The box of the leftmost part of the panel drawn in `with_item` over what is only
        the panel's colour in `without`, when it is the size of a tray icon. The item is the
        tray's first (leftmost), and the tray grows to the left into the empty panel; the
        items to its right may move by a pixel as it does, which changes the panel over what
        was drawn there already, and only the clock may change too, further right. While
        Plasma has made room for the item but not yet drawn its icon, nothing is new."""
        panel = self.panel_box()
        background = without.most_common_colour(panel)
        for box in without.changed_runs(with_item, panel):
            if without.bounds_of_difference(box, background) is not None:
                continue
            x, y, width, height = box
            limit = panel[3]
            return box if 8 <= width <= limit and 8 <= height <= limit else None
        return None

    def item(self, launcher):
        [entry] = self.our_items(launcher)
        service, path = entry.split("/", 1)
        item = TrayItem(self.desktop.bus_address, service, "/" + path)
        self.addCleanup(item.close)
        return item


class BreezeTheme:
    """What holds in Breeze light and Breeze dark alike, with Plasma up before Lumivane."""

    def setUp(self):
        super().setUp()
        self.plasma.start()
        before = self.settled_panel("before")
        self.launcher = self.launch(self.bundle)
        self.wait_for_urls(1)
        wait_until(lambda: self.our_items(self.launcher), START_TIMEOUT,
                   "Plasma's watcher to list the item")
        self.box = wait_until(lambda: self.new_icon(before, self.settled_panel("after")),
                              START_TIMEOUT, "the panel to draw the icon")

    def centre(self):
        x, y, width, height = self.box
        return x + width // 2, y + height // 2

    def test_a_left_and_a_right_click_open_the_menu_whose_first_entry_opens_the_main_page(self):
        handoff = handoff_url(self)
        for name, button in (("left", LEFT), ("right", RIGHT)):
            with self.subTest(name):
                menu = self.open_menu(*self.centre(), button)
                self.screenshot(f"{name}-click", window=menu.id)
                self.close_menu(menu)
        menu = self.open_menu(*self.centre(), LEFT)
        self.choose(menu, "Open Lumivane")
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff, "/")
        self.assertIsNone(self.launcher.poll())
        self.assertEqual(len(self.our_items(self.launcher)), 1, self.plasma.items())
        menu = self.open_menu(*self.centre(), RIGHT)
        self.choose(menu, "Quit Lumivane")
        self.assert_quits_gracefully(self.launcher, self.bundle)

    def test_the_icon_is_drawn_in_the_panels_text_colour(self):
        shot = read_picture(self.screenshot("panel"))
        x, y, width, height = self.box
        # The panel's colour: the commonest just around the icon.
        background = shot.most_common_colour((x - 4, y, width + 8, height))
        foreground = self.plasma.foreground()
        colours = shot.colours(self.box)
        ratio = strongest_contrast(colours, background, STRONGEST)
        strongest = sorted(colours, key=lambda c: contrast_ratio(c, background),
                           reverse=True)[:STRONGEST]
        farthest = max(colour_distance(c, foreground) for c in strongest)
        off_line = max(distance_to_blend(c, background, foreground) for c in colours)
        measured(f"Plasma Breeze {self.theme}: icon contrast {ratio:.2f}:1 on "
                 f"#{bytes(background).hex()}; strongest pixels within {farthest:.1f} of the "
                 f"text colour #{bytes(foreground).hex()}; every pixel within "
                 f"{off_line:.1f} of a mix of the two")
        # The pictures for the README: the panel's right end, and with the menu open (which
        # Plasma lays over the panel).
        panel = self.plasma.window()
        right_end = (panel.x + panel.width - 320, panel.y, 320, panel.height)
        self.keep(self.desktop.screenshot(self.artifacts / f"plasma-{self.theme}.png",
                                          crop=right_end), f"plasma-{self.theme}")
        menu = self.open_menu(*self.centre(), LEFT)
        self.screenshot(f"plasma-{self.theme}-menu", window=menu.id)
        self.choose(menu, "Quit Lumivane")
        self.assert_quits_gracefully(self.launcher, self.bundle)
        self.assertGreaterEqual(ratio, LEAST_CONTRAST,
                                f"the icon is hard to see on the {self.theme} panel")
        self.assertLessEqual(farthest, NEAR_FOREGROUND,
                             f"the icon is not drawn in the {self.theme} theme's text colour: "
                             f"{strongest}")
        self.assertLessEqual(off_line, ONE_COLOUR,
                             "the icon holds a colour besides the text colour")

    def keep(self, path, stable_name):
        self.artifacts_root.mkdir(parents=True, exist_ok=True)
        (self.artifacts_root / f"{stable_name}.png").write_bytes(path.read_bytes())


class BreezeLight(BreezeTheme, PlasmaCase):
    dark = False


class BreezeDark(BreezeTheme, PlasmaCase):
    dark = True


class LatePlasma(PlasmaCase):
    def test_a_plasma_started_5_s_after_lumivane_gets_the_item_once_and_draws_it(self):
        monitor = Registrations(self.desktop)
        started = time.monotonic()
        launcher = self.launch(self.bundle)
        self.wait_for_urls(1)
        time.sleep(max(0.0, started + LATE_BY - time.monotonic()))
        self.plasma.start()

        def ours():
            return [c for c in monitor.calls() if self._connection_pid(c[1]) == launcher.pid]
        wait_until(lambda: self.our_items(launcher), START_TIMEOUT,
                   "Plasma's watcher to list the item")
        measured(f"Plasma started {LATE_BY} s after Lumivane: the item registered "
                 f"{ours()[0][0] - monitor.watcher_appearances()[-1]:.3f} s after the "
                 "watcher took its name")
        time.sleep(QUIET_PERIOD)
        self.assertEqual(len(ours()), 1, monitor.calls())
        item = self.item(launcher)
        with_item = self.settled_panel("with-item")
        urls = len(self.desktop.opened_urls())
        item.click("Licences & Credits")
        self.assertEqual(self.wait_for_urls(urls + 1)[-1], "http://localhost:8000/licenses")
        # Where the item was drawn is where the panel changes when it goes.
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        box = wait_until(lambda: self.new_icon(self.settled_panel("without"), with_item),
                         START_TIMEOUT, "the icon to leave the panel")
        measured(f"the late Plasma drew the icon at {box}")


if __name__ == "__main__":
    unittest.main()
