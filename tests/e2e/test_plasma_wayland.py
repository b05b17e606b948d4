"""Lumivane in KDE Plasma's Wayland session: KWin as the compositor, Plasma's shell and
panel on it (harness/kwin.py). A Wayland client cannot place a menu of its own, so the
panel shows the menu the item publishes: on a right click, and on a left click too, which
Plasma passes on to the item first and answers with the published menu when the item says
it has none of its own to show. The icon is found where the panel draws it (what is newly
drawn over bare panel when the item comes), clicked through KWin's fake input, and an entry is
chosen from the menu with the keyboard."""

import unittest

from harness.case import START_TIMEOUT
from harness.kwin import HEIGHT, WIDTH, KWinDesktop, WaylandPlasmaShell
from harness.pictures import read_picture
from harness.waiting import wait_until
from test_main_road import assert_handoff_with_next, handoff_url
from test_plasma import PlasmaCase
from test_real_tray import COMMANDS, LEFT, RIGHT

# Plasma's default panel along the bottom of the screen is 44 pixels high.
PANEL_HEIGHT = 48


class PlasmaWayland(PlasmaCase):
    desktop_class = KWinDesktop
    # The panel slides in and is drawn again as its parts load: still means the same some
    # seconds apart.
    settle_interval = 2

    def setUp(self):
        super().setUp()
        self.plasma = WaylandPlasmaShell(self.desktop, dark=False)

    def panel_box(self):
        return 0, HEIGHT - PANEL_HEIGHT, WIDTH, PANEL_HEIGHT

    def panel_picture(self, name):
        self.desktop.move_pointer(WIDTH // 2, 10)
        return read_picture(self.desktop.screenshot(self.desktop.output / f"{name}.png"))

    def open_published_menu(self, x, y, button, name):
        self.desktop.open_menu(x, y, button, (0, 0, WIDTH, HEIGHT - PANEL_HEIGHT),
                               self.artifacts / name, START_TIMEOUT)

    def choose(self, command):
        self.desktop.key(*["Down"] * (COMMANDS.index(command) + 1), "Return")

    def test_a_left_and_a_right_click_open_the_published_menu_and_its_entries_work(self):
        self.plasma.start()
        before = self.settled_panel("before")
        launcher = self.launch(self.bundle)
        self.wait_for_urls(1)
        wait_until(lambda: self.our_items(launcher), START_TIMEOUT,
                   "Plasma's watcher to list the item")
        x, y, width, height = wait_until(
            lambda: self.new_icon(before, self.panel_picture("after")), START_TIMEOUT,
            "the panel to draw the icon")
        centre = (x + width // 2, y + height // 2)
        handoff = handoff_url(self)
        for opened, (name, button) in enumerate((("left", LEFT), ("right", RIGHT)), start=2):
            with self.subTest(name):
                self.open_published_menu(*centre, button, name)
                self.choose("Open Lumivane")
                assert_handoff_with_next(self, self.wait_for_urls(opened)[-1], handoff, "/")
        self.open_published_menu(*centre, LEFT, "quit")
        self.screenshot("menu", stable_name="plasma-wayland-menu")
        self.choose("Quit Lumivane")
        self.assert_quits_gracefully(launcher, self.bundle)


if __name__ == "__main__":
    unittest.main()
