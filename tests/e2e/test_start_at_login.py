"""Start at Login in a real panel (xfce4-panel): the menu entry writes the autostart entry
and removes it again; the entry, launched as a desktop session launches it at login, starts
the server and opens no page until the user asks for one. And what the user is told when the
entry cannot be written or removed."""

import subprocess

import psutil

from harness import processes
from harness.case import EXIT_TIMEOUT, START_TIMEOUT, LauncherTestCase
from harness.tray import TrayItem
from harness.waiting import wait_until
from test_main_road import assert_handoff_with_next, handoff_url
from test_real_tray import LEFT, RIGHT, PanelCase, autostart_entry

ITEM = "Start at Login"


def validate(path):
    """What desktop-file-validate says of the entry at `path` (nothing when it is valid)."""
    result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True,
                            timeout=30)
    return result.returncode, result.stdout + result.stderr


class StartAtLoginInThePanel(PanelCase):
    def setUp(self):
        super().setUp()
        # The fixture records each answer to the launcher's probe, so that the test knows
        # when the launcher has seen the server answer.
        self.bundle = self.make_bundle(app="fixture")
        self.panel.start()

    def published_item(self, pid):
        """The item of process `pid` as the panel reads it over D-Bus."""
        [entry] = wait_until(lambda: [i for i in self.panel.items()
                                      if self._connection_pid(i.split("/", 1)[0]) == pid],
                             START_TIMEOUT, "the panel to list the item")
        service, path = entry.split("/", 1)
        item = TrayItem(self.desktop.bus_address, service, "/" + path)
        self.addCleanup(item.close)
        return item

    def choose_in_panel(self, command, button=LEFT):
        menu = self.open_menu(*self.icon_centre(), button)
        self.choices = getattr(self, "choices", 0) + 1
        self.screenshot(f"menu-{self.choices}-{command.replace(' ', '-').lower()}", window=menu.id)
        self.choose(menu, command)

    def test_the_entry_is_written_starts_lumivane_without_a_page_and_is_removed(self):
        entry = autostart_entry(self)
        launcher = self.launch(self.bundle)
        self.wait_for_urls(1)  # an ordinary start opens the main page
        handoff = handoff_url(self)
        self.wait_for_item_in_panel(launcher)
        item = self.published_item(launcher.pid)
        self.assertIs(item.entry(ITEM).checked, False)

        # Chosen in the panel: the entry is written and the menu shows the check mark.
        self.choose_in_panel(ITEM)
        wait_until(entry.exists, START_TIMEOUT, "the autostart entry to be written")
        wait_until(lambda: item.entry(ITEM).checked, START_TIMEOUT, "the check mark")
        text = entry.read_text()
        self.assertIn(f"\nExec={self.bundle.executable} --no-browser\n", text)
        self.assertEqual(validate(entry), (0, ""))
        menu = self.open_menu(*self.icon_centre(), RIGHT)
        self.screenshot("menu-checked", window=menu.id)
        self.close_menu(menu)

        self.choose_in_panel("Quit Lumivane", RIGHT)
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        answered_before = len(self.app_events("answered"))

        # At login: the session launches the entry as desktop entries are launched.
        with open(self.desktop.output / "gio-launch.log", "wb") as output:
            subprocess.run(["gio", "launch", str(entry)], env=self.desktop.environment(),
                           stdin=subprocess.DEVNULL, stdout=output, stderr=output, check=True,
                           timeout=60, cwd=self.desktop.home)
        pids = wait_until(lambda: [pid for pid, command in self.marked().items()
                                   if command.startswith(f"{self.bundle.executable} ")],
                          START_TIMEOUT, "Lumivane to start from its autostart entry")
        self.assertEqual(len(pids), 1, pids)
        started = psutil.Process(pids[0])
        self.assertEqual(started.cmdline(), [str(self.bundle.executable), "--no-browser"])
        # The server is started and answers the launcher; no page opens for that.
        self.wait_for_event("answered", count=answered_before + 1)
        self.wait_for_item_in_panel(started)
        item = self.published_item(started.pid)
        self.assertIs(item.entry(ITEM).checked, True)

        # Opened from the panel, the main page opens once, as always.
        self.choose_in_panel("Open Lumivane")
        urls = self.wait_for_urls(2)
        assert_handoff_with_next(self, urls[-1], handoff, "/")

        # Chosen again: the entry goes, and the check mark with it.
        self.choose_in_panel(ITEM, RIGHT)
        wait_until(lambda: not entry.exists(), START_TIMEOUT, "the autostart entry to go")
        wait_until(lambda: item.entry(ITEM).checked is False, START_TIMEOUT, "no check mark")
        self.assertEqual(sorted(p.name for p in entry.parent.iterdir()), [])

        self.choose_in_panel("Quit Lumivane", RIGHT)
        # Not this test's child: its status is the session's to read. Quitting ends it, and
        # the server it started ends on SIGINT, as at any quit.
        started.wait(timeout=EXIT_TIMEOUT)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        self.assertEqual([e["name"] for e in self.app_events("signal")], ["SIGINT", "SIGINT"])
        self.wait_for_openers()
        # One page at the ordinary start, one asked for: none at the start from login.
        self.assertEqual(len(self.desktop.opened_urls()), 2, self.desktop.opened_urls())
        self.assert_no_alert()

    def marked(self):
        return processes.marked(self.marker)


