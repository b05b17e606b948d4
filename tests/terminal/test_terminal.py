"""The built program in a terminal with no display server, driven as a user at a terminal
(or nobody at all) would drive it.

Runs inside a network namespace of its own (see CMakeLists.txt), so port 8000 and the
abstract sockets are private. Needs tmux, and the end-to-end tests' harness (tests/e2e) on
PYTHONPATH for the bundles and the waits.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from harness.bundle import exit_statuses, make_bundle
from harness.desktop import unused_x_display
from harness.waiting import wait_until

PROGRAM = Path(os.environ["LUMIVANE_PROGRAM"])
BUILT = Path(os.environ["LUMIVANE_BUILT_RESOURCES"])
TMUX = os.environ.get("LUMIVANE_TMUX", "tmux")

PAGE_LINE = re.compile(r"Open (http://localhost:8000/login\?token=[^&\s]+&next=/) in your browser")
PROMPT = "1) Start Again  2) Show Log  3) Quit [1]: "
KEYS_LINE = ("Keys: o Open Lumivane, p Connect Quest\u2026, l Show Log, c Licences & Credits, "
             "s Start at Login (off), q Quit Lumivane")


# How long a test waits for what the program shows (the bundled interpreter may start slowly
# on a loaded machine), and how often it looks.
SHOWN_WITHIN = 60
LOOK_EVERY = 0.1

# The served applications: the built stand-in, and one that exits with status 3 at once.
STAND_IN = {"app": "stand-in"}
CRASHING = {"app": "fixture", "behaviour": {"exit_at_start": 3}}


def until_shown(what, probe):
    """What probe() returns once it is true; fails the test after SHOWN_WITHIN seconds."""
    return wait_until(probe, SHOWN_WITHIN, what, LOOK_EVERY)


class Session(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="lumivane-terminal-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = self.root / "home"
        runtime = self.root / "runtime"
        for directory in (self.home, runtime):
            directory.mkdir(mode=0o700)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "LANG": "C.UTF-8",
        }

    def make_bundle(self, **app):
        """bin/lumivane beside share/lumivane, with the interpreter behind the status
        recorder; returns the program."""
        run = Path(tempfile.mkdtemp(prefix="run-", dir=self.root))
        self.bundle = make_bundle(run / "bundle", PROGRAM, BUILT, interpreter="status-recorder",
                                  record_dir=run, **app)
        return self.bundle.executable

    def exit_statuses(self):
        return [entry["returncode"] for entry in exit_statuses(self.bundle)]

    def server_log(self):
        logs = list(self.home.rglob("lumivane.log"))
        self.assertEqual(len(logs), 1, f"server logs: {logs}")
        return logs[0].read_text(errors="replace")


class AtATerminal(Session):
    """A user logged in over SSH: the page is printed, keys run the menu."""

    def start(self, app):
        executable = self.make_bundle(**app)
        run = executable.parent.parent.parent
        script = run / "run.sh"
        exports = "".join(f"export {name}='{value}'\n" for name, value in self.env.items())
        script.write_text(
            "unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS\n"
            + exports
            + f"'{executable}'\n"
            + 'echo "lumivane exit status $?"\n'
            + "stty -a\n"
            + "echo END-OF-RUN\n"
            # Keeps the pane, and what it shows, until the session is killed.
            + "read keep\n")
        self.tmux = [TMUX, "-S", str(run / "tmux.sock"), "-f", "/dev/null"]
        server_env = {"PATH": self.env["PATH"], "HOME": self.env["HOME"], "TERM": "xterm"}
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "200", "-y", "50", "-s", "lv",
                                    "sh", str(script)], env=server_env, check=True)
        self.addCleanup(subprocess.run, self.tmux + ["kill-server"], env=server_env,
                        stderr=subprocess.DEVNULL)
        self.tmux_env = server_env

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-J", "-t", "lv", "-S", "-200"],
                              env=self.tmux_env, capture_output=True, text=True, check=True).stdout

    def send(self, *keys):
        for key in keys:
            command = ["send-keys", "-t", "lv"] + (["Enter"] if key == "\n" else ["-l", key])
            subprocess.run(self.tmux + command, env=self.tmux_env, check=True)

    def end_of_run(self):
        return until_shown("the end of the run", lambda: (
            lambda text: text if "END-OF-RUN" in text else None)(self.screen()))

    def assert_sane_exit(self, screen):
        self.assertIn("lumivane exit status 0", screen)
        modes = screen.split("lumivane exit status 0", 1)[1]
        self.assertRegex(modes, r"(?<![-\w])icanon\b", "canonical input not restored")
        self.assertRegex(modes, r"(?<![-\w])echo\b", "echo not restored")

    def test_page_is_printed_and_q_quits_cleanly(self):
        self.start(STAND_IN)
        page = until_shown("the page line", lambda: PAGE_LINE.search(self.screen()))
        self.assertIn(KEYS_LINE, self.screen())
        # The server's state, printed once when it changed, before the page it led to.
        running = "Running at http://localhost:8000\n"
        self.assertEqual(self.screen().count(running), 1)
        self.assertLess(self.screen().index(running), page.start())
        self.assertNotIn("END-OF-RUN", self.screen())

        # Keys run the menu's commands, whatever the case.
        self.send("O")
        until_shown("the page again", lambda: len(PAGE_LINE.findall(self.screen())) == 2)
        self.send("l")
        until_shown("the log's path", lambda: re.search(r"Log: /\S+/Logs/Lumivane/lumivane\.log", self.screen()))
        # "s" turns Start at Login on and off, and says what is true after each.
        entry = self.home / ".config/autostart/io.lumivane.Launcher.desktop"
        self.send("s")
        until_shown("Start at Login on", lambda: "Start at Login: on" in self.screen())
        self.assertIn(f"Exec={self.bundle.executable} --no-browser\n", entry.read_text())
        self.send("s")
        until_shown("Start at Login off", lambda: "Start at Login: off" in self.screen())
        self.assertFalse(entry.exists())
        self.send("q")
        screen = self.end_of_run()

        self.assert_sane_exit(screen)
        self.assertEqual(self.exit_statuses(), [0], "the stand-in did not end with status 0")
        log = self.server_log()
        self.assertNotIn("Traceback", log)
        print(f"\npage: {page.group(1)}")

    def test_a_later_start_asks_the_first_to_print_its_page_or_with_no_browser_nothing(self):
        self.start(STAND_IN)
        until_shown("the page line", lambda: PAGE_LINE.search(self.screen()))

        def later(*arguments):
            return subprocess.run([str(self.bundle.executable), *arguments], env=self.env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=SHOWN_WITHIN)

        quiet = later("--no-browser")
        self.assertEqual((quiet.returncode, quiet.stdout + quiet.stderr),
                         (0, "lumivane: already running\n"))
        # A plain start after it is the barrier: one page more, its own.
        plain = later()
        self.assertEqual((plain.returncode, plain.stdout + plain.stderr),
                         (0, "lumivane: already running; asked it to open its page again\n"))
        until_shown("the page again", lambda: len(PAGE_LINE.findall(self.screen())) == 2)
        self.send("q")
        screen = self.end_of_run()
        self.assert_sane_exit(screen)
        self.assertEqual(len(PAGE_LINE.findall(screen)), 2, screen)

    def test_alert_is_answered_on_the_prompt(self):
        # The answers given, one per alert after a bad answer to the first; what the screen
        # shows besides; how many times the server ran.
        cases = [
            (["3"], None, [3]),
            (["2"], r"Log: /\S+/Logs/Lumivane/lumivane\.log", [3]),
            (["1", "3"], None, [3, 3]),
        ]
        for answers, shown, runs in cases:
            with self.subTest(answers=answers):
                self.start(CRASHING)
                until_shown("the alert prompt", lambda: PROMPT in self.screen())
                self.send("x", "\n")
                until_shown("the prompt again", lambda: self.screen().count(PROMPT) == 2)
                for number, answer in enumerate(answers):
                    until_shown("the alert", lambda: self.screen().count(PROMPT) == number + 2)
                    self.send(answer, "\n")
                screen = self.end_of_run()
                self.assert_sane_exit(screen)
                self.assertEqual(screen.count("Lumivane stopped unexpectedly"), len(answers))
                if shown:
                    self.assertRegex(screen, shown)
                self.assertEqual(self.exit_statuses(), runs)
                print(f"\n--- answers {answers} ---\n" + screen.split("speed", 1)[0].rstrip())


class WithoutATerminal(Session):
    """Nobody to answer: a server that stops at once is not started again."""

    def test_unexpected_stop_is_printed_once_and_leads_to_quitting(self):
        executable = self.make_bundle(**CRASHING)
        env = dict(self.env)
        done = subprocess.run([str(executable)], stdin=subprocess.DEVNULL, env=env,
                              capture_output=True, text=True, timeout=60)
        print("\n" + done.stderr)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr.count("Lumivane stopped unexpectedly"), 1)
        self.assertIn("(no terminal to answer on: dismissed)", done.stderr)
        states = [line for line in done.stderr.splitlines()
                  if line in ("Starting the server\u2026", "The server stopped unexpectedly")]
        self.assertEqual(states, ["Starting the server\u2026", "The server stopped unexpectedly"])
        self.assertEqual(self.exit_statuses(), [3], "the server was started more than once")


    def test_another_users_server_on_the_port_is_named_and_nothing_is_started(self):
        executable = self.make_bundle(**STAND_IN)
        other = subprocess.Popen(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
             "-m", "http.server", "--bind", "127.0.0.1", "--directory", "/", "8000"],
            cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)

        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", 8000)) == 0
        until_shown("uid 65534's server", listening)
        done = subprocess.run([str(executable)], stdin=subprocess.DEVNULL, env=dict(self.env),
                              capture_output=True, text=True, timeout=60)
        print("\n" + done.stderr)
        self.assertEqual(done.returncode, 0)
        self.assertIn("Lumivane couldn't start\nPort 8000 is in use by a program of the user "
                      "\u201cnobody\u201d (uid 65534) on 127.0.0.1. Lumivane opens its pages "
                      "only at a server of your own.\n", done.stderr)
        self.assertNotRegex(done.stderr + done.stdout, PAGE_LINE)
        self.assertEqual(self.exit_statuses(), [], "a server was started")


class DisplayThatRefuses(Session):
    """A display socket that accepts a connection and speaks no protocol: the desktop front
    end is chosen, and Qt cannot start on it. The program says so and ends with status 1,
    without aborting or hanging and without starting the server."""

    # The program gives up within 15 s; the bound leaves room for a loaded machine.
    GIVES_UP_WITHIN = 30

    def test_the_program_ends_with_a_clear_error_instead_of_aborting(self):
        wayland = str(self.root / "wayland-0")
        # The test runs in a network namespace of its own, where abstract sockets are
        # private: this display number is free.
        x11 = "\0/tmp/.X11-unix/X87"
        cases = [("Wayland", wayland, {"WAYLAND_DISPLAY": wayland}),
                 ("X11", x11, {"DISPLAY": ":87"})]
        for name, address, variables in cases:
            with self.subTest(display=name), socket.socket(socket.AF_UNIX) as listener:
                executable = self.make_bundle(**STAND_IN)
                listener.bind(address)
                listener.listen(8)
                try:
                    done = subprocess.run([str(executable)], stdin=subprocess.DEVNULL,
                                          env=dict(self.env, **variables), capture_output=True,
                                          text=True, timeout=self.GIVES_UP_WITHIN)
                except subprocess.TimeoutExpired:
                    done = None  # run() has killed it
                if done is None:
                    self.fail(f"lumivane still waited for the display after "
                              f"{self.GIVES_UP_WITHIN} s")
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("lumivane: the display could not be used", done.stderr)
                self.assertEqual(self.exit_statuses(), [], "a server was started")
                self.assertEqual(list(self.home.rglob("lumivane.log")), [],
                                 "a server log was started")


class DisplayThatNeverComes(Session):
    """A display named in the environment that never listens, with no terminal on standard
    input (a session's autostart whose display failed): the program waits for it up to its
    bound, then says so on one line and goes on in the terminal front end."""

    BOUND = 15
    GAVE_UP = "lumivane: the display could not be reached within 15 s"

    def test_the_terminal_front_end_follows_after_the_bound_and_not_before(self):
        cases = [("X11", {"DISPLAY": unused_x_display()}),
                 ("Wayland", {"WAYLAND_DISPLAY": str(self.root / "wayland-never")})]
        for name, variables in cases:
            with self.subTest(display=name):
                executable = self.make_bundle(**STAND_IN)
                output = self.root / f"output-{name}.txt"
                with open(output, "wb") as stream:
                    started = time.monotonic()
                    program = subprocess.Popen([str(executable)], stdin=subprocess.DEVNULL,
                                               stdout=stream, stderr=stream,
                                               env=dict(self.env, **variables))
                self.addCleanup(program.kill)
                text = lambda: output.read_text(errors="replace")
                until_shown("the line that the display never came", lambda: self.GAVE_UP in text())
                # Looked for every 0.1 s: seen this late, it was not written before the bound.
                elapsed = time.monotonic() - started
                self.assertGreaterEqual(elapsed, self.BOUND, "the display was not waited for")
                self.assertNotRegex(text(), PAGE_LINE, "the terminal front end came first")
                page = until_shown("the page line", lambda: PAGE_LINE.search(text()))
                shown = text()
                self.assertEqual(shown.count(self.GAVE_UP), 1, shown)
                self.assertIn(next(iter(variables.values())), shown.split("\n", 1)[0])
                self.assertLess(shown.index(self.GAVE_UP), page.start())
                program.terminate()
                self.assertEqual(program.wait(timeout=SHOWN_WITHIN), 0)
                self.assertEqual(self.exit_statuses(), [0])
                print(f"\n{name}: gave up after {elapsed:.1f} s")


if __name__ == "__main__":
    unittest.main()
