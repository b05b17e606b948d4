"""A private desktop session for the benchmark, and the programs it runs there.

The session itself (X server, session bus, tray host), the bundles and their fixture served
application are the end-to-end tests' own (tests/e2e/harness), used as they are. On top of
them this module adds what the figures need: a browser and an xdg-open that write down when
they were asked to open a page, the fixture's records read by time, alerts found by the pid
of the program that shows them, and exits timed with pidfds.
"""

import json
import os
import select
import signal
import subprocess
import time
from pathlib import Path

from harness import processes
from harness.bundle import make_bundle
from harness.desktop import Desktop
from harness.waiting import Timeout, read_line, wait_until

# The figures poll often: a wait's end is part of no figure, but a slow poll makes the runs
# longer.
POLL_INTERVAL = 0.01
# What every figure's fixture does besides: no hand-off file (the launcher opens its main
# page), and nothing in the log but what a figure asks it to write.
QUIET = {"handoff": None, "log_requests": False}

# Both write "<seconds since the epoch> <url>" a line.
TIMED_BROWSER = """#!/bin/sh
now=$(date +%s.%N)
for url in "$@"; do
  printf '%s %s\\n' "$now" "$url" >> '{record}'
done
"""
TIMED_XDG_OPEN = """#!/bin/sh
printf '%s %s\\n' "$(date +%s.%N)" "$*" >> '{record}'
exec /usr/bin/xdg-open "$@"
"""


class Session:
    """One desktop session: its directories, programs and records."""

    def __init__(self, root, marker, build_dir):
        self.root = Path(root)
        self.marker = marker
        self.build = Path(build_dir)
        self.tools = self.build / "bench-tools"
        self.desktop = Desktop(self.root / "desktop", marker)
        self.records = self.root / "records"
        self.records.mkdir(parents=True)
        self.browser_record = self.records / "browser.txt"
        self.opener_record = self.records / "xdg-open.txt"
        self.fixture_record = self.records / "events.jsonl"
        self.bin = self.root / "bin"
        self.bin.mkdir()
        opener = self.bin / "xdg-open"
        opener.write_text(TIMED_XDG_OPEN.format(record=self.opener_record))
        opener.chmod(0o755)
        self.desktop.set_browser(TIMED_BROWSER.format(record=self.browser_record))
        self.output = self.root / "output"
        self.output.mkdir()
        self._started = []  # Popen objects of this module, for the sweep at the end
        self._count = 0

    # --- start and stop -------------------------------------------------------------------

    def start(self):
        self.desktop.start()
        return self

    def stop(self):
        """Ends everything this session started, the desktop last, and waits for it."""
        for process in self._started:
            if process.poll() is None:
                process.kill()
        for process in self._started:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self.kill_marked(keep=self.desktop.infrastructure_pids())
        self.desktop.stop()
        self.kill_marked()

    def kill_marked(self, keep=()):
        """Kills, by pid, every process that carries this session's marker (a server that
        outlived its launcher, an opener), except `keep`."""
        for _ in range(50):
            left = {pid for pid in processes.marked(self.marker) if pid not in keep}
            if not left:
                return
            for pid in left:
                processes.kill(pid)
            time.sleep(0.1)

    # --- the environment and the fixture --------------------------------------------------

    def environment(self, **changes):
        path = f"{self.bin}:{self.desktop.environment()['PATH']}"
        return self.desktop.environment(PATH=path, **changes)

    @staticmethod
    def configure_fixture(bundle, **behaviour):
        """What the bundle's fixture does from its next start on (see
        tests/e2e/apps/fixture_app.py)."""
        bundle.set_behaviour(**QUIET, **behaviour)

    def fixture_events(self, event=None, after=0.0):
        try:
            lines = self.fixture_record.read_text().splitlines()
        except FileNotFoundError:
            return []
        events = [json.loads(line) for line in lines if line.endswith("}")]
        return [e for e in events if (event is None or e["event"] == event) and e["time"] >= after]

    def wait_for_event(self, event, after=0.0, timeout=30, pid=None):
        def found():
            return [e for e in self.fixture_events(event, after)
                    if pid is None or e["pid"] == pid]
        return wait_until(found, timeout, f"the fixture's {event!r}", POLL_INTERVAL)[0]

    @staticmethod
    def _timed_lines(path, after):
        try:
            lines = path.read_text().splitlines()
        except FileNotFoundError:
            return []
        entries = []
        for line in lines:
            stamp, _, url = line.partition(" ")
            try:
                when = float(stamp)
            except ValueError:
                continue
            if when >= after:
                entries.append((when, url))
        return entries

    def browser_opens(self, after=0.0):
        return self._timed_lines(self.browser_record, after)

    def opener_calls(self, after=0.0):
        return self._timed_lines(self.opener_record, after)

    def wait_for_browser(self, after=0.0, timeout=30):
        return wait_until(lambda: self.browser_opens(after), timeout,
                          "the browser to be asked for a page", POLL_INTERVAL)[0]

    def wait_for_openers(self, timeout=20):
        """Until no xdg-open or browser of this session runs any more."""
        def finished():
            return not [c for c in processes.marked(self.marker).values()
                        if "xdg-open" in c or str(self.desktop.browser) in c]
        wait_until(finished, timeout, "the browser openers to finish", interval=0.02)

    def wait_for_tray_items(self, count, timeout=30):
        wait_until(lambda: len(self.desktop.tray_registrations()) >= count, timeout,
                   f"{count} status item(s) in the tray", POLL_INTERVAL)

    @property
    def log_path(self):
        return self.desktop.state_home / "Logs" / "Lumivane" / "lumivane.log"

    # --- programs -------------------------------------------------------------------------

    def _popen(self, argv, name, **kwargs):
        self._count += 1
        output = open(self.output / f"{self._count:03d}-{name}.log", "wb")
        kwargs.setdefault("stdout", output)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("cwd", self.desktop.home)
        process = subprocess.Popen(argv, stderr=output, **kwargs)
        output.close()
        self._started.append(process)
        return process

    def make_bundle(self, name="bundle"):
        """A bundle of the built program with the fixture as its served application."""
        built = self.build / "bundle"
        return make_bundle(self.root / name, built / "bin" / "lumivane",
                           built / "share" / "lumivane", app="fixture", behaviour=QUIET,
                           record_dir=self.records)

    def launch(self, bundle):
        """Starts the bundle's lumivane as the desktop would."""
        return self._popen([str(bundle.executable)], "lumivane", env=self.environment())

    def start_baseline_tray(self, icon, alerts=False):
        argv = [str(self.tools / "baseline_tray"), str(icon)] + (["--alerts"] if alerts else [])
        return self._popen(argv, "baseline-tray", env=self.environment(),
                           stdout=subprocess.PIPE, stdin=subprocess.PIPE if alerts else
                           subprocess.DEVNULL)

    def start_relay(self, bundle, log, open_url=None):
        argv = [str(self.tools / "relay")]
        if open_url:
            argv += ["--open-when-ready", open_url]
        argv += [str(log), str(bundle.app_dir), "--", str(bundle.interpreter), "-m", "app",
                 "--no-browser"]
        # The same environment changes that Lumivane makes for its child.
        env = self.environment(PYTHONNOUSERSITE="1", PYTHONDONTWRITEBYTECODE="1",
                               LUMIVANE_MODELS=str(bundle.resources / "models"),
                               LUMIVANE_LAUNCHER="1")
        process = self._popen(argv, "relay", env=env, stdout=subprocess.PIPE)
        line = read_line(process.stdout, 30, "the relay's child")
        process.child_pid = int(line.split()[1])
        return process

    def start_fixture_directly(self, bundle):
        """The fixture as a server already running before the launcher starts."""
        return self._popen([str(bundle.interpreter), "-m", "app", "--no-browser"],
                           "fixture", env=self.environment(), cwd=bundle.app_dir)

    # --- alerts ---------------------------------------------------------------------------

    def alert_windows(self, pid):
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Lumivane$"],
            env=self.desktop.environment(), capture_output=True, text=True, timeout=30)
        return [int(word) for word in found.stdout.split()]

    def answer_alert(self, pid, timeout=30):
        """Waits for the alert that `pid` shows and presses Return (its default button)."""
        window = wait_until(lambda: self.alert_windows(pid), timeout,
                            f"an alert of pid {pid}", interval=0.02)[0]
        self.desktop.press(window, "Return")
        return window


