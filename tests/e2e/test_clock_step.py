"""A step of the wall clock moves neither the startup deadline nor the graceful stop's grace
period: the program runs under libfaketime, which fakes the wall clock alone (the monotonic
clock stays real) and re-reads its offset from a file, stepped by the test."""

import re
import time
import unittest
from datetime import datetime
from pathlib import Path

from harness import processes
from harness.case import LauncherTestCase
from test_stopping import GRACE_AT_LEAST, GRACE_AT_MOST

# Debian's faketime package, on whichever architecture.
LIBFAKETIME = next(iter(sorted(Path("/usr/lib").glob("*/faketime/libfaketime.so.1"))),
                   Path("/usr/lib/faketime/libfaketime.so.1"))
STARTING = "Starting the server\u2026"
START_AGAIN = 0
HOUR = 3600


class ClockStep(LauncherTestCase):
    def setUp(self):
        super().setUp()
        if not LIBFAKETIME.exists():
            self.skipTest("libfaketime is not installed (Debian: apt-get install faketime)")
        self.offset_file = self.desktop.output / "faketime-offset"
        self.step_to("+0")

    def step_to(self, offset):
        # Written whole and renamed, so that the program never reads half a line.
        partial = self.offset_file.with_suffix(".new")
        partial.write_text(offset + "\n")
        partial.replace(self.offset_file)

    def launch_under_faketime(self, bundle):
        launcher = self.launch(bundle, LD_PRELOAD=str(LIBFAKETIME),
                               FAKETIME_TIMESTAMP_FILE=str(self.offset_file),
                               FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
        item = self.tray_item(launcher)
        self.assertIn(str(LIBFAKETIME), Path(f"/proc/{launcher.pid}/maps").read_text(),
                      "the wall clock is not faked")
        return launcher, item

    def start_headers(self):
        return [datetime.strptime(date, "%Y-%m-%d %H:%M:%S %z") for date in
                re.findall(r"--- Lumivane started (.+?) ---", self.log_text())]

    def test_an_hour_ahead_while_starting_brings_no_alert(self):
        bundle = self.make_bundle(app="fixture", behaviour={"listen": False})
        launcher, item = self.launch_under_faketime(bundle)
        self.wait_for_event("started")
        self.step_to("+1h")
        # The wait probes twice a second; on the wall clock its deadline would be long past.
        time.sleep(8)
        self.assertEqual(self.desktop.windows("Lumivane"), [], "an alert is shown")
        self.assertEqual(self.desktop.tooltips()[-1]["description"], STARTING)

        # The step reached the program's wall clock: a new start is headed an hour later.
        [server] = self.server_pids()
        processes.kill(server)
        self.answer_alert(self.wait_for_alert(), START_AGAIN)
        self.wait_for_event("started", count=2)
        first, second = self.start_headers()
        self.assertGreaterEqual((second - first).total_seconds(), HOUR)
        self.assertLess((second - first).total_seconds(), HOUR + 120)

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)

    def test_an_hour_back_while_stopping_still_sends_sigterm_after_the_grace(self):
        bundle = self.make_bundle(app="fixture", behaviour={"ignore": ["SIGINT"]})
        launcher, item = self.launch_under_faketime(bundle)
        self.wait_for_urls(1)

        item.click("Quit Lumivane")
        self.wait_for_event("signal", name="SIGINT")
        self.step_to("-1h")
        self.assertEqual(self.wait_for_exit(launcher, timeout=GRACE_AT_MOST + 10), 0)

        received = [(e["name"], e["time"]) for e in self.wait_for_event("signal", count=2)]
        self.assertEqual([name for name, _ in received], ["SIGINT", "SIGTERM"])
        # The server runs under the same fake clock: it went back an hour between its records
        # of the two signals, which came the grace period apart.
        (_, interrupted), (_, terminated) = received
        self.assertLess(terminated - interrupted, 0)
        self.assertGreaterEqual(terminated - interrupted + HOUR, GRACE_AT_LEAST)


if __name__ == "__main__":
    unittest.main()
