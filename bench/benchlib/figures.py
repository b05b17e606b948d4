"""The six figures. Each runs in a session of its own and returns rows for the table:
figure, Lumivane, baseline, ratio, goal, met, measured side by side with its baseline in the
same session, plus notes on how it was measured.
"""

import http.client
import os
import random
import signal
import time

from harness.waiting import read_line, wait_until

from . import proc
from .session import POLL_INTERVAL, ExitWatch, terminate_and_time

GIB = 1024 ** 3
MIB = 1024 ** 2
# "\n--- Lumivane started YYYY-MM-DD hh:mm:ss +0000 ---\n"
LOG_HEADER_BYTES = len("\n--- Lumivane started ") + len("2000-01-01 00:00:00 +0000") + len(" ---\n")
PAGE = "http://localhost:8000/"


def row(figure, lumivane, baseline, ratio, goal, met):
    return {"figure": figure, "lumivane": lumivane, "baseline": baseline, "ratio": ratio,
            "goal": goal, "met": met}


def ratio_text(mine, theirs, digits=2, floor=0.0):
    """mine ÷ theirs; a baseline within `floor` of zero gives no meaningful ratio."""
    if theirs == 0 and mine == 0:
        return "n/a (both 0)"
    if abs(theirs) <= floor:
        return "n/a (baseline 0)" if theirs == 0 else "n/a (baseline ≈ 0)"
    return f"{mine / theirs:.{digits}f}×"


def yes(flag):
    return "yes" if flag else "**no**"


def quit_program(process, timeout=20):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    process.wait(timeout=timeout)


def child_of_run(session, after, timeout=30):
    return session.wait_for_event("started", after=after, timeout=timeout)["pid"]


# --- 1. idle cost --------------------------------------------------------------------------

IDLE_WINDOW = 30.0
IDLE_SETTLE = 1.0


def per_thread_text(delta):
    """"0 (5 threads: lumivane 0, QXcbEventQueue 0, ...)": which thread woke, by name."""
    threads = ", ".join(f"{name} {count}" for name, count in delta["per_thread"])
    return f"{delta['wakeups']} ({delta['threads_after']} threads: {threads})"


def idle(session, budget):
    bundle = session.make_bundle()
    session.configure_fixture(bundle)
    started = time.time()
    launcher = session.launch(bundle)
    tray = session.start_baseline_tray(bundle.icon)
    read_line(tray.stdout, 30, "the bare tray's event loop")
    session.wait_for_browser(after=started)
    session.wait_for_openers()
    session.wait_for_tray_items(2)
    # Start-up has settled once the items are shown: from a second later nothing may wake.
    time.sleep(IDLE_SETTLE)
    opened = time.time()

    before = proc.Snapshot(launcher.pid), proc.Snapshot(tray.pid)
    time.sleep(IDLE_WINDOW)
    after = proc.Snapshot(launcher.pid), proc.Snapshot(tray.pid)
    mine, theirs = (a.since(b) for a, b in zip(after, before))
    rss = proc.status_kib(launcher.pid, "VmRSS"), proc.status_kib(tray.pid, "VmRSS")
    pss = proc.pss_kib(launcher.pid), proc.pss_kib(tray.pid)
    quit_program(launcher)
    quit_program(tray)

    def cpu(d):
        return f"{d['cpu_ms']:.3f} ms ({d['cpu_ms_ticks']:.0f} ms in ticks)"

    rows = [
        row("Idle: wake-ups in 30 s, by thread",
            per_thread_text(mine), per_thread_text(theirs),
            ratio_text(mine["wakeups"], theirs["wakeups"]), "0",
            yes(mine["wakeups"] == 0 and mine["threads_before"] == mine["threads_after"])),
        row("Idle: CPU time in 30 s", cpu(mine), cpu(theirs),
            ratio_text(mine["cpu_ms"], theirs["cpu_ms"]), "0 (no wake-ups)",
            yes(mine["cpu_ms"] == 0)),
        row("Idle: VmRSS", f"{rss[0] / 1024:.1f} MiB", f"{rss[1] / 1024:.1f} MiB",
            ratio_text(rss[0], rss[1]), "≤ 1.1× bare tray", yes(rss[0] <= 1.1 * rss[1])),
        row("Idle: Pss", f"{pss[0] / 1024:.1f} MiB", f"{pss[1] / 1024:.1f} MiB",
            ratio_text(pss[0], pss[1]), "≤ 1.2× bare tray", yes(pss[0] <= 1.2 * pss[1])),
    ]
    notes = [f"Idle: the 30 s window began {opened - started:.2f} s after the start, "
             f"{IDLE_SETTLE:g} s after the page had opened, the openers had ended and both status "
             "items were in the tray; "
             "Lumivane and the bare tray ran side by side through the same window."]
    return rows, notes


