"""The Debian package, unpacked into a temporary root, run as an installed program on the
end-to-end suite's private desktop (tests/e2e, whose harness this uses): from its own path,
and from its desktop entry through the desktop's launcher (`gio launch`).

Nothing is installed on the machine: the package is built into a temporary directory and
unpacked with `dpkg-deb -x`.
"""

import ctypes
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from debian_package import build_package

from harness import processes
from harness.case import EXIT_TIMEOUT, LauncherTestCase
from harness.waiting import Timeout, wait_until
from test_main_road import assert_handoff_with_next, assert_second_launch_handed_off, handoff_url

APP_ID = "io.lumivane.Launcher"
PR_SET_CHILD_SUBREAPER = 36


class AdoptedProcess:
    """A program that the desktop's launcher started and left behind, adopted by this test
    process (a child subreaper), with the part of subprocess.Popen that the harness uses."""

    def __init__(self, pid, output):
        self.pid = pid
        self.output = output
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout=None):
        try:
            wait_until(lambda: self.poll() is not None, math.inf if timeout is None else timeout,
                       f"pid {self.pid} to end")
        except Timeout:
            raise subprocess.TimeoutExpired(f"pid {self.pid}", timeout) from None
        return self.returncode

    def kill(self):
        processes.kill(self.pid)


def adopted_launchers(known):
    """Children of this process, living or ended (zombies), that run lumivane and are not
    in `known`. The kernel keeps a zombie's name, so one that has already ended is found
    too."""
    found = []
    for pid in processes.children(os.getpid()):
        if pid in known:
            continue
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            continue
        if name == "lumivane":
            found.append(pid)
    return found


