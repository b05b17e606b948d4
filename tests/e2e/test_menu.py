"""The status item and its menu as a tray host sees them over D-Bus, and what each command
does; and how "Open Lumivane" follows the hand-off file through the real program."""

import json
import os
import subprocess
import unittest
from urllib.parse import parse_qs, parse_qsl, urlsplit

import dbus

from harness.case import LauncherTestCase
from harness.tray import MENU_INTERFACE, plain
from test_main_road import assert_handoff_with_next, handoff_url

SEPARATOR = "separator"
# Label, shortcut (dbusmenu key chords) or SEPARATOR, top to bottom.
EXPECTED_MENU = [
    ("Open Lumivane", [["Control", "O"]]),
    ("Connect Quest\u2026", []),
    SEPARATOR,
    ("Show Log", []),
    ("Licences & Credits", []),
    ("Start at Login", []),
    SEPARATOR,
    ("Quit Lumivane", [["Control", "Q"]]),
]


def png_alpha(path):
    """The alpha channel of a picture file, one byte a pixel, row by row."""
    rgba = subprocess.run(["convert", str(path), "-depth", "8", "RGBA:-"], check=True,
                          capture_output=True, timeout=30).stdout
    return rgba[3::4]


def shows_template(argb36, resources):
    """Whether a 36 x 36 picture covers MenuIcon@2x.png's shape: wherever the template is
    drawn, the picture is too (its outline may reach a little further)."""
    template = png_alpha(resources / "MenuIcon@2x.png")
    drawn = argb36[0::4]
    shape = [i for i, a in enumerate(template) if a > 200]
    missing = [i for i in shape if drawn[i] == 0]
    return len(missing) <= len(shape) // 50


class StatusMenu(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.bundle = self.make_bundle(app="stand-in")
        self.launcher = self.launch(self.bundle)
        self.item = self.tray_item(self.launcher)
        self.wait_for_urls(1)

    def quit(self):
        self.item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(self.launcher), 0)

    def test_item_shows_the_icon_light_in_a_dark_outline_and_the_tooltip(self):
        properties = self.item.properties()
        _icon_name, _icon_pixmaps, title, _description = properties["ToolTip"]
        self.assertEqual(title, "Lumivane")
        pictures = {(width, height): bytes(argb) for width, height, argb in properties["IconPixmap"]}
        for side in (16, 22, 24, 32, 48):
            self.assertIn((side, side), pictures, f"the item has no {side} x {side} picture")
        for (side, _), argb in pictures.items():
            alpha, red, green, blue = argb[0::4], argb[1::4], argb[2::4], argb[3::4]
            opaque = [i for i in range(side * side) if alpha[i] >= 250]
            light = [i for i in opaque if min(red[i], green[i], blue[i]) >= 240]
            dark = [i for i in opaque if max(red[i], green[i], blue[i]) <= 40]
            self.assertTrue(light and dark, f"{side} px: not light inside a dark outline")
            self.assertEqual(alpha[0], 0, f"{side} px: not on a transparent square")
        self.assertTrue(shows_template(pictures[(36, 36)], self.bundle.resources),
                        "the item does not show the shape of MenuIcon.png")
        self.quit()

    def test_menu_lists_the_six_commands_with_their_shortcuts_all_enabled(self):
        menu = self.item.menu()
        shown = [SEPARATOR if entry.is_separator else (entry.label, entry.shortcut)
                 for entry in menu]
        self.assertEqual(shown, EXPECTED_MENU)
        self.assertEqual([e.label for e in menu if not e.is_separator and not e.enabled], [])
        # One checkable entry, off in a home without an autostart entry.
        self.assertEqual({e.label: e.checked for e in menu if e.checked is not None},
                         {"Start at Login": False})
        self.quit()

    def test_each_command_opens_its_page_or_shows_the_log(self):
        handoff = handoff_url(self)
        self.item.click("Open Lumivane")
        opened = self.wait_for_urls(2)[-1]
        assert_handoff_with_next(self, opened, handoff, "/")

        self.item.click("Connect Quest\u2026")
        opened = self.wait_for_urls(3)[-1]
        assert_handoff_with_next(self, opened, handoff, "/?pair=1")
        self.assertEqual(parse_qs(urlsplit(opened).query)["next"], ["/?pair=1"])

        self.item.click("Licences & Credits")
        self.assertEqual(self.wait_for_urls(4)[-1], "http://localhost:8000/licenses")

        self.item.click("Show Log")
        [shown] = self.wait_for_file_manager(1)
        self.assertEqual(shown, {"method": "ShowItems", "uris": [self.log_path.as_uri()]})

        # The menu stays as it was, and the launcher keeps running after each command.
        self.assertIsNone(self.launcher.poll())
        self.assertEqual(len(self.item.menu()), len(EXPECTED_MENU))
        self.quit()


INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"
# Calls any program on the session bus may send the menu, and what each answers: a value, or
# the name of the error. Entry 1 is the first entry of the one menu the launcher sets; 99
# names none. "visible" and "enabled" are left out of the layout at their default, true.
UNEXPECTED_MENU_CALLS = [
    ("GetProperty", (dbus.Int32(1), "visible"), True),
    ("GetProperty", (dbus.Int32(1), "enabled"), True),
    ("GetProperty", (dbus.Int32(1), "type"), "standard"),
    ("GetProperty", (dbus.Int32(99), "visible"), INVALID_ARGS),
    ("GetLayout", (dbus.Int32(99), dbus.Int32(-1), dbus.Array([], signature="s")), INVALID_ARGS),
    ("Event", (dbus.Int32(99), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0)),
     INVALID_ARGS),
]


