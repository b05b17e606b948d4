"""waybar's tray on a dark bar: a host that looks the item's icon up by name in the icon
theme and draws it in the icon's own colours, without recolouring it. The bar runs on KWin's
Wayland session (harness/kwin.py), which offers the layer shell that waybar's bar needs;
waybar's tray keeps the watcher itself. The bundle's icon theme directory, which the item
names, is found by name (it has the theme's index), the symbolic icon's own colour stands
out on the dark bar, and a left click opens the published menu."""

import unittest

from harness.case import START_TIMEOUT, LauncherTestCase
from harness.kwin import HEIGHT, WIDTH, KWinDesktop
from harness.pictures import colour_distance, read_picture, strongest_contrast
from harness.waiting import wait_until
from test_main_road import assert_handoff_with_next, handoff_url
from test_real_tray import COMMANDS, LEAST_CONTRAST, LEFT, measured

BAR_HEIGHT = 32
BAR_COLOUR = (0x1E, 0x1E, 0x2A)
# The symbolic icon's own colour, which a host that does not recolour it draws.
ICON_COLOUR = (0x8A, 0x8A, 0x8A)
# The icon's strongest pixels lie this near its own colour (RGB distance); the pictures the
# item also publishes are drawn light with a dark outline, far from it.
NEAR_ICON_COLOUR = 24
CONFIG = """{
  "layer": "top", "position": "top", "height": %d,
  "modules-left": ["custom/label"], "modules-right": ["tray"],
  "custom/label": { "format": "bar" },
  "tray": { "icon-size": 22, "spacing": 10 }
}
""" % BAR_HEIGHT
STYLE = """* { font-family: "DejaVu Sans"; font-size: 13px; border: none; border-radius: 0; }
window#waybar, #tray { background-color: #%s; color: #ffffff; }
""" % bytes(BAR_COLOUR).hex()


class DarkWaybar(LauncherTestCase):
    desktop_class = KWinDesktop
    tray_host = False

    def bar(self, name):
        return read_picture(self.desktop.screenshot(self.artifacts / f"{name}.png"))

    def test_the_icon_found_by_name_stands_out_on_a_dark_bar_and_a_click_opens_the_menu(self):
        config = self.desktop.config_home / "waybar"
        config.mkdir(parents=True)
        (config / "config").write_text(CONFIG)
        (config / "style.css").write_text(STYLE)
        # The system's data directories, where GTK finds the MIME database that tells it an
        # SVG file is one (the session's own hold no icons and no MIME data).
        self.desktop.start_program("waybar", ["waybar", "-c", str(config / "config"),
                                              "-s", str(config / "style.css")],
                                   XDG_DATA_DIRS=f"{self.desktop.system_data}:/usr/share")
        wait_until(lambda: self.desktop.name_has_owner("org.kde.StatusNotifierWatcher"),
                   START_TIMEOUT, "waybar's tray to keep the watcher")
        box = (0, 0, WIDTH, BAR_HEIGHT)
        before = wait_until(lambda: (shot := self.bar("before")) and
                            shot.most_common_colour(box) == BAR_COLOUR and shot,
                            START_TIMEOUT, "the bar to be drawn")
        bundle = self.make_bundle(app="fixture")
        launcher = self.launch(bundle)
        self.wait_for_urls(1)

        def icon():
            after = self.bar("with-icon")
            runs = [run for run in before.changed_runs(after, box) if run[2] >= 8]
            return runs and (after, runs[-1])
        shot, (x, y, width, height) = wait_until(icon, START_TIMEOUT, "the bar to draw the icon")
        colours = shot.colours((x, y, width, height))
        ratio = strongest_contrast(colours, BAR_COLOUR)
        strongest = sorted(colours, key=lambda c: -colour_distance(c, BAR_COLOUR))[:6]
        measured(f"waybar, dark bar #{bytes(BAR_COLOUR).hex()}: icon {width}x{height}, "
                 f"contrast {ratio:.2f}:1")
        self.screenshot("waybar-dark", stable_name="waybar-dark")
        self.assertGreaterEqual(ratio, LEAST_CONTRAST)
        # Drawn from the named icon in its own colour, not from the published pictures.
        self.assertLessEqual(max(colour_distance(c, ICON_COLOUR) for c in strongest),
                             NEAR_ICON_COLOUR, strongest)

        # A left click shows the published menu (the item says that it is one); its first
        # entry opens the main page.
        self.desktop.open_menu(x + width // 2, y + height // 2, LEFT,
                               (0, BAR_HEIGHT, WIDTH, HEIGHT - BAR_HEIGHT),
                               self.artifacts / "left-click", START_TIMEOUT)
        self.screenshot("waybar-menu")
        self.desktop.key(*["Down"] * (COMMANDS.index("Open Lumivane") + 1), "Return")
        assert_handoff_with_next(self, self.wait_for_urls(2)[-1], handoff_url(self), "/")
        launcher.terminate()
        self.assertEqual(self.wait_for_exit(launcher), 0)


if __name__ == "__main__":
    unittest.main()
