#!/usr/bin/env python3
"""tumbra-render into a video against ffmpeg encoding the same frames alone.

For each frame size the renderer is run once with a stand-in "ffmpeg" first
in PATH that keeps what it is given: its arguments, the raw frames and the
music. The encoder alone is then the real ffmpeg with exactly those
arguments, reading the frames and the music from those files instead of
pipes. Runs alternate between the encoder alone and each renderer given;
each figure is the median of the rounds (best in brackets). Besides the
time, each run's CPU (user + system of the whole process tree), the peak
tree PSS (the sum of /proc/PID/smaps_rollup Pss over the renderer, its
workers and ffmpeg, sampled every 50 ms) and the most worker processes seen.

  video_vs_encoder.py RENDERER [BEFORE_RENDERER] [--rounds N] [--sizes 640x480,1920x1080]
                      [--jobs N] [--input FILE]

Goal: the renderer at >= 0.9 x the encoder's speed (time_alone / time_render).
"""
import argparse
import os
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from encoder_capture import capture_encoder_input  # noqa: E402
from process_tree import tree_of  # noqa: E402


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def run_measured(argv, env=None):
    """Runs argv: (seconds, cpu seconds of the tree, peak tree PSS in MB, most workers)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
    # The end is taken when the process ends, not at the next sample: a
    # sample every 50 ms would add up to 50 ms to a run of a second or two.
    ended = select.poll()
    pidfd = os.pidfd_open(proc.pid)
    ended.register(pidfd, select.POLLIN)
    peak, workers = 0, 0
    while not ended.poll(0):
        tree, _ = tree_of(proc.pid)
        peak = max(peak, sum(pss_kb(p) for p in tree))
        workers = max(workers, sum(1 for p in tree[1:] if comm(p) == "tumbra-worker"))
        if ended.poll(50):
            break
    seconds = time.monotonic() - start
    os.close(pidfd)
    proc.wait()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit(f"video_vs_encoder.py: {argv[0]} failed with status {proc.returncode}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, cpu, peak / 1024.0, workers


def render_args(renderer, source, size, output, jobs):
    args = [renderer] + (["--demo"] if source is None else [source])
    args += ["--size", size, "-o", output, "--force"]
    if jobs:
        args += ["-j", str(jobs)]
    return args


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("renderer")
    parser.add_argument("before", nargs="?")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="640x480,1920x1080")
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--input", help="an audio file (default: the demo track)")
    options = parser.parse_args()
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        sys.exit("video_vs_encoder.py: needs ffmpeg")
    renderers = [("after" if options.before else "render", os.path.abspath(options.renderer))]
    if options.before:
        renderers.insert(0, ("before", os.path.abspath(options.before)))

    work = tempfile.mkdtemp(prefix="tumbra-video-vs-encoder-")
    try:
        stand_in = os.path.join(work, "bin")

        rows = []
        for size in options.sizes.split(","):
            capture = os.path.join(work, size)
            args = capture_encoder_input(render_args(renderers[-1][1], options.input, size,
                                                     os.path.join(work, "capture.mp4"), options.jobs),
                                         capture, stand_in)
            frames = os.path.getsize(os.path.join(capture, "frames.yuv"))
            width, height = (int(v) for v in size.split("x"))
            frames //= width * height * 3 // 2
            alone_out = os.path.join(work, "alone.mp4")
            replaced = {"pipe:0": os.path.join(capture, "frames.yuv"),
                        "pipe:3": os.path.join(capture, "audio.f32")}
            alone = [ffmpeg] + [replaced.get(a, a) for a in args[1:-1]] + ["file:" + alone_out]

            results = {name: [] for name, _ in [("alone", None)] + renderers}
            for _ in range(options.rounds):
                results["alone"].append(run_measured(alone))
                for name, path in renderers:
                    results[name].append(run_measured(
                        render_args(path, options.input, size, os.path.join(work, "render.mp4"), options.jobs)))
            rows.append((size, frames, results))
            os.remove(os.path.join(capture, "frames.yuv"))

        print("%-10s %-7s %16s %7s %9s %8s %9s %8s" %
              ("size", "run", "seconds", "fps", "cpu_s", "cpu_x", "pss_MB", "workers"))
        for size, frames, results in rows:
            alone_t = statistics.median(r[0] for r in results["alone"])
            alone_cpu = statistics.median(r[1] for r in results["alone"])
            for name, runs in results.items():
                t = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[1] for r in runs)
                print("%-10s %-7s %7.2f (%6.2f) %7.0f %9.2f %8.2f %9.0f %8d" %
                      (size, name, t, min(r[0] for r in runs), frames / t, cpu, cpu / alone_cpu,
                       statistics.median(r[2] for r in runs), max(r[3] for r in runs)))
            for name, _ in renderers:
                t = statistics.median(r[0] for r in results[name])
                print("%-10s %-7s speed %.2f x the encoder alone (goal >= 0.9)" % (size, name, alone_t / t))
        print("cores: %d, rounds: %d, jobs: %s, load: %s" %
              (os.cpu_count(), options.rounds, options.jobs or "default",
               " ".join(open("/proc/loadavg").read().split()[:3])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
