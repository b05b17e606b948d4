"""The item's tooltip says the server's state under its title, as a panel reads it: the
ToolTip property, read again at each NewToolTip signal."""

import signal
import unittest

from harness import processes
from harness.case import LauncherTestCase
from harness.waiting import wait_until
from test_main_road import start_own_server

STARTING = "Starting the server\u2026"
RUNNING = "Running at http://localhost:8000"
REUSED = "Using a server that was already running"
STOPPED = "The server stopped unexpectedly"
START_AGAIN = 0


class Tooltip(LauncherTestCase):
    def descriptions(self):
        """What the host has read under the title so far, each change once."""
        read = []
        for tip in self.desktop.tooltips():
            self.assertEqual(tip["title"], "Lumivane")
            if not read or read[-1] != tip["description"]:
                read.append(tip["description"])
        return read

    def said(self):
        # Before the launch probe has answered, the title stands alone.
        return [d for d in self.descriptions() if d]

    def wait_for_descriptions(self, expected):
        """Until the tooltip has said `expected` in that order (and perhaps more since: the
        test may look late)."""
        wait_until(lambda: self.said()[:len(expected)] == expected, 60,
                   f"the tooltip to say {expected}")

    def test_starting_running_stopped_and_started_again(self):
        bundle = self.make_bundle(app="fixture", behaviour={"answer_after": 5})
        launcher = self.launch(bundle)
        self.tray_item(launcher)
        self.wait_for_descriptions([STARTING])

        self.wait_for_urls(1)
        self.wait_for_descriptions([STARTING, RUNNING])

        [first] = self.server_pids()
        processes.kill(first, signal.SIGKILL)
        alert = self.wait_for_alert()
        self.wait_for_descriptions([STARTING, RUNNING, STOPPED])
        self.answer_alert(alert, START_AGAIN)
        self.wait_for_descriptions([STARTING, RUNNING, STOPPED, STARTING])
        self.wait_for_event("listening", count=2)
        self.wait_for_descriptions([STARTING, RUNNING, STOPPED, STARTING, RUNNING])

        self.tray_item(launcher).click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.said(), [STARTING, RUNNING, STOPPED, STARTING, RUNNING],
                         "quitting changed what it says, or it said more")

    def test_a_server_that_already_answers(self):
        bundle = self.make_bundle(app="stand-in")
        server = start_own_server(self, bundle)

        launcher = self.launch(bundle)
        item = self.tray_item(launcher)
        self.wait_for_urls(1)
        self.wait_for_descriptions([REUSED])

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(keep={server.pid}), {})
        server.send_signal(signal.SIGINT)
        self.assertEqual(server.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