class StartAtLoginFailures(LauncherTestCase):
    """The autostart folder on a file system of the test's own: read-only, or full."""

    accessibility = True

    def mount(self, options):
        folder = self.desktop.config_home / "autostart"
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "lumivane-autostart", str(folder)],
                       check=True, timeout=30)
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], timeout=30)
        return folder

    def start(self):
        self.launcher = self.launch(self.make_bundle(app="stand-in"))
        self.item = self.tray_item(self.launcher)
        self.wait_for_urls(1)

    def assert_told(self, message, informative):
        window = self.wait_for_alert()
        alert = self.read_alert(self.launcher)
        self.assertEqual(sorted(alert.texts), sorted([message, informative]), alert)
        self.assertEqual(len(alert.buttons), 1, alert.buttons)
        self.screenshot("alert", window=window)
        self.answer_alert(window, 0)

    def quit(self):
        self.item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(self.launcher), 0)

    def test_a_read_only_folder_is_named_and_the_menu_stays_unchecked(self):
        folder = self.mount("ro,size=64k")
        self.start()
        self.item.click(ITEM)
        self.assert_told("Lumivane couldn't turn on Start at Login",
                         f"The autostart entry could not be written.\n{folder}: "
                         "Read-only file system")
        self.assertIs(self.item.entry(ITEM).checked, False)
        self.quit()

    def test_a_full_disk_is_named_and_an_entry_made_by_hand_stays_whole(self):
        folder = self.mount("size=8k")
        entry = folder / "io.lumivane.Launcher.desktop"
        # Made by hand, it counts as checked; turned off and on again while the disk is full.
        entry.write_text("[Desktop Entry]\nType=Application\nName=Mine\nExec=lumivane\n")
        self.start()
        self.assertIs(self.item.entry(ITEM).checked, True)
        subprocess.run(["dd", "if=/dev/zero", f"of={folder / 'filler'}", "bs=4k"],
                       capture_output=True, timeout=30)
        self.item.click(ITEM)
        wait_until(lambda: not entry.exists(), START_TIMEOUT, "the entry to be removed")
        self.assertIs(self.item.entry(ITEM).checked, False)
        # Now full, with the removed entry's space taken again.
        subprocess.run(["dd", "if=/dev/zero", f"of={folder / 'more'}", "bs=1k"],
                       capture_output=True, timeout=30)
        self.item.click(ITEM)
        self.assert_told("Lumivane couldn't turn on Start at Login",
                         f"The autostart entry could not be written.\n{entry}: "
                         "No space left on device")
        self.assertIs(self.item.entry(ITEM).checked, False)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["filler", "more"])
        self.quit()
