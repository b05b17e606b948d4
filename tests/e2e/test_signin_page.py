"""The sign-in link reaches the user's default web browser (the http handler of the desktop
entries, no $BROWSER) through a private page: headless Chromium follows it to the served
application, which records the sign-in, while no process of the run ever has the link's token
in its argument list. A snap's browser (a stand-in at /snap/bin/NAME, in this test's own mount
namespace) gets its page inside the snap's own runtime directory. A Flatpak's browser whose
entry forwards no files, and a snap's whose name cannot be told, get the link itself."""

import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

from harness.case import LauncherTestCase
from harness.desktop import REDIRECT_MARK
from harness.processes import kill, marked
from harness.waiting import wait_until

TOKEN = "fixture-token"  # the fixture application's sign-in link carries this token

# Chromium as the desktop starts a browser: with the page it was given and nothing else, and
# left running on it. What it was given is written down first, a line each; its own messages
# go to a file of the test's.
HEADLESS_CHROMIUM = """#!/bin/sh
printf '%s\\n' "$@" > '{arguments}'
exec chromium --headless --no-sandbox --disable-gpu --no-first-run \\
  --disable-background-networking --disable-component-update --disable-sync \\
  --disable-quic --disable-dev-shm-usage --user-data-dir='{profile}' "$@" > '{log}' 2>&1
"""

BROWSER_TIMEOUT = 120

# A snap's browser as far as Lumivane can tell: a program under /snap/bin that reads the page it
# is given (GIO gives a local file by its path) and writes down, a JSON line each, what it was
# given, the page's mode and its directory's, and where the page sends it.
SNAP_BROWSER = """#!/usr/bin/python3 -I
import html, json, os, re, sys, urllib.parse
with open({record!r}, "a") as record:
    for argument in sys.argv[1:]:
        path = urllib.parse.unquote(argument[len("file://"):]) if argument.startswith("file://") else argument
        page = open(path, encoding="utf-8").read()
        found = re.search(r'<meta http-equiv="refresh" content="0;url=([^"]*)">', page)
        record.write(json.dumps({{"argument": argument, "page": path,
                                 "mode": os.stat(path).st_mode & 0o7777,
                                 "directory_mode": os.stat(os.path.dirname(path)).st_mode & 0o7777,
                                 "link": html.unescape(found.group(1)) if found else None}}) + "\\n")
"""


def browser_entry(directory, name, program, extra=""):
    """Writes a desktop entry for an http handler into `directory`/applications."""
    applications = Path(directory) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / name).write_text(
        "[Desktop Entry]\nType=Application\nName=Web Browser\n"
        f"Exec={program} %u\n"
        "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n" + extra)


def make_default_browser(config_home, name):
    (Path(config_home) / "mimeapps.list").write_text(
        "[Default Applications]\n"
        f"x-scheme-handler/http={name}\nx-scheme-handler/https={name}\n")


def signed_in(request_path):
    """Whether a request is the sign-in with the fixture's token, sent on to the main page."""
    parts = urlsplit(request_path)
    return parts.path == "/login" and parse_qsl(parts.query) == [("token", TOKEN), ("next", "/")]


