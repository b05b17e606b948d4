"""Pictures drawn for the pixels they are shown on: at twice the density (QT_SCALE_FACTOR=2)
the no-tray window's picture and an alert's icon have edges no more blended than at one,
and in a tray 64 pixels high the XEmbed icon is drawn at the tray's size, not at 22 pixels.
The blend is measured across the strong edges of a screenshot (harness/pictures.py)."""

import sys
import unittest

from harness import window_manager
from harness.case import START_TIMEOUT, LauncherTestCase
from harness.panels import Trayer
from harness.pictures import Picture, edge_blend, read_picture
from harness.waiting import wait_until
from test_real_tray import LEFT, TrayCase

TITLE = "Lumivane"
# Each picture lies in the top left corner of its window, inside the layout's margins and
# before the text beside it: a square of this many points holds it and nothing else.
PICTURE_CORNER = 50
# The least change in brightness that counts as an edge: a light icon (a theme's yellow
# warning sign on a light window) has no stronger ones.
EDGE_STEP = 40
# How much more blended an edge at scale 2 may be than at scale 1 (measuring noise: the
# picture sits at other fractions of a pixel).
BLEND_SLACK = 0.25


def measured(text):
    sys.stderr.write(f"\nmeasured: {text}\n")


class EdgeBlend(unittest.TestCase):
    """The measure itself, by table: no session."""

    def test_rows_of_known_edges(self):
        cases = (
            ("a hard edge", [0, 0, 0, 255, 255, 255], 0.8),
            ("one blended pixel", [0, 0, 128, 255, 255], 1.6),
            ("that edge enlarged twice", [0, 0, 64, 192, 255, 255], 2.2),
            ("a step too small to count", [100, 100, 150, 150], 0.0),
            ("an edge each way", [0, 255, 255, 0], 0.8),
        )
        for name, values, width in cases:
            with self.subTest(name):
                row = Picture(len(values), 1, bytes(v for value in values for v in (value,) * 3))
                self.assertAlmostEqual(edge_blend(row, (0, 0, len(values), 1)), width, places=1)


def corner_blend(case, name, window, scale):
    """The edge blend of the picture in the window's top left corner, from a screenshot."""
    shot = read_picture(case.screenshot(name, window))
    side = PICTURE_CORNER * scale
    case.assertGreaterEqual(min(shot.width, shot.height), side, f"{name}: a window too small")
    return edge_blend(shot, (0, 0, side, side), least_step=EDGE_STEP)


class ScaledWindow(LauncherTestCase):
    tray_host = False

    def blend(self, scale):
        bundle = self.make_bundle(app="fixture")
        launcher = self.launch(bundle, QT_SCALE_FACTOR=str(scale))
        [window] = wait_until(lambda: self.desktop.windows(TITLE), START_TIMEOUT,
                              f"a window titled {TITLE!r}")
        # The picture is drawn once the window is mapped: wait until the corner shows it.
        blend = wait_until(lambda: corner_blend(self, f"no-tray-window-x{scale}", window, scale),
                           START_TIMEOUT, "the window's picture")
        window_manager.close(self.desktop.display, window)
        self.assertEqual(self.wait_for_exit(launcher), 0)
        return blend

    def test_the_no_tray_windows_picture_is_as_sharp_at_scale_2_as_at_1(self):
        one, two = self.blend(1), self.blend(2)
        measured(f"no-tray window picture: edge blend {one:.2f} px at scale 1, "
                 f"{two:.2f} px at scale 2")
        self.assertLessEqual(two, one + BLEND_SLACK)


class ScaledAlert(LauncherTestCase):
    # With a tray host, no window stands in for the item over the alert.
    tray_host = True

    def blend(self, scale):
        bundle = self.make_bundle(app="stand-in", interpreter="missing")
        # The session's data directories hold no icon themes; the system's do, as on a
        # desktop that names no theme of its own.
        data_dirs = f"{self.desktop.system_data}:/usr/share"
        launcher = self.launch(bundle, QT_SCALE_FACTOR=str(scale), XDG_DATA_DIRS=data_dirs)
        window = self.wait_for_alert()
        blend = wait_until(lambda: corner_blend(self, f"alert-x{scale}", window, scale),
                           START_TIMEOUT, "the alert's icon")
        self.answer_alert(window, 0)
        self.wait_for_exit(launcher)
        return blend

    def test_an_alerts_icon_is_as_sharp_at_scale_2_as_at_1(self):
        one, two = self.blend(1), self.blend(2)
        measured(f"alert icon: edge blend {one:.2f} px at scale 1, {two:.2f} px at scale 2")
        self.assertLessEqual(two, one + BLEND_SLACK)


class LargeXEmbedTray(TrayCase):
    def test_in_a_64_pixel_trayer_the_icon_is_drawn_at_the_trays_size(self):
        trayer = Trayer(self.desktop, height=64).start()
        bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")
        launcher = self.launch(bundle)
        # The tray sets the window's height; the icon asks for a square of it.
        [icon] = wait_until(
            lambda: [w for w in trayer.docked_windows(launcher.pid)
                     if w.viewable and w.height >= 56 and w.width == w.height],
            START_TIMEOUT, "the icon to dock in trayer as a square of the tray's height")

        def drawn():
            shot = read_picture(self.screenshot("trayer-64"))
            box = (icon.x, icon.y, icon.width, icon.height)
            background = shot.pixel(icon.x, icon.y)
            return shot.bounds_of_difference(box, background)
        # The mark fills its square but for its margins (a ring of 0.94 of the side).
        bounds = wait_until(lambda: (b := drawn()) and b[2] >= 0.8 * icon.width and b,
                            START_TIMEOUT, f"the mark drawn across the {icon.width} px icon")
        measured(f"trayer 64 px high: icon window {icon.width}x{icon.height}, mark drawn "
                 f"{bounds[2]}x{bounds[3]}")
        self.screenshot("trayer-64", stable_name="trayer-64")
        menu = self.open_menu(*icon.centre, LEFT)
        self.choose(menu, "Quit Lumivane")
        self.assert_quits_gracefully(launcher, bundle)


if __name__ == "__main__":
    unittest.main()