# --- 2. log flood --------------------------------------------------------------------------

FLOOD_BYTES = GIB


def _flood_once(session, supervisor, child, log, expected):
    """Asks the child to flood; returns the CPU that the supervisor and the child spent
    from the request until the log held `expected` bytes, and how long that took."""
    marks_before = session.fixture_events("flood-end")
    before = proc.Snapshot(supervisor), proc.Snapshot(child)
    asked = time.time()
    os.kill(child, signal.SIGUSR1)
    wait_until(lambda: len(session.fixture_events("flood-end")) > len(marks_before),
               120, "the flood to end", interval=0.05)
    wait_until(lambda: log.exists() and log.stat().st_size >= expected, 60,
               "the log to hold the flood", interval=0.02)
    finished = time.time()
    after = proc.Snapshot(supervisor), proc.Snapshot(child)
    mine, childs = (a.since(b) for a, b in zip(after, before))
    return mine, childs, finished - asked


def flood(session, budget):
    bundle = session.make_bundle()
    session.configure_fixture(bundle, on_usr1="flood", flood_bytes=FLOOD_BYTES)

    # Lumivane: the child writes into the log itself.
    started = time.time()
    launcher = session.launch(bundle)
    child = child_of_run(session, started)
    session.wait_for_browser(after=started)
    session.wait_for_openers()
    log = session.log_path
    header_size = log.stat().st_size
    lv_cpu, lv_child, lv_seconds = _flood_once(session, launcher.pid, child, log,
                                                  FLOOD_BYTES + LOG_HEADER_BYTES)
    lv_log = log.stat().st_size
    with open(log, "rb") as stream:
        lv_header_ok = stream.read(22) == b"\n--- Lumivane started "
    quit_program(launcher)
    ExitWatch([child]).wait(20)
    log.unlink()

    # The relay: the same child on a pipe, copied into a log of the relay's.
    relay_log = session.root / "relay.log"
    started = time.time()
    relay = session.start_relay(bundle, relay_log)
    session.wait_for_event("listening", after=started, pid=relay.child_pid)
    rl_cpu, rl_child, rl_seconds = _flood_once(session, relay.pid, relay.child_pid,
                                                  relay_log, FLOOD_BYTES)
    rl_log = relay_log.stat().st_size
    quit_program(relay)
    relay_log.unlink()

    lv_share = lv_cpu["cpu_ms"] / lv_child["cpu_ms"]
    rl_share = rl_cpu["cpu_ms"] / rl_child["cpu_ms"]
    complete = lv_header_ok and lv_log >= FLOOD_BYTES + LOG_HEADER_BYTES
    rows = [
        row("Log flood (1 GiB): supervisor CPU ÷ child CPU",
            f"{100 * lv_share:.3f} % ({lv_cpu['cpu_ms']:.2f} of {lv_child['cpu_ms']:.0f} ms)",
            f"relay {100 * rl_share:.1f} % ({rl_cpu['cpu_ms']:.0f} of {rl_child['cpu_ms']:.0f} ms)",
            f"{ratio_text(lv_cpu['cpu_ms'], rl_cpu['cpu_ms'], 4)} of relay CPU",
            "≤ 1 % of the child's", yes(lv_share <= 0.01)),
        row("Log flood: log holds every byte",
            f"{lv_log:,} B (header {header_size} B + flood)", f"relay {rl_log:,} B",
            ratio_text(lv_log, rl_log, 6), f"≥ 1 GiB + {LOG_HEADER_BYTES} B header",
            yes(complete)),
    ]
    notes = [f"Log flood: the child wrote 1 GiB in 1 MiB writes, in {lv_seconds:.2f} s under "
             f"Lumivane and {rl_seconds:.2f} s under the relay (64 KiB pipe reads); CPU is time "
             "on a CPU summed over all threads (schedstat), from the request to flood until "
             "the log held every byte."]
    return rows, notes


# --- 3. readiness latency ------------------------------------------------------------------

READINESS_RUNS = 30


