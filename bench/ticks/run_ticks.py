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

Then the memory: the shipped visualiser (tumbra) beside the player's demo
track, and at the same time egl_idle, a program that holds one GL context on
a 640 x 480 framebuffer object, has drawn one frame and does nothing else
(once with the visualiser's thread count, once as Mesa sets itself up), and
ticks_bare, which draws the visualiser's frame with no window and no host. At the end of the run each one's /proc/PID/smaps_rollup gives resident
(Rss), proportional (Pss), private (Private_Clean + Private_Dirty), private
dirty and anonymous memory, printed side by side with the ratio to egl_idle.
Running them together matters for the private figure: a library page counts
as private to a process while no other process has it mapped, so a GL
program alone on the machine shows Mesa's and LLVM's 60 MB of code as its
own. The private column of the visualiser and of egl_idle is then split by
kind of mapping (from /proc/PID/smaps): heap, other anonymous memory,
written pages of files (libraries' relocated data) and clean pages of files
(code that no other process in the run maps, the visualiser's window-system
libraries above all), with the files behind the last. All but the second
egl_idle get the visualiser's LP_NUM_THREADS (0 unless the caller's
environment sets one).

The visualiser talks to the X server as it does on a desktop: through its
XCB backend, with SDL_VIDEODRIVER unset. --sdl runs it on SDL's X11 driver
instead, for the comparison.

usage: run_ticks.py BUILD_FOLDER [SECONDS] [--memory] [--sdl]
  --memory   only the memory comparison
  --sdl      the visualiser on SDL's X11 driver
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time



def stop_all(processes, xvfb):
    """SIGINT to each program still running (a kill after 5 s), then the X server."""
    for process in processes:
        if process and process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    xvfb.terminate()
    xvfb.wait()

WINDOW_SYSTEM_SDL = False   # --sdl


def x11_environment(display, folder):
    """The environment of a program on the run's X server."""
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=folder)
    env.pop("SDL_VIDEODRIVER", None)
    if WINDOW_SYSTEM_SDL:
        env["SDL_VIDEODRIVER"] = "x11"
    return env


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


