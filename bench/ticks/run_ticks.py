#!/usr/bin/env python3
"""Runs the visualiser for 20 s at 640 x 480 beside `tumbra-player --no-audio`
on an Xvfb server of its own, and prints its CPU per second of run (user +
system), its peak resident memory and the intervals between ticks (mean,
p99, max), then the same CPU figure for a bare program that draws the same
frame on the same GL at the same rate (ticks_bare), and their ratio.

The visualiser runs twice: with the player's demo track (the figures of a
normal run) and with silence from the player's standard input, which gives
the bare program's frames exactly (it analyses silence) and so the ratio.

The ticks are timed from the test build's trace: each tick re-arms the frame
timer, and the trace line of that re-arm is read from a FIFO the moment it is
written.

usage: run_ticks.py BUILD_FOLDER [SECONDS]
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) >= 2 else 2
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    visualiser = os.path.join(build, "tumbra-testbuild")
    player = os.path.join(build, "player", "tumbra-player")
    bare = os.path.join(build, "bench", "ticks", "ticks_bare")
    for program in (visualiser, player, bare):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"run_ticks: {program} is missing: build the `benchmarks` target first")

    demo = run_visualiser(visualiser, player, seconds, silent=False)
    silent = run_visualiser(visualiser, player, seconds, silent=True)
    bare_out = subprocess.run([bare, str(seconds)], capture_output=True, text=True, check=True,
                              env=dict(os.environ)).stdout
    bare_fields = dict(item.split("=") for item in bare_out.split())
    bare_cpu = float(bare_fields["cpu_seconds"]) / seconds

    for name, run in (("with the demo track", demo), ("with silence", silent)):
        report(name, run)
    print(f"bare frame program (silence): CPU per second {bare_cpu * 1000:.1f} ms, "
          f"peak resident memory {int(bare_fields['max_rss_kb']) / 1024:.1f} MB")
    print(f"ratio visualiser / bare CPU, both on silence: {silent['cpu'] / bare_cpu:.2f}")
    return 0


def report(name, run):
    intervals = run["intervals"]
    p99 = intervals[min(len(intervals) - 1, int(round(0.99 * (len(intervals) - 1))))]
    print(f"visualiser {name}: {run['elapsed']:.1f} s, exit status {run['status']}")
    print(f"  CPU per second of run: {run['cpu'] * 1000:.1f} ms (user + system)")
    print(f"  peak resident memory:  {run['rss'] / 1024:.1f} MB")
    print(f"  tick intervals:        mean {statistics.mean(intervals):.2f} ms, p99 {p99:.2f} ms, "
          f"max {intervals[-1]:.2f} ms over {len(intervals)} intervals")


def run_visualiser(visualiser, player, seconds, silent):
    folder = tempfile.mkdtemp(prefix="tumbra-ticks-")
    os.chmod(folder, 0o700)
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=folder, SDL_VIDEODRIVER="x11")
    env.pop("TUMBRA_FAULTS", None)
    host = visual = None
    try:
        source = ["--stdin"] if silent else []
        zeros = open("/dev/zero", "rb") if silent else subprocess.DEVNULL
        host = subprocess.Popen([player, "--no-audio"] + source, env=env, stdin=zeros,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = os.path.join(folder, "tumbra", "AmigaAMP plugin port")
        for _ in range(500):
            if os.path.exists(port):
                break
            time.sleep(0.01)
        else:
            raise SystemExit("run_ticks: the player's port did not appear")

        fifo = os.path.join(folder, "trace")
        os.mkfifo(fifo)
        arms = []

        def read_trace():
            # Unbuffered, and at real-time priority where allowed, so that each
            # line is stamped when its write() arrives, not when a busy machine
            # gets round to this thread.
            try:
                os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
            except (PermissionError, OSError):
                pass
            fd = os.open(fifo, os.O_RDONLY)
            pending = b""
            while True:
                chunk = os.read(fd, 65536)
                now = time.monotonic()
                if not chunk:
                    break
                pending += chunk
                *lines, pending = pending.split(b"\n")
                arms.extend(now for line in lines if line.startswith(b"SendIO timer.device"))
            os.close(fd)

        reader = threading.Thread(target=read_trace, daemon=True)
        reader.start()
        visual = subprocess.Popen([visualiser], env=dict(env, TUMBRA_TRACE=fifo),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - started
        cpu = cpu_seconds(visual.pid)
        rss = peak_rss_kb(visual.pid)
        visual.send_signal(signal.SIGINT)
        status = visual.wait(timeout=10)
        visual = None
    finally:
        for process in (visual, host):
            if process and process.poll() is None:
                process.send_signal(signal.SIGINT)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
        xvfb.terminate()
        xvfb.wait()

    intervals = sorted((b - a) * 1000 for a, b in zip(arms[2:], arms[3:]))   # past start-up
    if not intervals:
        raise SystemExit("run_ticks: no ticks were seen")
    return {"elapsed": elapsed, "cpu": cpu / elapsed, "rss": rss, "status": status, "intervals": intervals}


if __name__ == "__main__":
    sys.exit(main())