def _probe_round_trip():
    """One GET of /login over loopback, as the bench's own client sees it, in seconds."""
    connection = http.client.HTTPConnection("127.0.0.1", 8000, timeout=5)
    began = time.perf_counter()
    connection.request("GET", "/login")
    connection.getresponse().read()
    took = time.perf_counter() - began
    connection.close()
    return took


def _ready_run(session, bundle, start, delay):
    session.configure_fixture(bundle, answer_after=delay)
    began = time.time()
    program = start()
    child = getattr(program, "child_pid", None) or child_of_run(session, began)
    ready = session.wait_for_event("listening", after=began, pid=child, timeout=delay + 30)["time"]
    browser, _ = session.wait_for_browser(after=began, timeout=30)
    # Lumivane starts the browser that $BROWSER names itself; the relay goes through xdg-open.
    openers = session.opener_calls(after=began)
    opener = openers[0][0] if openers else browser
    session.wait_for_openers()
    round_trip = _probe_round_trip()
    terminate_and_time(program, [child])
    return {"browser": browser - ready, "opener": opener - ready, "rtt": round_trip}


def readiness(session, budget):
    bundle = session.make_bundle()
    rng = random.Random(20240601)
    relay_log = session.root / "relay.log"
    mine, theirs = [], []
    for _ in range(READINESS_RUNS):
        delay = rng.uniform(0.5, 2.0)
        mine.append(_ready_run(session, bundle, lambda: session.launch(bundle), delay))
        theirs.append(_ready_run(
            session, bundle, lambda: session.start_relay(bundle, relay_log, open_url=PAGE),
            delay))

    def summary(runs, key):
        values = [r[key] for r in runs]
        return proc.median(values), proc.percentile(values, 0.95)

    rtt = proc.percentile([r["rtt"] for r in mine + theirs], 0.95)
    handing_over = [r["browser"] - r["opener"] for r in theirs]
    opening = proc.median(handing_over), proc.percentile(handing_over, 0.95)
    bound = 0.5 + rtt
    rows = []
    for key, name in (("browser", "browser asked for the page"),
                      ("opener", "open request leaves the program (xdg-open or the browser starts)")):
        lv, rl = summary(mine, key), summary(theirs, key)
        rows.append(row(
            f"Readiness → {name}, median / p95 of {READINESS_RUNS}",
            f"{lv[0]:.3f} / {lv[1]:.3f} s", f"relay {rl[0]:.3f} / {rl[1]:.3f} s",
            f"{lv[0] / rl[0]:.2f}× / {lv[1] / rl[1]:.2f}×",
            f"p95 ≤ 0.5 s + round trip = {bound:.3f} s", yes(lv[1] <= bound)))
    notes = [f"Readiness: {READINESS_RUNS} runs each, alternating; the fixture began listening "
             "after a random 0.5–2.0 s (seeded) and wrote down that moment with time.time(); "
             "the browser and a timed xdg-open ahead of the real one on PATH wrote down theirs. "
             f"Round trip: p95 of one loopback GET of /login per run, {1000 * rtt:.1f} ms. "
             "The relay's waiter is a bare-socket loop with the same 0.5 s pause. "
             "Lumivane starts the browser itself; the relay hands the page to xdg-open, which "
             f"took {1000 * opening[0]:.0f} ms from its start to asking the browser "
             f"(median; p95 {1000 * opening[1]:.0f} ms) over the relay's {READINESS_RUNS} runs."]
    return rows, notes


# --- 4. start-up ---------------------------------------------------------------------------

STARTUP_RUNS = 10


def startup(session, budget):
    bundle = session.make_bundle()
    session.configure_fixture(bundle)
    began = time.time()
    server = session.start_fixture_directly(bundle)
    session.wait_for_event("listening", after=began, pid=server.pid)

    def launcher_run():
        began = time.time()
        launcher = session.launch(bundle)
        request = session.wait_for_event("request", after=began, pid=server.pid)["time"]
        session.wait_for_browser(after=began)
        session.wait_for_openers()
        quit_program(launcher)
        return request - began

    def tray_run():
        registered = len(session.desktop.tray_registrations())
        began = time.time()
        tray = session.start_baseline_tray(bundle.icon)
        loop = float(read_line(tray.stdout, 30, "the bare tray's event loop").split()[1])
        session.wait_for_tray_items(registered + 1)
        quit_program(tray)
        return loop - began

    launcher_run(), tray_run()  # warm-up, not counted
    mine, theirs = [], []
    for _ in range(STARTUP_RUNS):
        mine.append(launcher_run())
        theirs.append(tray_run())
    quit_program(server)
    lv, bt = proc.median(mine), proc.median(theirs)
    rows = [row(f"Start-up: exec → first probe at the server (bare tray: exec → idle event "
                f"loop), median of {STARTUP_RUNS}",
                f"{1000 * lv:.1f} ms (p95 {1000 * proc.percentile(mine, 0.95):.1f})",
                f"{1000 * bt:.1f} ms (p95 {1000 * proc.percentile(theirs, 0.95):.1f})",
                ratio_text(lv, bt), "≤ 1.1× bare tray", yes(lv <= 1.1 * bt))]
    notes = ["Start-up: a fixture already listening (the reuse path) wrote down the arrival "
             "of each GET /login; the bare tray printed the time from a zero-timer. One "
             "warm-up run of each was not counted; runs alternated."]
    return rows, notes


