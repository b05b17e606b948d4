"""Waiting with a bound: for a condition to hold, and for a line from a pipe.

Every wait in the tests and the benchmark goes through these two, so that each one ends,
and says what it was waiting for when it gives up.
"""

import os
import select
import time


class Timeout(AssertionError):
    pass


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition() until it returns something true and returns that.

    Fails with `what` in the message when `timeout` seconds pass first. condition() may
    raise to end the wait early (a process it waits on has exited, say).
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def read_line(stream, timeout, what):
    """One line from a pipe (a file object or a descriptor), without its line break and
    surrounding blanks, within `timeout` seconds.

    Reads a byte at a time, so that nothing after the line is taken from the pipe: the
    next call gets the next line.
    """
    fd = stream if isinstance(stream, int) else stream.fileno()
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if not ready:
            continue
        chunk = os.read(fd, 1)
        if not chunk:
            raise AssertionError(f"{what}: the pipe closed before a line arrived")
        data += chunk
    return data.decode().strip()
