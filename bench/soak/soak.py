#!/usr/bin/env python3
"""Soak: the player playing its demo (without sound) and the visualiser on
an Xvfb of their own for a long time, with Tab and b every few seconds and
keys, drags and the wheel between them. Samples the resident memory and the
open descriptors of both processes, times every tick, and reports the start,
the state after one minute and the end against the goals:

  - memory and descriptors of both flat after the first minute (resident
    memory of the last minute under 1 MB above the second minute's, no
    descriptor more);
  - every tick on time: an interval over 60 ms (a frame is 40 ms) counts as
    late, except right after a mode switch, which rebuilds the display;
  - no error line from either program, and both end with status 0.

The visualiser is the test build, whose trace of calls goes into a FIFO:
each tick re-arms the frame timer, and that line is timed as it arrives.

usage: soak.py BUILD_FOLDER [--minutes N | --seconds N] [--sample-every S]
               [--switch-every S] [--report FILE]
A run lasts at least 3 minutes. Exits 1 when a goal is missed, 2 when the
run could not be made.
"""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SWITCH_GRACE = 1.0         # s after a mode switch in which a tick may be late
LATE = 0.060               # s between ticks that counts as late
RSS_GROWTH_LIMIT = 1024    # kB after the first minute


def start_xvfb(folder):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "xvfb.err"), "w"))
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        sys.exit("soak: Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def sample(pid):
    """(resident kB, open descriptors) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return rss, len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration):
        return None


class Ticks:
    """Times each re-arm of the frame timer read from the trace FIFO."""

    def __init__(self, fifo):
        self.times = []
        self.thread = threading.Thread(target=self.read, args=(fifo,), daemon=True)
        self.thread.start()

    def read(self, fifo):
        with open(fifo, "r") as f:
            for line in f:
                if line.startswith("SendIO timer.device"):
                    self.times.append(time.monotonic())


def drive(display, stop, switches, folder):
    """Tab and b in turn every `switch_every` s; keys, drags and wheel between."""
    env = dict(os.environ, DISPLAY=display)
    log = open(os.path.join(folder, "xdotool.log"), "w")

    def xdotool(*args):
        subprocess.run(["xdotool", *args], env=env, stdout=log, stderr=log, timeout=10)

    rng = random.Random(25)
    next_switch = time.monotonic() + stop.switch_every
    turn = 0
    while not stop.is_set():
        now = time.monotonic()
        if now >= next_switch:
            key = "Tab" if turn % 2 == 0 else "b"
            xdotool("mousemove", "200", "200", "key", key)
            switches.append(time.monotonic())
            turn += 1
            next_switch = now + stop.switch_every
        else:
            what = rng.randrange(4)
            if what == 0:
                xdotool("mousemove", "200", "200", "key", rng.choice("fdxzvclr"))
            elif what == 1:
                x, y = rng.randrange(50, 600), rng.randrange(50, 440)
                xdotool("mousemove", str(x), str(y), "mousedown", "1", "mousemove", str(x + rng.randrange(-40, 40)),
                        str(y + rng.randrange(-40, 40)), "mouseup", "1")
            elif what == 2:
                xdotool("mousemove", "200", "200", "click", rng.choice(["4", "5"]))
            else:
                xdotool("mousemove", str(rng.randrange(0, 640)), str(rng.randrange(0, 480)))
        stop.wait(0.25)


def main():
    parser = argparse.ArgumentParser(description="Soak the player and the visualiser together.")
    parser.add_argument("build")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--sample-every", type=float, default=5)
    parser.add_argument("--switch-every", type=float, default=4)
    parser.add_argument("--report")
    args = parser.parse_args()
    duration = args.seconds if args.seconds is not None else args.minutes * 60
    # The memory goals compare the second minute with the last one: a shorter
    # run has no last minute of its own and would report start-up as growth
    # or compare a minute with itself.
    if duration < 180:
        print("soak: a soak runs at least 3 minutes (--minutes 3 or --seconds 180)", file=sys.stderr)
        sys.exit(2)
    build = os.path.abspath(args.build)
    visualiser_program = os.path.join(build, "tumbra-testbuild")
    player_program = os.path.join(build, "player", "tumbra-player")
    for program in (visualiser_program, player_program):
        if not os.access(program, os.X_OK):
            sys.exit(f"soak: {program} is missing; build the targets tumbra-testbuild and tumbra-player")

    folder = tempfile.mkdtemp(prefix="tumbra-soak-")
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    xvfb, display = start_xvfb(folder)
    # The visualiser on the X server as on a desktop: its XCB backend.
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    env.pop("SDL_VIDEODRIVER", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("TUMBRA_FAULTS", None)
    files = {name: open(os.path.join(folder, name), "w") for name in ("player.out", "player.err", "vis.out", "vis.err")}
    player = subprocess.Popen([player_program, "--no-audio"], env=env, stdin=subprocess.DEVNULL,
                              stdout=files["player.out"], stderr=files["player.err"])
    socket = os.path.join(runtime, "tumbra", "AmigaAMP plugin port")
    for _ in range(500):
        if os.path.exists(socket) or player.poll() is not None:
            break
        time.sleep(0.01)
    fifo = os.path.join(folder, "trace")
    os.mkfifo(fifo)
    visualiser = subprocess.Popen([visualiser_program], env=dict(env, TUMBRA_TRACE=fifo), stdin=subprocess.DEVNULL,
                                  stdout=files["vis.out"], stderr=files["vis.err"])
    ticks = Ticks(fifo)

    samples = []   # (t, player (rss, fds), visualiser (rss, fds))
    switches = []
    stop = threading.Event()
    stop.switch_every = args.switch_every
    start = time.monotonic()
    while not ticks.times and time.monotonic() - start < 20 and visualiser.poll() is None:
        time.sleep(0.05)
    driver = threading.Thread(target=drive, args=(display, stop, switches, folder), daemon=True)
    driver.start()
    start = time.monotonic()
    print(f"soak: running {duration:.0f} s in {folder}", flush=True)
    while time.monotonic() - start < duration:
        p, v = sample(player.pid), sample(visualiser.pid)
        if p is None or v is None:
            break
        samples.append((time.monotonic() - start, p, v))
        time.sleep(args.sample_every)
    stop.set()
    driver.join(15)
    time.sleep(1)
    end_sample = (time.monotonic() - start, sample(player.pid), sample(visualiser.pid))
    if end_sample[1] and end_sample[2]:
        samples.append(end_sample)

    visualiser.send_signal(signal.SIGTERM)
    try:
        vis_status = visualiser.wait(30)
    except subprocess.TimeoutExpired:
        visualiser.kill()
        vis_status = "did not end"
    player.send_signal(signal.SIGTERM)
    try:
        player_status = player.wait(30)
    except subprocess.TimeoutExpired:
        player.kill()
        player_status = "did not end"
    xvfb.terminate()
    xvfb.wait(10)
    for f in files.values():
        f.close()

    def read(name):
        with open(os.path.join(folder, name), errors="replace") as f:
            return f.read()

    lines = []
    ok = True

    def goal(met, text):
        nonlocal ok
        ok = ok and met
        lines.append(("  met   " if met else "  MISSED") + " " + text)

    lines.append(f"soak of {samples[-1][0] if samples else 0:.0f} s, sampled every {args.sample_every:g} s, "
                 f"a mode switch every {args.switch_every:g} s ({len(switches)} switches)")
    if samples:
        first = samples[0]
        minute = next((s for s in samples if s[0] >= 60), samples[-1])
        last = samples[-1]
        lines.append(f"{'':14}{'start':>16}{'after ' + format(minute[0], '.0f') + ' s':>16}{'end':>16}")
        for index, name in ((1, "player"), (2, "visualiser")):
            lines.append(f"{name + ' RSS kB':14}{first[index][0]:>16}{minute[index][0]:>16}{last[index][0]:>16}")
            lines.append(f"{name + ' fds':14}{first[index][1]:>16}{minute[index][1]:>16}{last[index][1]:>16}")
        for index, name in ((1, "player"), (2, "visualiser")):
            # A leak climbs steadily; a mode switch only moves between levels.
            points = [(s[0] / 60, s[index][0]) for s in samples if s[0] >= minute[0]]
            if len(points) > 2:
                mean_t = statistics.mean(t for t, _ in points)
                mean_r = statistics.mean(r for _, r in points)
                spread = sum((t - mean_t) ** 2 for t, _ in points)
                slope = sum((t - mean_t) * (r - mean_r) for t, r in points) / spread if spread else 0
                lines.append(f"{name}: resident memory trend after the first minute {slope:+.1f} kB per minute")
        # The display's modes hold different amounts of memory, so the samples
        # alternate between levels: growth compares the highest and the lowest
        # sample of the second minute with those of the last minute.
        second = [s for s in samples if minute[0] <= s[0] < minute[0] + 60]
        final = [s for s in samples if s[0] >= last[0] - 60]
        for index, name in ((1, "player"), (2, "visualiser")):
            after = [s[index] for s in samples if s[0] >= minute[0]]
            high = max(s[index][0] for s in final) - max(s[index][0] for s in second)
            low = min(s[index][0] for s in final) - min(s[index][0] for s in second)
            growth = max(high, low)
            goal(growth < RSS_GROWTH_LIMIT,
                 f"{name}: resident memory grew {growth} kB from the second minute to the last "
                 f"(highest {high:+}, lowest {low:+}; limit {RSS_GROWTH_LIMIT})")
            goal(max(s[1] for s in after) <= minute[index][1],
                 f"{name}: descriptors {minute[index][1]} after the first minute, at most "
                 f"{max(s[1] for s in after)} later")
    else:
        goal(False, "no sample: a program ended at once")

    times = ticks.times
    intervals = [(b - a, b) for a, b in zip(times, times[1:])]
    near_switch = lambda t: any(0 <= t - s <= SWITCH_GRACE for s in switches)
    late = [i for i, t in intervals if i > LATE and not near_switch(t)]
    late_at_switch = [i for i, t in intervals if i > LATE and near_switch(t)]
    if intervals:
        ms = sorted(i * 1000 for i, _ in intervals)
        lines.append(f"ticks: {len(times)}, interval mean {statistics.mean(ms):.2f} ms, "
                     f"p99 {ms[int(len(ms) * 0.99) - 1]:.2f} ms, max {ms[-1]:.2f} ms; "
                     f"{len(late_at_switch)} late right after a mode switch")
    goal(bool(intervals) and not late,
         f"every tick on time: {len(late)} intervals over {LATE * 1000:.0f} ms away from mode switches"
         + (f" (longest {max(late) * 1000:.1f} ms)" if late else ""))
    vis_out, vis_err, player_err = read("vis.out"), read("vis.err"), read("player.err")
    # The player names each track as it starts; everything else is an error line.
    player_err = "\n".join(l for l in player_err.splitlines() if not l.startswith("Playing "))
    goal(vis_out == "" and vis_err == "", "no console or error line from the visualiser"
         + ("" if vis_out == "" and vis_err == "" else f": {(vis_out + vis_err).strip()[:300]!r}"))
    goal(player_err.strip() == "", "no error line from the player"
         + ("" if player_err.strip() == "" else f": {player_err.strip()[:300]!r}"))
    goal(vis_status == 0, f"visualiser ended with status {vis_status}")
    goal(player_status == 0, f"player ended with status {player_status}")

    report = "\n".join(lines)
    print(report)
    if args.report:
        with open(args.report, "w") as f:
            f.write(report + "\n")
    with open(os.path.join(folder, "samples.csv"), "w") as f:
        f.write("seconds,player_rss_kb,player_fds,visualiser_rss_kb,visualiser_fds\n")
        for t, p, v in samples:
            f.write(f"{t:.1f},{p[0]},{p[1]},{v[0]},{v[1]}\n")
    print(f"soak: samples and logs in {folder}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