# --- 5. quit latency -----------------------------------------------------------------------

QUIT_RUNS = 10
QUIT_NOISE = 0.02


def quit_latency(session, budget):
    bundle = session.make_bundle()
    session.configure_fixture(bundle, untrapped=["SIGINT"])
    relay_log = session.root / "relay.log"

    def launcher_run():
        began = time.time()
        launcher = session.launch(bundle)
        child = child_of_run(session, began)
        session.wait_for_browser(after=began)
        session.wait_for_openers()
        sent, ended = terminate_and_time(launcher, [child])
        return ended[launcher.pid] - sent, ended[launcher.pid] - ended[child]

    def relay_run():
        began = time.time()
        relay = session.start_relay(bundle, relay_log)
        session.wait_for_event("listening", after=began, pid=relay.child_pid)
        sent, ended = terminate_and_time(relay, [relay.child_pid])
        return ended[relay.pid] - sent, ended[relay.pid] - ended[relay.child_pid]

    mine, theirs = [], []
    for _ in range(QUIT_RUNS):
        mine.append(launcher_run())
        theirs.append(relay_run())
    goal = 0.1 + QUIT_NOISE
    rows = []
    for index, name in ((0, "SIGTERM → exit"), (1, "exit beyond the child's own exit")):
        lv = proc.median([m[index] for m in mine])
        rl = proc.median([t[index] for t in theirs])
        worst = max(m[index] for m in mine)
        rows.append(row(f"Quit: {name}, median of {QUIT_RUNS}",
                        f"{1000 * lv:.1f} ms (max {1000 * worst:.1f})",
                        f"relay {1000 * rl:.1f} ms", ratio_text(lv, rl, 1, floor=0.0005),
                        f"≤ 0.1 s + noise ({1000 * goal:.0f} ms)", yes(lv <= goal)))
    notes = ["Quit: the fixture ends at once on SIGINT (default action); ends were timed "
             "through pidfds opened before SIGTERM was sent. The relay waits for its child "
             "without polling. Scheduling noise allowed: "
             f"{1000 * QUIT_NOISE:.0f} ms over the 0.1 s poll."]
    return rows, notes


# --- 6. growth -----------------------------------------------------------------------------

GROWTH_CYCLES = 100
GROWTH_WARMUP = 10
GROWTH_MIN_CYCLES = 30


