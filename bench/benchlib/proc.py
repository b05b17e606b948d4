"""What the system says about a running process: wake-ups, CPU time, memory and descriptors.

Every reader sums over the threads alive at the moment of reading; a thread that ends between
two readings takes its context switches with it, so the figures also count the threads.
"""

import statistics

import psutil

from harness.processes import cpu_ns, fd_count, status_kib, threads  # noqa: F401 (re-exported)


def thread_wakeups(pid):
    """Voluntary plus involuntary context switches of each live thread: tid -> (name, count).

    Read from each thread's own status file: psutil's count is the main thread's alone.
    """
    found = {}
    for tid in threads(pid):
        path = f"/proc/{pid}/task/{tid}/status"
        try:
            with open(path, encoding="ascii", errors="replace") as stream:
                lines = stream.read().splitlines()
        except FileNotFoundError:
            continue  # the thread ended meanwhile
        name, count = "?", 0
        for line in lines:
            key, _, value = line.partition(":")
            if key == "Name":
                name = value.strip()
            elif key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                count += int(value)
        found[tid] = (name, count)
    return found


def wakeups(pid):
    """Context switches summed over the live threads."""
    return sum(count for _, count in thread_wakeups(pid).values())


def cpu_seconds(pid):
    """User plus system time of the whole process (ended threads included), in seconds; the
    kernel keeps them in clock ticks."""
    times = psutil.Process(pid).cpu_times()
    return times.user + times.system


def pss_kib(pid):
    return psutil.Process(pid).memory_full_info().pss // 1024


class Snapshot:
    """Counters of one process at one moment."""

    def __init__(self, pid):
        self.pid = pid
        self.per_thread = thread_wakeups(pid)
        self.wakeups = sum(count for _, count in self.per_thread.values())
        self.cpu_seconds = cpu_seconds(pid)
        self.cpu_ns = cpu_ns(pid)
        self.threads = len(threads(pid))

    def since(self, earlier):
        return {
            "wakeups": self.wakeups - earlier.wakeups,
            "cpu_ms_ticks": (self.cpu_seconds - earlier.cpu_seconds) * 1000,
            "cpu_ms": (self.cpu_ns - earlier.cpu_ns) / 1e6,
            "threads_before": earlier.threads,
            "threads_after": self.threads,
            # name and wake-ups of each thread alive at both readings, main thread first
            "per_thread": [(name, count - earlier.per_thread[tid][1])
                           for tid, (name, count) in sorted(self.per_thread.items())
                           if tid in earlier.per_thread],
        }


# --- statistics ----------------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def percentile(values, fraction):
    """The nearest-rank percentile: the smallest value with at least `fraction` of the values
    at or below it."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * fraction // 1))  # ceil(n * fraction)
    return ordered[int(rank) - 1]


def slope(ys):
    """Least-squares slope of ys against 0, 1, 2, ... (units of y per step)."""
    n = len(ys)
    if n < 2:
        return 0.0
    mean_x = (n - 1) / 2
    mean_y = sum(ys) / n
    sxx = sum((x - mean_x) ** 2 for x in range(n))
    sxy = sum((x - mean_x) * (y - mean_y) for x, y in enumerate(ys))
    return sxy / sxx
