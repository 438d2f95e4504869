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
XCB backend, with SDL_VIDEODRIVER, WAYLAND_DISPLAY and TUMBRA_WINDOW_SYSTEM
unset. --sdl runs it on SDL's X11 driver instead, for the comparison.

--wayland runs, in place of all the above, the shipped visualiser twice at
the same time, each beside a player of its own with the demo track: once on
an Xvfb through the XCB backend, once on a headless sway (no screen, the
pixman renderer, no input devices, its own configuration and runtime
folder) through the Wayland backend. Running them together puts both under
the same load of the machine, and lets each share the other's Mesa and
LLVM pages. Each side has a shader cache of its own, filled by two starts
of both before the measured one (the X11 side would otherwise use the
caller's, and nobody has none). It prints each one's CPU per second past the first 2 s (and the
server's: Xvfb's, sway's), the memory columns above for both, the private
column by kind of mapping for both, and the files whose private pages differ
most, then the goals: CPU and private memory on Wayland within 1.05 x of
X11's. sway will not run as root: run as root, sway and the Wayland side
(player and visualiser) run as `nobody`, which must then be able to read
the build folder. sway missing ends the run with the reason.

usage: run_ticks.py BUILD_FOLDER [SECONDS] [--memory] [--sdl] [--wayland]
  --memory   only the memory comparison
  --sdl      the visualiser on SDL's X11 driver
  --wayland  only the Wayland against X11 comparison
"""
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time



def stop_programs(processes):
    """SIGINT to each program still running (a kill after 5 s)."""
    for process in processes:
        if process and process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def stop_all(processes, xvfb):
    """The programs (stop_programs), then the X server."""
    stop_programs(processes)
    xvfb.terminate()
    xvfb.wait()

WINDOW_SYSTEM_SDL = False   # --sdl


def x11_environment(display, folder):
    """The environment of a program on the run's X server."""
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=folder)
    # Either would take a caller's Wayland session in place of the X server.
    for name in ("SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "TUMBRA_WINDOW_SYSTEM"):
        env.pop(name, None)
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
    written_files = {}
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
                written_files[os.path.basename(name)] = written_files.get(os.path.basename(name), 0) + kb
            else:
                kinds["files, clean"] += kb
                clean_files[os.path.basename(name)] = clean_files.get(os.path.basename(name), 0) + kb
    return kinds, clean_files, written_files


def largest_anonymous_kb(pid, count=6):
    """The private kB of the largest anonymous mappings other than the heap,
    largest first. A frame-sized one (640 x 480 x 4 bytes, 1204 kB with its
    page of header) is a frame buffer in plain memory; the kernel merges
    neighbouring mappings, so 3612 is three of them."""
    sizes = []
    anonymous = False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                fields = line.split(None, 5)
                anonymous = len(fields) < 6 or fields[5].strip() in ("", "[stack]")
                sizes.append(0)
            elif anonymous and first in ("Private_Clean:", "Private_Dirty:"):
                sizes[-1] += int(line.split()[1])
    return sorted(sizes, reverse=True)[:count]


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
    wayland = "--wayland" in sys.argv[1:]
    arguments = [argument for argument in sys.argv[1:] if argument not in ("--memory", "--sdl", "--wayland")]
    if not arguments or any(argument.startswith("-") for argument in arguments):
        raise SystemExit("usage: run_ticks.py BUILD_FOLDER [SECONDS] [--memory] [--sdl] [--wayland] (--help says more)")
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
    if wayland:
        report_wayland(run_wayland_against_x11(shipped, player, build, seconds), seconds)
        return 0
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
            kinds, clean, _ = private_by_kind_kb(processes[name].pid)
            memory[name]["kinds"], memory[name]["clean files"] = kinds, clean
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

NOBODY = 65534
WAYLAND_GOAL = 1.05   # CPU and private memory on Wayland against X11's
WARM_UP = 2.0         # seconds of start-up left out of the CPU figure


def sway_user():
    """The user sway and the Wayland side run as: nobody for root (sway
    refuses root), else the caller (None: no change of user)."""
    return NOBODY if os.geteuid() == 0 else None


def as_user(user):
    return {} if user is None else {"user": user, "group": user, "extra_groups": []}


def check_user_can_run(user, build, programs):
    """Ends the run naming the first program or folder the user cannot reach."""
    if user is None:
        return
    for path, test in [(program, "-x") for program in programs] + [(build, "-r")]:
        if subprocess.run(["test", test, path], **as_user(user)).returncode != 0:
            raise SystemExit(
                f"run_ticks: the user nobody cannot {'run' if test == '-x' else 'read'} {path}; sway will not run "
                "as root, so the Wayland side runs as nobody: open the folders on that path to others "
                "(chmod o+rx), or run as an ordinary user")


def start_sway(folder, user):
    """A headless sway of the run's own; (process, environment of its clients)."""
    if not shutil.which("sway") or not shutil.which("swaymsg"):
        raise SystemExit("run_ticks: --wayland needs sway and swaymsg (Debian: apt-get install sway)")
    home, runtime = os.path.join(folder, "home"), os.path.join(folder, "run")
    os.makedirs(home)
    os.makedirs(runtime)
    os.chmod(folder, 0o711)   # the user reaches its own folders only
    if user is not None:
        for path in (home, runtime):
            os.chown(path, user, user)
    os.chmod(runtime, 0o700)
    config = os.path.join(folder, "config")
    with open(config, "w") as f:
        f.write("xwayland disable\noutput HEADLESS-1 resolution 1280x1024 position 0 0\n")
    os.chmod(config, 0o644)
    env = {name: value for name, value in os.environ.items()
           if name not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "SDL_VIDEODRIVER", "TUMBRA_WINDOW_SYSTEM",
                           "TUMBRA_FAULTS")}
    env.update(XDG_RUNTIME_DIR=runtime, HOME=home, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
               WLR_LIBINPUT_NO_DEVICES="1")
    errors = open(os.path.join(folder, "sway.err"), "w")
    sway = subprocess.Popen(["sway", "-c", config], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=errors, **as_user(user))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and sway.poll() is None:
        sockets = [name for name in os.listdir(runtime) if name.startswith("wayland-") and not name.endswith(".lock")]
        ipc = glob.glob(os.path.join(runtime, "sway-ipc.*"))
        if sockets and ipc:
            env.update(WAYLAND_DISPLAY=sockets[0], SWAYSOCK=ipc[0])
            if subprocess.run(["swaymsg", "nop"], env=env, capture_output=True, **as_user(user)).returncode == 0:
                return sway, env
        time.sleep(0.05)
    sway.kill()
    sway.wait()
    with open(os.path.join(folder, "sway.err")) as f:
        raise SystemExit("run_ticks: sway did not start: " + f.read().strip()[-2000:])


def run_wayland_against_x11(visualiser, player, build, seconds):
    """The visualiser on Xvfb (XCB) and on sway (Wayland) at once, each beside
    a player of its own; CPU and memory of both, and of the two servers."""
    user = sway_user()
    check_user_can_run(user, build, (visualiser, player))
    x11_folder = tempfile.mkdtemp(prefix="tumbra-x11-")
    os.chmod(x11_folder, 0o700)
    wayland_folder = tempfile.mkdtemp(prefix="tumbra-wayland-")
    xvfb = sway = None
    processes = {}
    try:
        xvfb, display = start_xvfb()
        x11_env = x11_environment(display, x11_folder)
        x11_env.pop("TUMBRA_FAULTS", None)
        x11_env.setdefault("LP_NUM_THREADS", "0")   # what the visualiser's GL library chooses
        sway, wayland_env = start_sway(wayland_folder, user)
        wayland_env["LP_NUM_THREADS"] = x11_env["LP_NUM_THREADS"]
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        processes["x11 player"] = subprocess.Popen([player, "--no-audio"], env=x11_env, **quiet)
        processes["wayland player"] = subprocess.Popen([player, "--no-audio"], env=wayland_env, **quiet,
                                                       **as_user(user))
        wait_for_port(x11_folder)
        wait_for_port(wayland_env["XDG_RUNTIME_DIR"])
        # Each side its own shader cache, filled by two starts first: the
        # compiler's pages and heap (4 MB, most of it LLVM's code) are then
        # left out of both, as on a desktop, where the cache is warm, instead
        # of counted on the side whose user has none. One start leaves some
        # shaders out of the cache (1.2 MB more heap in the measured run).
        x11_env["MESA_SHADER_CACHE_DIR"] = os.path.join(x11_folder, "shader-cache")
        wayland_env["MESA_SHADER_CACHE_DIR"] = os.path.join(wayland_env["HOME"], "shader-cache")
        for start in ("first", "second", "measured"):
            processes["x11"] = subprocess.Popen([visualiser], env=x11_env, **quiet)
            processes["wayland"] = subprocess.Popen([visualiser], env=wayland_env, **quiet, **as_user(user))
            if start == "measured":
                break
            time.sleep(WARM_UP + 1)
            for name in ("x11", "wayland"):
                processes[name].send_signal(signal.SIGINT)
                if processes[name].wait(timeout=10) != 0:
                    raise SystemExit(f"run_ticks: the {name} side's {start} start ended with status "
                                     f"{processes[name].returncode}")
        time.sleep(WARM_UP)
        watched = {"x11": processes["x11"].pid, "wayland": processes["wayland"].pid,
                   "xvfb": xvfb.pid, "sway": sway.pid}
        first = {name: cpu_seconds(pid) for name, pid in watched.items()}
        started = time.monotonic()
        time.sleep(max(seconds - WARM_UP, 1.0))
        last = {name: cpu_seconds(pid) for name, pid in watched.items()}
        elapsed = time.monotonic() - started
        for name, process in processes.items():
            if process.poll() is not None:
                raise SystemExit(f"run_ticks: the {name} side ended early with status {process.returncode}")
        tree = subprocess.run(["swaymsg", "-r", "-t", "get_tree"], env=wayland_env, capture_output=True, text=True,
                              **as_user(user)).stdout
        if '"app_id":"tumbra"' not in "".join(tree.split()):
            raise SystemExit("run_ticks: sway lists no window of the visualiser (app id tumbra): nothing was shown")
        figures = {name: {"cpu": (last[name] - first[name]) / elapsed} for name in watched}
        for name in ("x11", "wayland"):
            pid = processes[name].pid
            figures[name].update(memory_kb(pid))
            figures[name]["kinds"], figures[name]["clean files"], figures[name]["written files"] = \
                private_by_kind_kb(pid)
            figures[name]["largest anonymous"] = largest_anonymous_kb(pid)
        return figures
    finally:
        stop_programs(processes.get(name) for name in ("x11", "wayland", "x11 player", "wayland player"))
        for server in (sway, xvfb):
            if server:
                server.terminate()
                server.wait()
        shutil.rmtree(x11_folder, ignore_errors=True)
        shutil.rmtree(wayland_folder, ignore_errors=True)


def report_wayland(figures, seconds):
    x11, wayland = figures["x11"], figures["wayland"]
    threads = os.environ.get("LP_NUM_THREADS", "0")
    print(f"the visualiser on X11 (XCB backend, Xvfb) and on Wayland (sway headless) at once, 640 x 480, "
          f"each beside tumbra-player --no-audio, LP_NUM_THREADS={threads}:")
    print(f"  CPU per second from {WARM_UP:.0f} s to {seconds:.0f} s (user + system): "
          f"X11 {x11['cpu'] * 1000:.1f} ms, Wayland {wayland['cpu'] * 1000:.1f} ms, "
          f"ratio {wayland['cpu'] / x11['cpu']:.3f}")
    print(f"  the server's CPU per second: Xvfb {figures['xvfb']['cpu'] * 1000:.1f} ms, "
          f"sway {figures['sway']['cpu'] * 1000:.1f} ms")
    print(f"  memory after {seconds:.0f} s (MB):")
    print(f"  {'':30}" + "".join(f"{column:>14}" for column in MEMORY_COLUMNS))
    for label, row in (("X11 (XCB)", x11), ("Wayland", wayland)):
        print(f"  {label:30}" + "".join(f"{row[column] / 1024:14.1f}" for column in MEMORY_COLUMNS))
    print(f"  {'ratio Wayland / X11':30}" +
          "".join(f"{wayland[column] / x11[column]:14.3f}" for column in MEMORY_COLUMNS))
    print("  the private column by kind of mapping (MB):")
    print(f"  {'':58}{'X11':>10}{'Wayland':>10}{'difference':>12}")
    for kind, label in KIND_LABELS.items():
        ours, theirs = wayland["kinds"][kind], x11["kinds"][kind]
        print(f"    {label:56}{theirs / 1024:10.1f}{ours / 1024:10.1f}{(ours - theirs) / 1024:12.2f}")
    for label, row in (("X11", x11), ("Wayland", wayland)):
        print(f"  the largest anonymous mappings besides the heap, {label} (kB): "
              + ", ".join(str(kb) for kb in row["largest anonymous"]))
    for kind in ("clean files", "written files"):
        names = set(x11[kind]) | set(wayland[kind])
        differences = sorted(((wayland[kind].get(name, 0) - x11[kind].get(name, 0), name) for name in names),
                             key=lambda item: -abs(item[0]))
        shown = ", ".join(f"{name} {kb / 1024:+.2f}" for kb, name in differences[:10] if abs(kb) >= 16)
        print(f"  {kind.split()[0]} private file pages, Wayland - X11, by file (MB): {shown or 'none'}")
    for label, key in (("CPU", "cpu"), ("private memory", "private")):
        ratio = wayland[key] / x11[key]
        verdict = "met" if ratio <= WAYLAND_GOAL else "NOT met"
        print(f"goal: {label} on Wayland <= {WAYLAND_GOAL} x X11's: {ratio:.3f}, {verdict}")


if __name__ == "__main__":
    sys.exit(main())
