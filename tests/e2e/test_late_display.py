"""A display that comes after the program. A session's autostart or a user service may start
Lumivane a few seconds before the X server or the compositor listens, with no terminal on
standard input: the program waits for the display and comes up on it, item and page, rather
than settling for the terminal front end for the whole session."""

import time
import unittest

from harness.case import LauncherTestCase
from harness.wayland import WaylandDesktop
from test_real_tray import LEFT, PanelCase
from test_wayland import TERMINAL_KEYS

# How long after the program the display comes; well inside the program's wait.
LATE_BY = 3
GAVE_UP = "the display could not be reached"


class LateDisplayScenario:
    late_display = True

    def test_the_program_waits_for_the_display_and_comes_up_on_it(self):
        bundle = self.make_bundle(app="stand-in")
        launcher = self.launch(bundle)
        time.sleep(LATE_BY)
        self.assertIsNone(launcher.poll(), self.launcher_output(launcher))
        # Still waiting for the display: no front end yet, so no server either.
        self.assertEqual(self.server_pids(), {})
        self.desktop.start_display()

        item = self.tray_item(launcher)
        self.wait_for_urls(1)
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 1, self.desktop.opened_urls())
        self.assertEqual(len(self.desktop.tray_registrations()), 1)
        output = self.launcher_output(launcher)
        self.assertNotIn(GAVE_UP, output)
        self.assertNotIn(TERMINAL_KEYS, output)


class LateX11Display(LateDisplayScenario, LauncherTestCase):
    pass


class LateWaylandDisplay(LateDisplayScenario, LauncherTestCase):
    desktop_class = WaylandDesktop


class LateX11DisplayInXfcePanel(PanelCase):
    """The same in a real panel: the X server and then xfce4-panel come after the program,
    as in a session whose autostart runs before the display is up."""

    late_display = True

    def test_the_item_shows_in_the_panel_and_its_menu_works(self):
        self.launcher = self.launch(self.bundle)
        time.sleep(LATE_BY)
        self.assertIsNone(self.launcher.poll(), self.launcher_output(self.launcher))
        self.assertEqual(self.server_pids(), {})
        self.desktop.start_display()
        self.panel.start()

        self.wait_for_item_in_panel(self.launcher)
        self.assert_one_icon(self.launcher)
        self.wait_for_urls(1)
        menu = self.open_menu(*self.icon_centre(), LEFT)
        self.screenshot("menu-open", window=None, stable_name="late-display-panel")
        self.choose(menu, "Open Lumivane")
        self.wait_for_urls(2)
        self.quit_from_the_panel()
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 2, self.desktop.opened_urls())
        self.assertNotIn(GAVE_UP, self.launcher_output(self.launcher))


if __name__ == "__main__":
    unittest.main()