class ExitWatch:
    """Times the ends of processes through pidfds, which also work for processes that are
    not our children. The pidfds are opened at construction, so no end can be missed."""

    def __init__(self, pids):
        self.pids = list(pids)
        self._fds = {}
        self.ended = {}  # pid -> time.time() of its end; None: gone before the watch began
        for pid in self.pids:
            try:
                self._fds[os.pidfd_open(pid)] = pid
            except ProcessLookupError:
                self.ended[pid] = None

    def wait(self, timeout):
        poller = select.poll()
        for fd in self._fds:
            poller.register(fd, select.POLLIN)
        deadline = time.monotonic() + timeout
        try:
            while len(self.ended) < len(self.pids):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise Timeout(f"pids {sorted(set(self.pids) - set(self.ended))} still run")
                for fd, _ in poller.poll(remaining * 1000):
                    self.ended[self._fds[fd]] = time.time()
                    poller.unregister(fd)
        finally:
            for fd in self._fds:
                os.close(fd)
            self._fds.clear()
        return self.ended


def terminate_and_time(process, others=(), timeout=20):
    """Sends SIGTERM to `process` (a Popen); returns the time it was sent and pid -> end time
    for it and the pids in `others`."""
    watch = ExitWatch([process.pid, *others])
    sent = time.time()
    process.send_signal(signal.SIGTERM)
    ended = watch.wait(timeout)
    process.wait(timeout=timeout)
    return sent, ended
