"""Another user's program on port 8000: the browser, and the sign-in link with it, never go
there. The other user is uid 65534 ("nobody"), whose server is started with setpriv."""

import http.client
import subprocess
import sys
import unittest

from harness.case import LauncherTestCase
from harness.waiting import wait_until

NOBODY = 65534
NOT_STARTED = "Lumivane couldn't start"
NOT_OPENED = "Lumivane didn't open its page"


def foreign_text(address):
    return (f"Port 8000 is in use by a program of the user \u201cnobody\u201d (uid {NOBODY}) "
            f"on {address}. Lumivane opens its pages only at a server of your own.")


def answers(host):
    connection = http.client.HTTPConnection(host, 8000, timeout=2)
    try:
        connection.request("GET", "/")
        return connection.getresponse().status < 500
    except OSError:
        return False
    finally:
        connection.close()


class AnotherUsersServer(LauncherTestCase):
    accessibility = True

    def serve_as_nobody(self, address):
        """A plain HTTP server of uid 65534 on address:8000, answering before this returns."""
        server = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
             sys.executable, "-m", "http.server", "--bind", address, "--directory", "/", "8000"],
            env=self.desktop.environment(), cwd="/", stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        wait_until(lambda: answers(address), 30, f"uid {NOBODY}'s server on {address}")
        return server

    def assert_alert(self, launcher, message, address):
        window = self.wait_for_alert()
        shown = self.read_alert(launcher)
        self.assertEqual(sorted(shown.texts), sorted([message, foreign_text(address)]))
        self.assertEqual(len(shown.buttons), 1, shown.buttons)
        return window

    def test_a_foreign_server_at_launch_gets_nothing_and_the_launcher_ends(self):
        other = self.serve_as_nobody("127.0.0.1")
        bundle = self.make_bundle(app="stand-in")
        launcher = self.launch(bundle)
        self.tray_item(launcher)
        window = self.assert_alert(launcher, NOT_STARTED, "127.0.0.1")
        self.screenshot("foreign-at-launch", window, stable_name="alert-port-foreign")
        self.answer_alert(window, 0)
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.wait_for_openers()
        self.assertEqual(self.desktop.opened_urls(), [])
        self.assertEqual(self.server_pids(), {})
        self.assertFalse(self.log_path.exists(), "a server start was prepared")
        self.assertIsNone(other.poll())

    def test_a_foreign_listener_on_ipv6_loopback_keeps_the_page_closed_until_it_goes(self):
        # The fixture server holds 127.0.0.1 only, so another user can take [::1]:8000, where
        # a browser resolving localhost may well go first.
        bundle = self.make_bundle(app="fixture")
        launcher = self.launch(bundle)
        item = self.tray_item(launcher)
        [first] = self.wait_for_urls(1)
        [server_pid] = self.server_pids()

        other = self.serve_as_nobody("::1")
        item.click("Open Lumivane")
        window = self.assert_alert(launcher, NOT_OPENED, "::1")
        self.answer_alert(window, 0)
        item.click("Licences & Credits")
        self.answer_alert(self.assert_alert(launcher, NOT_OPENED, "::1"), 0)
        self.wait_for_openers()
        self.assertEqual(self.desktop.opened_urls(), [first])
        self.assertEqual(list(self.server_pids()), [server_pid], "the server did not keep running")

        other.kill()
        other.wait()
        item.click("Open Lumivane")
        self.assertEqual(len(self.wait_for_urls(2)), 2)
        self.assert_no_alert()

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)


if __name__ == "__main__":
    unittest.main()