class UnpackedPackage(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls._packages = tempfile.TemporaryDirectory(prefix="lumivane-deb-")
        cls.package = build_package(Path(cls._packages.name))

    @classmethod
    def tearDownClass(cls):
        cls._packages.cleanup()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.unpacked = self.root / "unpacked"
        subprocess.run(["dpkg-deb", "-x", str(self.package), str(self.unpacked)], check=True,
                       timeout=120)
        self.usr = self.unpacked / "usr"
        self.resources = self.usr / "share" / "lumivane"
        self.entry = self.usr / "share" / "applications" / f"{APP_ID}.desktop"

    def assert_server_runs_from_the_unpacked_tree(self):
        [pid] = self.server_pids()
        argv = Path(f"/proc/{pid}/cmdline").read_bytes().rstrip(b"\0").split(b"\0")
        self.assertEqual(argv[0].decode(), str(self.resources / "python" / "bin" / "python3"))
        self.assertEqual(Path(os.readlink(f"/proc/{pid}/cwd")), self.resources / "lumivane")
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        self.assertIn(f"LUMIVANE_MODELS={self.resources / 'models'}".encode(), environ)

    def assert_stopped_in_order(self):
        self.assertIn("SIGINT received, stopping", self.log_text())
        self.assertNotIn("SIGTERM", self.log_text())
        self.assertEqual(self.log_text().count("--- Lumivane started "), 1)

    def test_the_unpacked_program_finds_its_resources_and_runs_the_main_road(self):
        class Unpacked:
            executable = self.usr / "bin" / "lumivane"

        launcher = self.launch(Unpacked)
        item = self.tray_item(launcher)
        [opened] = self.wait_for_urls(1)
        assert_handoff_with_next(self, opened, handoff_url(self), "/")
        self.assert_server_runs_from_the_unpacked_tree()

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        self.assert_stopped_in_order()
        self.wait_for_openers()
        self.assertEqual(self.desktop.opened_urls(), [opened])

    def test_start_at_login_writes_a_copy_of_the_installed_entry_that_runs_this_program(self):
        class Unpacked:
            executable = self.usr / "bin" / "lumivane"

        launcher = self.launch(Unpacked, XDG_DATA_DIRS=str(self.usr / "share"))
        item = self.tray_item(launcher)
        self.wait_for_urls(1)
        autostart = self.desktop.config_home / "autostart" / f"{APP_ID}.desktop"
        item.click("Start at Login")
        wait_until(autostart.exists, EXIT_TIMEOUT, "the autostart entry")
        written = autostart.read_text().splitlines()
        installed = self.entry.read_text().splitlines()
        # The installed entry, line for line, but for its Exec.
        self.assertEqual([line for line in written if not line.startswith("Exec=")],
                         [line for line in installed if not line.startswith("Exec=")])
        self.assertEqual([line for line in written if line.startswith("Exec=")],
                         [f"Exec={Unpacked.executable} --no-browser"])
        checked = subprocess.run(["desktop-file-validate", str(autostart)], capture_output=True,
                                 text=True, timeout=60)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))

        item.click("Start at Login")
        wait_until(lambda: not autostart.exists(), EXIT_TIMEOUT, "the autostart entry to go")
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})

    def session_environment(self):
        """The session as it is once the package is installed: its programs on PATH, its
        share/ among the data directories."""
        path = self.desktop.environment()["PATH"]
        return self.desktop.environment(PATH=f"{self.usr / 'bin'}:{path}",
                                        XDG_DATA_DIRS=str(self.usr / "share"))

    def gio_launch(self, number):
        """Starts the desktop entry as a desktop's launcher does; returns the lumivane that
        it started, adopted by this process, or None when that one ended while gio still
        ran and gio itself reaped it (a second instance hands off and ends at once)."""
        known = {launcher.pid for launcher in self.launchers}
        output = self.desktop.output / f"lumivane-{number}.log"
        with open(output, "wb") as stream:
            subprocess.run(["gio", "launch", str(self.entry)], env=self.session_environment(),
                           stdin=subprocess.DEVNULL, stdout=stream, stderr=stream,
                           cwd=self.desktop.home, check=True, timeout=EXIT_TIMEOUT)
        # gio has ended, so the program it started, running or ended but not reaped, has
        # been handed to this process.
        found = adopted_launchers(known)
        if not found:
            return None
        [pid] = found
        launcher = AdoptedProcess(pid, output)
        self.launchers.append(launcher)
        return launcher

    def desktop_lookup(self):
        """What GIO, as a desktop's menu, finds for the application id."""
        script = (
            "import json, sys\n"
            "import gi\n"
            "gi.require_version('Gio', '2.0')\n"
            "from gi.repository import Gio\n"
            "info = Gio.DesktopAppInfo.new(sys.argv[1] + '.desktop')\n"
            "print(json.dumps(info and {'file': info.get_filename(), 'shown': info.should_show(),\n"
            "    'icon': info.get_icon().to_string(), 'name': info.get_name()}))\n"
        )
        result = subprocess.run([sys.executable, "-c", script, APP_ID],
                                env=self.session_environment(), capture_output=True, text=True,
                                check=True, timeout=60)
        return json.loads(result.stdout)

    def test_the_desktop_entry_launched_twice_opens_the_main_page_twice_with_one_server(self):
        self.assertEqual(self.desktop_lookup(), {
            "file": str(self.entry), "shown": True, "icon": APP_ID, "name": "Lumivane"})

        # Programs the launcher leaves behind come to this process, which can then see how
        # they end.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

        first = self.gio_launch(1)
        item = self.tray_item(first)
        [first_page] = self.wait_for_urls(1)
        self.assert_server_runs_from_the_unpacked_tree()

        second = self.gio_launch(2)
        if second is not None:
            self.assertEqual(self.wait_for_exit(second), 0)
        assert_second_launch_handed_off(self, first, first_page)
        # However the second one ended, it is not running: the first is the only lumivane.
        self.assertEqual([pid for pid, command in processes.marked(self.marker).items()
                          if os.path.basename(command.split(" ")[0]) == "lumivane"],
                         [first.pid], "a second lumivane is still running")
        # The running instance holds the session-bus name that is also the desktop entry's
        # and the icon's name.
        self.assertEqual(self._connection_pid(APP_ID), first.pid)

        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(first), 0)
        self.assertEqual(self.wait_for_processes_to_end(), {})
        self.assert_stopped_in_order()
        self.wait_for_openers()
        self.assertEqual(len(self.desktop.opened_urls()), 2)


if __name__ == "__main__":
    unittest.main()