class UnexpectedCalls(LauncherTestCase):
    def test_each_call_is_answered_and_quit_still_stops_the_server_gracefully(self):
        launcher = self.launch(self.make_bundle(app="fixture"))
        item = self.tray_item(launcher)
        self.wait_for_urls(1)
        menu = item.bus.get_object(item.service, item.menu_path(), introspect=False)
        for method, arguments, expected in UNEXPECTED_MENU_CALLS:
            with self.subTest(method=method, arguments=arguments):
                try:
                    answer = plain(getattr(menu, method)(*arguments,
                                                        dbus_interface=MENU_INTERFACE))
                except dbus.exceptions.DBusException as error:
                    answer = error.get_dbus_name()
                self.assertEqual(answer, expected)
                self.assertIsNone(launcher.poll(), f"lumivane ended after {method}{arguments}")
                self.assertEqual(item.properties()["Id"], "io.lumivane.Launcher")
        self.assertEqual(self.app_events("signal"), [])
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual([e["name"] for e in self.wait_for_event("signal")], ["SIGINT"])
        self.assertEqual([e["status"] for e in self.wait_for_event("exit")], [0])


class MissingIcon(LauncherTestCase):
    def test_without_its_icon_file_the_item_still_shows_a_picture_and_the_same_menu(self):
        bundle = self.make_bundle(app="fixture")
        (bundle.resources / "MenuIcon.png").unlink()
        launcher = self.launch(bundle)
        item = self.tray_item(launcher)
        self.wait_for_urls(1)
        properties = item.properties()
        self.assertEqual(properties["ToolTip"][2], "Lumivane")
        pictures = {(width, height): bytes(argb) for width, height, argb in properties["IconPixmap"]}
        self.assertTrue(any(any(argb[0::4]) for argb in pictures.values()), "the item shows no picture")
        # The title drawn instead, not the mark of the icon's @2x variant left beside it.
        self.assertFalse(shows_template(pictures[(36, 36)], bundle.resources))
        self.assertEqual(len(item.menu()), len(EXPECTED_MENU))
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)


# What "Open Lumivane" opens for each content of the hand-off file: the page directly, or
# the file's URL with next=/ after the query items it already has.
DIRECT = "http://localhost:8000/"
HANDOFF_CASES = [
    ("no file", None, DIRECT),
    ("not JSON", "{url: nope", DIRECT),
    ("an array", '["http://localhost:8000/login?token=t"]', DIRECT),
    ("an empty object", "{}", DIRECT),
    ("a number as url", '{"url": 8000}', DIRECT),
    ("null as url", '{"url": null}', DIRECT),
    ("a url with a blank", '{"url": "http://localhost:8000/log in?token=t"}', DIRECT),
    ("a url without a query", '{"url": "http://localhost:8000/login#top"}',
     ("http", "localhost:8000", "/login", [("next", "/")], "top")),
    ("a url with a query", '{"url": "http://localhost:8000/login?a=1"}',
     ("http", "localhost:8000", "/login", [("a", "1"), ("next", "/")], "")),
    ("a url that has a next already", '{"url": "http://localhost:8000/login?next=/old"}',
     ("http", "localhost:8000", "/login", [("next", "/old"), ("next", "/")], "")),
    ("another host and port", '{"url": "http://127.0.0.1:9000/in?token=t", "pid": 1}',
     ("http", "127.0.0.1:9000", "/in", [("token", "t"), ("next", "/")], "")),
]


class HandOffFile(LauncherTestCase):
    def test_open_follows_the_hand_off_file_as_it_is_at_each_click(self):
        bundle = self.make_bundle(app="fixture", behaviour={"handoff": None})
        launcher = self.launch(bundle)
        item = self.tray_item(launcher)
        self.assertEqual(self.wait_for_urls(1), [DIRECT])
        handoff = self.desktop.data_home / "Lumivane" / "data" / "launch.json"
        handoff.parent.mkdir(parents=True, exist_ok=True)

        for number, (name, content, expected) in enumerate(HANDOFF_CASES, start=2):
            with self.subTest(name):
                if content is None:
                    handoff.unlink(missing_ok=True)
                else:
                    staging = handoff.with_suffix(".tmp")
                    staging.write_text(content)
                    os.replace(staging, handoff)
                item.click("Open Lumivane")
                opened = self.wait_for_urls(number)[number - 1]
                if expected == DIRECT:
                    self.assertEqual(opened, DIRECT)
                else:
                    got = urlsplit(opened)
                    self.assertEqual((got.scheme, got.netloc, got.path,
                                      parse_qsl(got.query), got.fragment), expected, opened)

        # "Licences & Credits" never goes through the hand-off file.
        handoff.write_text(json.dumps({"url": "http://localhost:8000/login?token=t"}))
        item.click("Licences & Credits")
        self.assertEqual(self.wait_for_urls(len(HANDOFF_CASES) + 2)[-1],
                         "http://localhost:8000/licenses")
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)


if __name__ == "__main__":
    unittest.main()
