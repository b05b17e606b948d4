"""Finding every process that a test started, and what the system says about a process.

Each test puts a marker variable, LUMIVANE_E2E_RUN=<uuid>, into the environment of everything
it starts. The launcher hands its environment on to the server, and the server to its own
children, so the marker finds them all, also the ones that the test never saw start.

psutil reads /proc for us. Two readings it does not give are read here directly: a thread's
time on a CPU in nanoseconds (schedstat; psutil counts clock ticks) and the kilobyte lines of
/proc/PID/status such as RssAnon.
"""

import os
import signal

import psutil

MARKER_VARIABLE = "LUMIVANE_E2E_RUN"

# The kernel's letters for the states, as ps shows them; a soak looks for "Z" (a child that
# ended and was not reaped).
_STATE_LETTERS = {
    psutil.STATUS_RUNNING: "R", psutil.STATUS_SLEEPING: "S", psutil.STATUS_DISK_SLEEP: "D",
    psutil.STATUS_STOPPED: "T", psutil.STATUS_TRACING_STOP: "t", psutil.STATUS_ZOMBIE: "Z",
    psutil.STATUS_DEAD: "X", psutil.STATUS_IDLE: "I", psutil.STATUS_PARKED: "P",
}


def _read(path):
    try:
        with open(path, "rb") as stream:
            return stream.read()
    except OSError:
        return None


def alive(pid):
    """True while the process exists and has not exited (a zombie has exited)."""
    try:
        return psutil.Process(pid).status() not in (psutil.STATUS_ZOMBIE, psutil.STATUS_DEAD)
    except psutil.NoSuchProcess:
        return False


def command_line(pid):
    try:
        argv = psutil.Process(pid).cmdline()
    except psutil.Error:
        argv = []
    return " ".join(argv) if argv else f"[pid {pid}]"


def descends_from(pid, ancestors):
    """True when one of `ancestors` is the process's parent, grandparent, and so on."""
    try:
        return any(parent.pid in ancestors for parent in psutil.Process(pid).parents())
    except psutil.Error:
        return False


def children(pid):
    """pid -> state letter of every process whose parent is `pid`, zombies included."""
    found = {}
    try:
        below = psutil.Process(pid).children()
    except psutil.NoSuchProcess:
        return found
    for child in below:
        try:
            found[child.pid] = _STATE_LETTERS.get(child.status(), "?")
        except psutil.NoSuchProcess:
            pass  # reaped meanwhile
    return found


def threads(pid):
    return sorted(thread.id for thread in psutil.Process(pid).threads())


def cpu_ns(pid):
    """Time on a CPU in nanoseconds, summed over the live threads (schedstat)."""
    total = 0
    for tid in threads(pid):
        raw = _read(f"/proc/{pid}/task/{tid}/schedstat")
        if raw is not None:  # a thread that ended meanwhile
            total += int(raw.split()[0])
    return total


def status_kib(pid, name):
    """A "... kB" line of /proc/PID/status (VmRSS, RssAnon, ...), in KiB."""
    raw = _read(f"/proc/{pid}/status")
    if raw is None:
        raise ProcessLookupError(f"no process {pid}")
    for line in raw.decode("ascii", "replace").splitlines():
        field, _, value = line.partition(":")
        if field == name:
            return int(value.split()[0])
    raise KeyError(f"{name} is not in /proc/{pid}/status")


def fd_count(pid):
    return psutil.Process(pid).num_fds()


def marked(marker):
    """pid -> command line of every live process whose environment carries the marker."""
    found = {}
    for process in psutil.process_iter():
        if process.pid == os.getpid():
            continue
        try:
            if process.environ().get(MARKER_VARIABLE) != marker:
                continue
        except psutil.Error:
            continue  # gone, or not ours to read
        if alive(process.pid):
            found[process.pid] = command_line(process.pid)
    return found


def kill(pid, sig=signal.SIGKILL):
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass
