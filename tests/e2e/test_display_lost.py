"""The display going away under a running Lumivane: the X server or the Wayland compositor is
killed. Nothing can be shown any more, so the server gets its orderly stop (SIGINT, and
SIGTERM after the grace period for one that ignores SIGINT), one line on standard error says
why, and the program ends with status 1, by itself rather than by a signal; nothing that it
started is left running.

Both classes also run on the sanitizer builds (ctest label display-lost); on Wayland, Qt
reports the loss on its event thread, and the program hands it to the main thread. The
sanitizer presets make a report end the program with a signal, and the report's text is in
its output: both are looked for here, whatever the build."""

import re
import time
import unittest

from harness.case import LauncherTestCase
from harness.wayland import SOCKET_NAME, WaylandDesktop
from test_stopping import GRACE_AT_MOST, assert_terminated_after_the_grace_period

# What the sanitizers' reports begin with: "==PID==ERROR: AddressSanitizer: ...",
# "WARNING: ThreadSanitizer: ...", "file:line: runtime error: ...".
SANITIZER_REPORT = re.compile(r"Sanitizer|runtime error")


class DisplayLoss:
    """The cases, for a session of `desktop_class`. Qt's warning of the broken connection must
    be in the program's one line about it, and only there: `qt_warning` is its start."""

    qt_warning = None

    def expected_line(self):
        """The start of the line that names the lost display."""
        raise NotImplementedError

    def start(self, behaviour):
        bundle = self.make_bundle(app="fixture", behaviour=behaviour)
        launcher = self.launch(bundle)
        self.tray_item(launcher)
        self.wait_for_urls(1)
        return launcher

    def lose_display(self, launcher):
        """Kills the display under the running program; returns when it was killed and the
        program's exit status."""
        self.assertIsNone(launcher.poll(), "lumivane ended before its display did")
        killed = time.time()
        self.desktop.kill_display()
        return killed, self.wait_for_exit(launcher, timeout=GRACE_AT_MOST + 10)

    def signals_received(self):
        """The signals the server recorded, once it and every other process of the test
        have ended (the launcher does not wait for the server after its SIGTERM)."""
        self.assertEqual(self.wait_for_processes_to_end(), {})
        return [(e["name"], e["time"]) for e in self.app_events("signal")]

    def assert_reported_once(self, launcher, status):
        output = self.launcher_output(launcher)
        self.assertIsNone(SANITIZER_REPORT.search(output), output)
        self.assertEqual(status, 1, output)
        about = [line for line in output.splitlines()
                 if "the display was lost" in line or self.qt_warning in line]
        self.assertEqual(len(about), 1, output)
        self.assertTrue(about[0].startswith(self.expected_line() + self.qt_warning), output)

    def test_the_server_is_interrupted_and_the_program_ends_with_status_1(self):
        launcher = self.start({})
        killed, status = self.lose_display(launcher)
        self.assert_reported_once(launcher, status)
        [(name, interrupted)] = self.signals_received()
        self.assertEqual(name, "SIGINT")
        self.assertGreaterEqual(interrupted, killed)
        self.assertEqual([e["status"] for e in self.app_events("exit")], [0])

    def test_a_server_that_ignores_sigint_gets_sigterm_after_the_grace_period(self):
        launcher = self.start({"ignore": ["SIGINT"]})
        killed, status = self.lose_display(launcher)
        exited = time.time()
        self.assert_reported_once(launcher, status)
        interrupted = assert_terminated_after_the_grace_period(self, self.signals_received(),
                                                               exited)
        self.assertGreaterEqual(interrupted, killed)
        self.assertEqual([e["status"] for e in self.app_events("exit")], [0])


class X11DisplayLost(DisplayLoss, LauncherTestCase):
    qt_warning = "The X11 connection broke"

    def expected_line(self):
        return (f'lumivane: the display was lost (DISPLAY="{self.desktop.display}", '
                f'WAYLAND_DISPLAY=""): ')


class WaylandDisplayLost(DisplayLoss, LauncherTestCase):
    desktop_class = WaylandDesktop
    qt_warning = "The Wayland connection broke"

    def expected_line(self):
        return f'lumivane: the display was lost (DISPLAY="", WAYLAND_DISPLAY="{SOCKET_NAME}"): '


if __name__ == "__main__":
    unittest.main()
