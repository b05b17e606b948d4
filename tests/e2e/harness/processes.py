"""Finding every process that a test started, and what the system says about a process.

Each test puts a marker variable, LUMIVANE_E2E_RUN=<uuid>, into the environment of everything
it starts. The launcher hands its environment on to the server, and the server to its own
children, so the marker finds them all, also the ones that the test never saw start.

psutil reads /proc for us. Three readings it does not give are read here directly: a thread's
time on a CPU in nanoseconds (schedstat; psutil counts clock ticks), the kilobyte lines of
/proc/PID/status such as RssAnon, and what every open descriptor is (psutil names regular
files, and only the sockets that /proc/net lists; a socket whose connect failed is in none).
"""

import collections
import ctypes
import os
import signal
import socket
import subprocess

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


def descendants(pid):
    """The pids of the process's children, their children, and so on, living now."""
    try:
        return {process.pid for process in psutil.Process(pid).children(recursive=True)}
    except psutil.NoSuchProcess:
        return set()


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


def _unix_socket_paths():
    """inode -> bound path of the namespace's Unix sockets ("@name" for abstract ones)."""
    paths = {}
    for line in (_read("/proc/net/unix") or b"").decode(errors="replace").splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 7:
            paths[fields[6]] = fields[7] if len(fields) >= 8 else "(unbound)"
    return paths


def _unix_socket_peers():
    """inode -> "peer N held by <process, pid, fd>" for connected Unix sockets, from ss."""
    try:
        listing = subprocess.run(["ss", "-xanp"], capture_output=True, text=True,
                                 timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return {}
    peer_of, holders = {}, {}
    for line in listing.splitlines()[1:]:
        fields = line.split()
        # Netid State Recv-Q Send-Q Local-Address Inode Peer-Address Inode [Process]
        if len(fields) >= 8 and fields[0] in ("u_str", "u_dgr", "u_seq"):
            peer_of[fields[5]] = fields[7]
            holders[fields[5]] = " ".join(fields[8:])
    return {inode: f"peer {peer} held by {holders.get(peer) or '?'}"
            for inode, peer in peer_of.items() if peer not in ("0", "*")}


_TCP_STATES = ["?", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
               "TIME_WAIT", "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING"]
_SYS_PIDFD_GETFD = 438


def _socket_kind(pid, fd):
    """(kind, details) of another process's socket, looked at through a duplicate of it
    (pidfd_getfd needs ptrace rights over the process: the tests run as root). A socket whose
    connection failed or ended is in no /proc/net table; its duplicate still tells family,
    addresses and TCP state. Only reads: nothing that a read clears (SO_ERROR) is touched.
    None when no duplicate can be had."""
    try:
        pidfd = os.pidfd_open(pid)
    except OSError:
        return None
    try:
        copy = ctypes.CDLL(None, use_errno=True).syscall(_SYS_PIDFD_GETFD, pidfd, fd, 0)
    finally:
        os.close(pidfd)
    if copy < 0:
        return None
    try:
        duplicate = socket.socket(fileno=copy)
    except OSError:
        os.close(copy)
        return None
    with duplicate:
        family, kind = duplicate.family, duplicate.type
        details = [f"{family.name} {kind.name}"]
        for what, read in (("local", duplicate.getsockname), ("peer", duplicate.getpeername)):
            try:
                details.append(f"{what} {read()}")
            except OSError as error:
                details.append(f"no {what} ({error.strerror})")
        if family in (socket.AF_INET, socket.AF_INET6) and kind == socket.SOCK_STREAM:
            state = duplicate.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
            details.append(f"TCP {_TCP_STATES[state] if state < len(_TCP_STATES) else state}")
            return "tcp socket", ", ".join(details)
        if family == socket.AF_UNIX:
            return "unix socket", ", ".join(details)
        return f"{family.name} socket", ", ".join(details)


Descriptor = collections.namedtuple("Descriptor", "kind text")


def descriptors(pid):
    """fd -> Descriptor(kind, text) of every open descriptor of the process.

    kind is "file", "pipe", "tcp socket", "unix socket", another family's socket, or the
    anonymous inode's name ("anon_inode:[eventfd]"...). text is the /proc/PID/fd target
    with what /proc/net/unix, ss, the socket itself and /proc/PID/fdinfo tell about it.
    """
    unix_paths = _unix_socket_paths()
    unix_peers = _unix_socket_peers()
    found = {}
    for name in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
        fd = int(name)
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue  # closed meanwhile
        details = []
        if target.startswith("socket:["):
            inode = target[len("socket:["):-1]
            kind, about = _socket_kind(pid, fd) or ("socket", "")
            details.append(about)
            if inode in unix_paths:
                details.append(f"bound {unix_paths[inode]}")
            if inode in unix_peers:
                details.append(unix_peers[inode])
        elif target.startswith("pipe:["):
            kind = "pipe"
        elif target.startswith("anon_inode:"):
            kind = target
        else:
            kind = "file"
        if kind != "file":
            info = (_read(f"/proc/{pid}/fdinfo/{name}") or b"").decode(errors="replace")
            details.extend(line.replace("\t", " ") for line in info.splitlines()
                           if not line.startswith(("pos:", "mnt_id:", "ino:")))
        details = [d for d in details if d]
        found[fd] = Descriptor(kind, target + (f"  [{'; '.join(details)}]" if details else ""))
    return found


def describe_descriptors(readings):
    """Every descriptor of each (label, descriptors()) reading, a line each."""
    lines = []
    for label, table in readings:
        lines.append(f"{label}: {len(table)} descriptors")
        lines.extend(f"  {fd:3d} -> {entry.text}" for fd, entry in table.items())
    return "\n".join(lines)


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
