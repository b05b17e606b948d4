"""Starting Lumivane while it already runs opens the main page in the running one; started
with --no-browser, it leaves the running one as it is."""

import unittest

from harness.bundle import exit_statuses
from harness.case import LauncherTestCase
from test_main_road import assert_second_launch_handed_off


class SecondLaunch(LauncherTestCase):
    def test_a_second_launch_opens_the_main_page_in_the_first_and_exits(self):
        bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")
        first = self.launch(bundle)
        self.tray_item(first)
        [first_page] = self.wait_for_urls(1)

        second = self.launch(bundle)
        self.assertEqual(self.wait_for_exit(second), 0)
        assert_second_launch_handed_off(self, first, first_page)

        # The desktop ending the session: SIGTERM stops the server as Quit would.
        first.terminate()
        self.assertEqual(self.wait_for_exit(first), 0)
        self.assertEqual([s["returncode"] for s in exit_statuses(bundle)], [0])
        self.assertIn("SIGINT received, stopping", self.log_text())
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 2)
        self.assertEqual(self.log_text().count("--- Lumivane started "), 1)

    def test_a_second_launch_with_no_browser_leaves_the_first_as_it_is(self):
        bundle = self.make_bundle(app="stand-in", interpreter="status-recorder")
        first = self.launch(bundle)
        self.tray_item(first)
        [first_page] = self.wait_for_urls(1)

        quiet = self.launch(bundle, arguments=["--no-browser"])
        self.assertEqual(self.wait_for_exit(quiet), 0)
        self.assertEqual(self.launcher_output(quiet), "")
        # A plain launch after it is the barrier: the first opens one page more, its.
        second = self.launch(bundle)
        self.assertEqual(self.wait_for_exit(second), 0)
        assert_second_launch_handed_off(self, first, first_page)

        first.terminate()
        self.assertEqual(self.wait_for_exit(first), 0)
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 2, self.desktop.opened_urls())
        self.assertEqual(self.log_text().count("--- Lumivane started "), 1)


if __name__ == "__main__":
    unittest.main()