def memory_kb(pid):
    """Rss, Pss, private, private dirty and anonymous kB of a running process."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if rest.strip().endswith("kB"):
                fields[name] = int(rest.split()[0])
    return {"resident": fields["Rss"], "proportional": fields["Pss"],
            "private": fields["Private_Clean"] + fields["Private_Dirty"],
            "private dirty": fields["Private_Dirty"], "anonymous": fields["Anonymous"]}


def private_by_kind_kb(pid):
    """Private kB of a running process by kind of mapping, and the files whose
    pages are private to it, from /proc/PID/smaps.

    A clean page of a file counts as private while no other process maps it,
    so a library's code is "private" to the one program in the run that calls
    it and shared on a desktop where other programs call it too."""
    kinds = {"heap": 0, "other anonymous": 0, "files, written": 0, "files, clean": 0}
    clean_files = {}
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                fields = line.split(None, 5)
                name = fields[5].strip() if len(fields) > 5 else ""
                continue
            if first not in ("Private_Clean:", "Private_Dirty:"):
                continue
            kb = int(line.split()[1])
            is_file = name.startswith("/") and not name.startswith(("/memfd:", "/SYSV", "/dev/"))
            if not is_file:
                kinds["heap" if name == "[heap]" else "other anonymous"] += kb
            elif first == "Private_Dirty:":
                kinds["files, written"] += kb
            else:
                kinds["files, clean"] += kb
                clean_files[os.path.basename(name)] = clean_files.get(os.path.basename(name), 0) + kb
    return kinds, clean_files


MEMORY_COLUMNS = ("resident", "proportional", "private", "private dirty", "anonymous")
KIND_LABELS = {"heap": "heap (malloc)",
               "other anonymous": "other anonymous (large allocations, stacks, GL buffers)",
               "files, written": "files, written pages (libraries' relocated data)",
               "files, clean": "files, clean pages only this process maps (code)"}
MEMORY_ROWS = ("tumbra", "ticks_bare", "egl_idle", "egl_idle_default")
PRIVATE_GOAL = 1.2   # the visualiser's private memory against egl_idle's


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) >= 2 else 2
    global WINDOW_SYSTEM_SDL
    WINDOW_SYSTEM_SDL = "--sdl" in sys.argv[1:]
    memory_only = "--memory" in sys.argv[1:]
    arguments = [argument for argument in sys.argv[1:] if argument not in ("--memory", "--sdl")]
    build = os.path.abspath(arguments[0])
    seconds = float(arguments[1]) if len(arguments) > 1 else 20.0
    visualiser = os.path.join(build, "tumbra-testbuild")
    player = os.path.join(build, "player", "tumbra-player")
    bare = os.path.join(build, "bench", "ticks", "ticks_bare")
    shipped = os.path.join(build, "tumbra")
    idle = os.path.join(build, "bench", "ticks", "egl_idle")
    for program in (visualiser, player, bare, shipped, idle):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"run_ticks: {program} is missing: build the `benchmarks` target first")
    if memory_only:
        report_memory(run_memory(shipped, player, bare, idle, seconds), seconds)
        return 0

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

    memory = run_memory(shipped, player, bare, idle, seconds)
    report_memory(memory, seconds)
    return 0


def report_memory(memory, seconds):
    threads = os.environ.get("LP_NUM_THREADS", "0")
    print(f"memory at 640 x 480 after {seconds:.0f} s, all running at once (MB; LP_NUM_THREADS={threads} "
          "unless said otherwise):")
    print(f"  {'':44}" + "".join(f"{column:>14}" for column in MEMORY_COLUMNS))
    idle = memory["egl_idle"]
    for name, label in (("tumbra", "visualiser beside the player (tumbra)"),
                        ("ticks_bare", "same frame, no window, no host (ticks_bare)"),
                        ("egl_idle", "GL context and one frame (egl_idle)"),
                        ("egl_idle_default", "the same, Mesa's own thread count")):
        figures = memory[name]
        print(f"  {label:44}" + "".join(f"{figures[column] / 1024:14.1f}" for column in MEMORY_COLUMNS))
    print(f"  {'ratio visualiser / egl_idle':44}" +
          "".join(f"{memory['tumbra'][column] / idle[column]:14.2f}" for column in MEMORY_COLUMNS))
    print("  the private column by kind of mapping (MB):")
    print(f"  {'':58}{'tumbra':>10}{'egl_idle':>10}{'difference':>12}")
    for kind, label in KIND_LABELS.items():
        ours, theirs = memory["tumbra"]["kinds"][kind], idle["kinds"][kind]
        print(f"    {label:56}{ours / 1024:10.1f}{theirs / 1024:10.1f}{(ours - theirs) / 1024:12.1f}")
    files = sorted(memory["tumbra"]["clean files"].items(), key=lambda item: -item[1])
    shown = ", ".join(f"{name} {kb / 1024:.2f}" for name, kb in files[:8] if kb >= 32)
    print(f"  the visualiser's clean private pages, by file (MB): {shown}")
    # The same figure with the clean file pages of both left out: what the
    # private column would be were the visualiser's libraries also mapped by
    # another program on the machine, as they are on a desktop.
    without = {name: memory[name]["private"] - memory[name]["kinds"]["files, clean"] for name in ("tumbra", "egl_idle")}
    print(f"  private without the clean file pages: tumbra {without['tumbra'] / 1024:.1f}, "
          f"egl_idle {without['egl_idle'] / 1024:.1f}, ratio {without['tumbra'] / without['egl_idle']:.3f}")
    ratio = memory["tumbra"]["private"] / idle["private"]
    verdict = "met" if ratio <= PRIVATE_GOAL else "NOT met"
    print(f"goal: private memory <= {PRIVATE_GOAL} x egl_idle's: {ratio:.3f}, {verdict}")


def run_memory(visualiser, player, bare, idle, seconds):
    """The three programs side by side; their memory at the end of the run."""
    folder = tempfile.mkdtemp(prefix="tumbra-memory-")
    os.chmod(folder, 0o700)
    xvfb, display = start_xvfb()
    env = x11_environment(display, folder)
    env.setdefault("LP_NUM_THREADS", "0")   # what the visualiser's GL library chooses
    env.pop("TUMBRA_FAULTS", None)
    processes = {}
    try:
        host = subprocess.Popen([player, "--no-audio"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes["player"] = host
        wait_for_port(folder)
        # The yardstick with the visualiser's thread count, and the same
        # program as Mesa sets it up by itself (a rasterizer thread a core).
        default_env = {name: value for name, value in env.items() if name != "LP_NUM_THREADS"}
        for name, idle_env in (("egl_idle", env), ("egl_idle_default", default_env)):
            processes[name] = subprocess.Popen([idle], env=idle_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if processes[name].stdout.readline().strip() != b"ready":
                raise SystemExit("run_ticks: egl_idle failed: " + processes[name].stderr.read().decode().strip())
        # Long enough to outlast the run; it is stopped when the figures are in.
        processes["ticks_bare"] = subprocess.Popen([bare, str(seconds + 60)], env=env,
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes["tumbra"] = subprocess.Popen([visualiser], env=env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        for name, process in processes.items():
            if process.poll() is not None:
                raise SystemExit(f"run_ticks: {name} ended early with status {process.returncode}")
        memory = {}
        for name in MEMORY_ROWS:
            memory[name] = memory_kb(processes[name].pid)
            memory[name]["kinds"], memory[name]["clean files"] = private_by_kind_kb(processes[name].pid)
        return memory
    finally:
        stop_all([processes.get(name) for name in MEMORY_ROWS + ("player",)], xvfb)


def wait_for_port(folder):
    port = os.path.join(folder, "tumbra", "AmigaAMP plugin port")
    for _ in range(500):
        if os.path.exists(port):
            return
        time.sleep(0.01)
    raise SystemExit("run_ticks: the player's port did not appear")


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
    env = x11_environment(display, folder)
    env.pop("TUMBRA_FAULTS", None)
    host = visual = None
    try:
        source = ["--stdin"] if silent else []
        zeros = open("/dev/zero", "rb") if silent else subprocess.DEVNULL
        host = subprocess.Popen([player, "--no-audio"] + source, env=env, stdin=zeros,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(folder)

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
        stop_all([visual, host], xvfb)

    intervals = sorted((b - a) * 1000 for a, b in zip(arms[2:], arms[3:]))   # past start-up
    if not intervals:
        raise SystemExit("run_ticks: no ticks were seen")
    return {"elapsed": elapsed, "cpu": cpu / elapsed, "rss": rss, "status": status, "intervals": intervals}


if __name__ == "__main__":
    sys.exit(main())