def growth(session, budget):
    deadline = time.monotonic() + budget
    bundle = session.make_bundle()
    session.configure_fixture(bundle, on_usr1="exit")
    began = time.time()
    launcher = session.launch(bundle)
    child = child_of_run(session, began)
    session.wait_for_browser(after=began)
    session.wait_for_openers()
    tray = session.start_baseline_tray(bundle.icon, alerts=True)
    read_line(tray.stdout, 30, "the bare tray's event loop")

    def sample(pid):
        return proc.status_kib(pid, "VmRSS"), proc.fd_count(pid)

    mine, theirs = [], []
    child_holder = [child]

    def launcher_cycle():
        current = child_holder[0]
        session.wait_for_event("answered", pid=current, timeout=30)
        time.sleep(0.1)
        mine.append(sample(launcher.pid))
        stopped = time.time()
        os.kill(current, signal.SIGUSR1)
        session.answer_alert(launcher.pid)
        fresh = wait_until(lambda: [e for e in session.fixture_events("started", stopped)
                                    if e["pid"] != current], 30, "the restarted server",
                           POLL_INTERVAL)
        child_holder[0] = fresh[0]["pid"]

    def tray_cycle():
        tray.stdin.write(b"\n")
        tray.stdin.flush()
        session.answer_alert(tray.pid)
        read_line(tray.stdout, 30, "the bare tray's alert to close")
        theirs.append(sample(tray.pid))

    # Once the warm-up has shown how long a cycle takes, as many cycles as the budget holds,
    # up to GROWTH_CYCLES; 15 s stay for the quit and the clean-up.
    cycles = GROWTH_CYCLES
    timed_from = time.monotonic()
    per_cycle = None
    done = 0
    while done < cycles and time.monotonic() < deadline - 15:
        launcher_cycle()
        tray_cycle()
        done += 1
        if done == GROWTH_WARMUP:
            per_cycle = (time.monotonic() - timed_from) / GROWTH_WARMUP
            room = deadline - time.monotonic() - 15
            cycles = max(done + 2, min(GROWTH_CYCLES, done + int(room // per_cycle)))
    launcher_cycle_count = done
    quit_program(launcher)
    quit_program(tray)
    if done < GROWTH_WARMUP + 2:
        failed = row(f"Growth: only {done} cycles fitted in the budget", "not measured", "",
                     "", "< 4 KiB/cycle, exactly 0 fds", "**no**")
        return [failed], []

    def fit(samples):
        kept = samples[GROWTH_WARMUP:]
        rss = [s[0] for s in kept]
        fds = [s[1] for s in kept]
        return (proc.slope(rss), proc.slope(fds), (samples[0][0], samples[-1][0]),
                (min(fds), max(fds)), (samples[0][1], samples[-1][1]))

    lv, bt = fit(mine), fit(theirs)
    count_note = (f"{launcher_cycle_count} cycles" if launcher_cycle_count == GROWTH_CYCLES else
                  f"{launcher_cycle_count} cycles (not {GROWTH_CYCLES}: one cycle of both took "
                  f"{per_cycle:.2f} s, and the 10-minute budget left room for "
                  f"{launcher_cycle_count})")
    enough = launcher_cycle_count >= GROWTH_MIN_CYCLES
    rows = [
        row(f"Growth: VmRSS per “Start Again” cycle, least squares over cycles "
            f"{GROWTH_WARMUP + 1}–{launcher_cycle_count}; {count_note}",
            f"{lv[0]:+.2f} KiB/cycle ({lv[2][0] / 1024:.1f} → {lv[2][1] / 1024:.1f} MiB)",
            f"bare tray with alerts {bt[0]:+.2f} KiB/cycle "
            f"({bt[2][0] / 1024:.1f} → {bt[2][1] / 1024:.1f} MiB)",
            ratio_text(lv[0], bt[0], floor=0.05),
            "< 4 KiB/cycle", yes(enough and lv[0] < 4)),
        row(f"Growth: open descriptors per cycle (cycles {GROWTH_WARMUP + 1}–"
            f"{launcher_cycle_count})",
            f"{lv[1]:+.3f}/cycle ({lv[3][0]}–{lv[3][1]}; all cycles {lv[4][0]} → {lv[4][1]})",
            f"{bt[1]:+.3f}/cycle ({bt[3][0]}–{bt[3][1]}; all cycles {bt[4][0]} → {bt[4][1]})",
            ratio_text(lv[1], bt[1]),
            "exactly 0", yes(enough and lv[1] == 0 and lv[3][0] == lv[3][1])),
    ]
    def series(samples):
        kept = [s[0] for s in samples[GROWTH_WARMUP:]]
        return (f"cycle 1 {samples[0][0]} KiB, cycle {GROWTH_WARMUP} "
                f"{samples[GROWTH_WARMUP - 1][0]} KiB, cycles {GROWTH_WARMUP + 1}–"
                f"{len(samples)} between {min(kept)} and {max(kept)} KiB, last {samples[-1][0]} KiB")

    notes = ["Growth: each cycle the served child answered a probe, VmRSS and /proc/PID/fd "
             "were read 0.1 s later, the child exited with status 1, and the "
             "“Lumivane stopped unexpectedly” alert was answered with Return (Start Again) "
             "once its window existed; the bare tray showed a three-button QMessageBox, "
             "answered the same way, in the same cycle. "
             f"{launcher_cycle_count} cycles of both took {time.monotonic() - timed_from:.0f} s.",
             f"Growth, VmRSS of Lumivane: {series(mine)}.",
             f"Growth, VmRSS of the bare tray: {series(theirs)}."]
    return rows, notes


FIGURES = {
    "idle": idle,
    "flood": flood,
    "startup": startup,
    "quit": quit_latency,
    "readiness": readiness,
    "growth": growth,
}