class SignInPage(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.pages = self.desktop.runtime_dir / "lumivane"

    def assert_no_token_in_any_command_line(self):
        """Reads the argument list of every process of the run now."""
        for pid in marked(self.marker):
            try:
                arguments = Path(f"/proc/{pid}/cmdline").read_bytes()
            except OSError:
                continue  # ended meanwhile
            self.assertNotIn(TOKEN.encode(), arguments,
                             arguments.replace(b"\0", b" ").decode(errors="replace"))

    def test_the_default_browser_follows_the_page_and_no_command_line_holds_the_token(self):
        if shutil.which("chromium") is None:
            self.skipTest("chromium is not installed (Debian: apt-get install chromium)")
        program = self.desktop.bin / "headless-chromium"
        arguments = self.desktop.records / "chromium-arguments.txt"
        program.write_text(HEADLESS_CHROMIUM.format(profile=self.root / "profile",
                                                    log=self.desktop.output / "chromium.log",
                                                    arguments=arguments))
        program.chmod(0o755)
        browser_entry(self.desktop.data_home, "headless-chromium.desktop", program)
        make_default_browser(self.desktop.config_home, "headless-chromium.desktop")

        bundle = self.make_bundle(app="fixture")
        launcher = self.launch(bundle, BROWSER=None)
        item = self.tray_item(launcher)

        # Every process of the run is looked at while the browser starts, loads the page and
        # signs in: the launcher, the server, the browser and every process it starts.
        def sign_in_arrived():
            self.assert_no_token_in_any_command_line()
            return any(signed_in(event["path"]) for event in self.app_events("request"))
        wait_until(sign_in_arrived, BROWSER_TIMEOUT, "Chromium to sign in through the page")
        self.assert_no_token_in_any_command_line()
        # The http handler was found through GIO, loaded for it then and not before.
        self.assertIn("libgio-2.0", Path(f"/proc/{launcher.pid}/maps").read_text())

        # The browser was given the page (GIO gives a local file by its path), and the page is
        # there until the launcher quits.
        [page] = self.pages.iterdir()
        self.assertIn(arguments.read_text().splitlines(), ([str(page)], [page.as_uri()]))

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(list(self.pages.iterdir()), [], "a page outlived the launcher")
        # The browser is the user's: it runs on after the launcher, and is closed here, with
        # whatever it had started meanwhile (all that is left of the run but the session).
        def browser_gone():
            session = self.desktop.infrastructure_pids()
            running = [pid for pid in marked(self.marker) if pid not in session]
            for pid in running:
                kill(pid)
            return not running
        wait_until(browser_gone, BROWSER_TIMEOUT, "Chromium to end")

    def fake_snaps(self):
        """/snap/bin, on a file system of this test's own mount namespace. Where /snap does not
        exist, the empty directory is made as the mount point, and removed again afterwards."""
        snap = Path("/snap")
        if not snap.is_dir():
            snap.mkdir(mode=0o755)
            # Runs after the unmount below (cleanups run last first).
            self.addCleanup(snap.rmdir)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "lumivane-snap", str(snap)],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(snap)], check=True)
        (snap / "bin").mkdir()
        return snap / "bin"

    def test_a_snap_browser_gets_its_page_in_the_snaps_own_runtime_directory(self):
        records = self.desktop.records / "snap-browser.jsonl"
        program = self.fake_snaps() / "web"
        program.write_text(SNAP_BROWSER.format(record=str(records)))
        program.chmod(0o755)
        # The entry as snapd writes it into its exports.
        exports = self.root / "var" / "lib" / "snapd" / "desktop"
        entry = exports / "applications" / "web_web.desktop"
        browser_entry(exports, entry.name, f"env BAMF_DESKTOP_FILE_HINT={entry} {program}",
                      "X-SnapInstanceName=web\n")
        make_default_browser(self.desktop.config_home, entry.name)

        bundle = self.make_bundle(app="fixture")
        launcher = self.launch(bundle, BROWSER=None,
                               XDG_DATA_DIRS=f"{exports}:{self.desktop.system_data}")
        item = self.tray_item(launcher)

        def page_read():
            self.assert_no_token_in_any_command_line()
            try:
                return [json.loads(line) for line in records.read_text().splitlines()]
            except FileNotFoundError:
                return None
        [record] = wait_until(page_read, BROWSER_TIMEOUT, "the snap's browser to read its page")
        self.assert_no_token_in_any_command_line()

        snap_directory = self.desktop.runtime_dir / "snap.web"
        self.assertEqual(Path(record["page"]).parent, snap_directory / "lumivane")
        self.assertNotIn(TOKEN, record["argument"])
        self.assertEqual(record["mode"], 0o600)
        self.assertEqual(record["directory_mode"], 0o700)
        self.assertEqual(os.stat(snap_directory).st_mode & 0o7777, 0o700)
        self.assertTrue(signed_in(urlsplit(record["link"])._replace(scheme="", netloc="").geturl()),
                        record["link"])
        self.assertFalse(self.pages.exists() and any(self.pages.iterdir()),
                         "a page in the runtime directory's own page directory")

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(list((snap_directory / "lumivane").iterdir()), [],
                         "a page outlived the launcher")
        self.assertNotIn("handed to the browser directly", self.launcher_output(launcher))

    def test_a_confined_browser_that_can_read_no_page_gets_the_link_itself(self):
        # A Flatpak whose entry forwards no files, and a snap whose name cannot be told, could
        # read no page Lumivane can write: the link goes to that entry's browser directly.
        snap_exports = self.root / "var" / "lib" / "snapd" / "desktop"
        cases = [
            ("a Flatpak's entry without file forwarding", self.desktop.data_home,
             "org.test.Browser.desktop", "X-Flatpak=org.test.Browser\n", {}),
            ("an entry in the snap exports without a snap name", snap_exports,
             "browser_browser.desktop", "",
             {"XDG_DATA_DIRS": f"{snap_exports}:{self.desktop.system_data}"}),
        ]
        for number, (name, directory, entry, extra, environment) in enumerate(cases, start=1):
            with self.subTest(name):
                browser_entry(directory, entry, self.desktop.browser, extra)
                make_default_browser(self.desktop.config_home, entry)
                bundle = self.make_bundle(app="fixture")
                launcher = self.launch(bundle, BROWSER=None, **environment)
                item = self.tray_item(launcher)

                opened = self.wait_for_urls(number)
                record = self.desktop.opened_records()[number - 1]
                self.assertFalse(record.startswith(REDIRECT_MARK), record)
                self.assertEqual(urlsplit(opened[number - 1])._replace(query="").geturl(),
                                 "http://localhost:8000/login")
                self.assertEqual(parse_qsl(urlsplit(opened[number - 1]).query),
                                 [("token", TOKEN), ("next", "/")])
                self.assertFalse(self.pages.exists() and any(self.pages.iterdir()))

                item.click("Quit Lumivane")
                self.assertEqual(self.wait_for_exit(launcher), 0)
                self.wait_for_openers()
                self.assertIn("lumivane: the sign-in link was handed to the browser directly",
                              self.launcher_output(launcher))
                (Path(directory) / "applications" / entry).unlink()


if __name__ == "__main__":
    unittest.main()
