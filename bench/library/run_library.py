#!/usr/bin/env python3
"""A library of songs into videos, four ways side by side, and the split of the cores between songs.

Makes 24 songs of 20-60 s at run time (the demo track, shifted in pitch and
tempo and started at different places, mixed with a tone and a noise of
ffmpeg's lavfi sources, so that no two give the same frames) and renders
them at each frame size:

  (a) a shell loop of single renders, one song after the other;
  (b) GNU parallel -j$(nproc) of single renders;
  (c) tumbra-render over the folder with its default split;
  (d) the limit: the encoder alone, ffmpeg with the arguments tumbra-render
      gives it, reading frames and music tumbra-render made (captured once
      from the shortest song by a stand-in "ffmpeg" first in PATH) from
      files, as many at once as (c) ran songs at once.

For each: music-seconds rendered per wall second, CPU seconds (the whole
process tree) per music second, and the peak memory of the run: the largest
sum over its process tree of resident (RSS) and proportional (PSS) memory,
sampled every 0.25 s; and how the machine's cores were spent meanwhile
(/proc/stat: this run's own, busy, idle, stolen by a virtual machine's
host), since a shared machine moves every figure. (c)'s songs at once is
the most song renders seen under it. (c)'s videos are compared with (a)'s,
byte for byte.

--ways gives the ways and their order; a way given twice (cbcb) runs twice
and counts with its mean. --sweep runs (c) again with --songs and -j given
(at the place of "s" in --ways, else last), --rounds times in turn, so
that the default split can be chosen from what is measured.

  run_library.py RENDERER [--quick] [--songs N] [--sizes 640x480,1920x1080]
                 [--ways cabd] [--sweep SONGS:JOBS,...] [--rounds N] [--keep DIR]
                 [--long-song SECONDS]

--long-song adds one song of that length (a mix, a live set) to the others:
what the songs still running at the end do with the cores of those that
ended.

--quick: 6 songs of 8-16 s at 640x480 only, for a trial. Needs ffmpeg and,
for (b), GNU parallel. Goals: (c) >= 2.5 x (a), >= 1.2 x (b), >= 0.85 x (d).
"""
import argparse
import hashlib
import os
import resource
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from encoder_capture import capture_encoder_input as capture_with_stand_in  # noqa: E402
from process_tree import tree_of  # noqa: E402


NOISES = ["pink", "brown", "white", "blue", "violet", "velvet"]


def say(text):
    print(text, file=sys.stderr, flush=True)


def song_plan(count, shortest, longest):
    """(name, seconds, tempo, tone hertz, noise, offset) for each song, lengths spread over the range."""
    plan = []
    for i in range(count):
        # A fixed shuffle of evenly spread lengths: long and short songs mixed.
        step = (i * 7) % count
        seconds = shortest + (longest - shortest) * step / max(1, count - 1)
        tempo = 0.85 + 0.3 * ((i * 5) % count) / max(1, count - 1)
        plan.append((f"song-{i + 1:02d}.flac", round(seconds, 2), round(tempo, 3), 110 + 37 * i,
                     NOISES[i % len(NOISES)], (i * 3.7) % 16))
    return plan


def make_songs(renderer, folder, plan):
    os.makedirs(folder)
    demo_video = os.path.join(folder, "..", "demo.mkv")
    demo = os.path.join(folder, "..", "demo.wav")
    # The demo track's music as tumbra-render plays it: one loop, repeated below.
    subprocess.run([renderer, "--demo", "--size", "64x48", "-o", demo_video], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", demo_video, "-map", "0:a", "-c:a", "pcm_s16le", demo],
                   check=True)
    for name, seconds, tempo, hertz, noise, offset in plan:
        graph = (f"[0:a]atrim=start={offset},asetpts=PTS-STARTPTS,asetrate={int(44100 * tempo)},"
                 f"aresample=44100,atrim=duration={seconds}[d];"
                 f"[1:a]volume=0.15,aformat=channel_layouts=stereo[s];"
                 f"[2:a]aformat=channel_layouts=stereo[n];"
                 f"[d][s][n]amix=inputs=3:duration=first:normalize=0[out]")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", "-1", "-i", demo,
                        "-f", "lavfi", "-i", f"sine=frequency={hertz}:sample_rate=44100:duration={seconds}",
                        "-f", "lavfi", "-i", f"anoisesrc=color={noise}:amplitude=0.08:sample_rate=44100:"
                        f"duration={seconds}:seed={hertz}",
                        "-filter_complex", graph, "-map", "[out]", "-t", str(seconds), "-c:a", "flac",
                        os.path.join(folder, name)], check=True)
    os.remove(demo_video)


def music_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return float(out)




def memory_kb(pid):
    """(Rss, Pss) in kB from smaps_rollup; zeros for a process that has gone."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


class Measured:
    seconds = 0.0
    cpu = 0.0
    peak_rss_mb = 0.0
    peak_pss_mb = 0.0
    songs_at_once = 0  # processes directly under the top one: a library run's song renders
    busy = idle = stolen = 0.0  # the machine's cores, on average over the run


def cpu_times():
    """The machine's CPU time so far from /proc/stat: (busy, idle, stolen by the VM's host), in ticks."""
    with open("/proc/stat") as f:
        user, nice, system, idle, iowait, irq, softirq, steal = (int(v) for v in f.readline().split()[1:9])
    return user + nice + system + irq + softirq, idle + iowait, steal


def run_measured(argv, env=None, count_songs=False):
    """Runs argv to its end, sampling its process tree; a failure ends the benchmark."""
    machine_before = cpu_times()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    result = Measured()
    err = []
    reader = threading.Thread(target=lambda: err.append(proc.stderr.read()))
    reader.start()
    ended = select.poll()
    pidfd = os.pidfd_open(proc.pid)
    ended.register(pidfd, select.POLLIN)
    while not ended.poll(0):
        tree, kids = tree_of(proc.pid)
        rss = pss = 0
        for p in tree:
            r, s = memory_kb(p)
            rss += r
            pss += s
        result.peak_rss_mb = max(result.peak_rss_mb, rss / 1024.0)
        result.peak_pss_mb = max(result.peak_pss_mb, pss / 1024.0)
        if count_songs:
            result.songs_at_once = max(result.songs_at_once,
                                       len(kids.get(proc.pid, [])))
        if ended.poll(250):
            break
    result.seconds = time.monotonic() - start
    os.close(pidfd)
    proc.wait()
    reader.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.stderr.write(err[0].decode(errors="replace")[-4000:])
        sys.exit(f"run_library.py: {argv[0]} failed with status {proc.returncode}")
    result.cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    machine = [b - a for a, b in zip(machine_before, cpu_times())]
    ticks = os.sysconf("SC_CLK_TCK")
    # Of the machine's cores during the run: how many were busy (with
    # anything, this run's own included), idle, and taken by the host.
    result.busy, result.idle, result.stolen = (t / ticks / result.seconds for t in machine)
    return result


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def capture_encoder_input(renderer, song, size, work):
    """The ffmpeg arguments tumbra-render gives and the frames and music it sends, for one song."""
    capture = os.path.join(work, "capture-" + size)
    args = capture_with_stand_in([renderer, song, "--size", size, "-o", os.path.join(work, "capture.mp4"), "-y"],
                                 capture, os.path.join(work, "stand-in"), stderr=subprocess.DEVNULL)
    os.remove(os.path.join(work, "capture.mp4"))
    return capture, args


def encoder_alone_command(ffmpeg, capture, args, copies, output_folder):
    """A shell command that runs `copies` encoders at once on the captured frames."""
    os.makedirs(output_folder, exist_ok=True)
    runs = []
    for k in range(copies):
        replaced = []
        for a in args:
            if a == "pipe:0":
                a = os.path.join(capture, "frames.yuv")
            elif a == "pipe:3":
                a = os.path.join(capture, "audio.f32")
            elif a.startswith("file:"):
                a = "file:" + os.path.join(output_folder, f"alone-{k}.mp4")
            replaced.append(a)
        runs.append(" ".join(shlex.quote(x) for x in [ffmpeg] + replaced))
    # Each waits on its own, so that one that fails fails the whole command.
    script = "set -e\npids=''\n"
    for r in runs:
        script += r + " </dev/null & pids=\"$pids $!\"\n"
    script += "for p in $pids; do wait $p; done\n"
    return ["sh", "-c", script]


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def row(name, music, m):
    rate = music / m.seconds
    say(f"  {name}: {m.seconds:.1f} s, {rate:.2f} music-s/s, {m.cpu / music:.2f} CPU-s/music-s, "
        f"peak RSS {m.peak_rss_mb:.0f} MB, at once {m.songs_at_once}; cores busy {m.busy:.1f}, "
        f"idle {m.idle:.1f}, stolen {m.stolen:.1f}")
    return {"name": name, "seconds": m.seconds, "rate": rate, "cpu": m.cpu / music, "rss": m.peak_rss_mb,
            "pss": m.peak_pss_mb, "songs": m.songs_at_once, "own": m.cpu / m.seconds, "busy": m.busy,
            "idle": m.idle, "stolen": m.stolen}


def print_table(size, rows, goals):
    print(f"\n{size}: music-s per wall-s, CPU-s per music-s, peak tree RSS / PSS (MB); the machine's cores "
          "during the run: this run's own, busy (all), idle, stolen by the VM's host")
    print("| | wall s | music-s/s | CPU-s/music-s | peak RSS MB | peak PSS MB | own / busy / idle / stolen |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        songs = f" ({r['songs']} at once)" if r["songs"] else ""
        print(f"| {r['name']}{songs} | {r['seconds']:.1f} | {r['rate']:.2f} | {r['cpu']:.2f} | "
              f"{r['rss']:.0f} | {r['pss']:.0f} | {r['own']:.1f} / {r['busy']:.1f} / {r['idle']:.1f} / "
              f"{r['stolen']:.1f} |")
    for text in goals:
        print(text)
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("renderer")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--sizes")
    parser.add_argument("--ways", default="cabd",
                        help="which of a, b, c, d to run, in this order (default cabd; s: the --sweep, else last)")
    parser.add_argument("--sweep", default="",
                        help="runs of (c) with SONGS:JOBS given (0: the default), e.g. 2:0,3:0,4:3")
    parser.add_argument("--rounds", type=int, default=1, help="times the --sweep list is run, in turn")
    parser.add_argument("--songs", type=int, help="songs to make (default 24, --quick 6)")
    parser.add_argument("--encoders", type=int, default=1,
                        help="encoders at once for (d) when (c) does not run (default 1)")
    parser.add_argument("--keep", help="make the songs and outputs in this folder and keep them")
    parser.add_argument("--long-song", type=float, default=0,
                        help="add one song this many seconds long (default: none)")
    options = parser.parse_args()
    renderer = os.path.abspath(options.renderer)
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        sys.exit("run_library.py: needs ffmpeg")
    if "b" in options.ways and not shutil.which("parallel"):
        sys.exit("run_library.py: (b) needs GNU parallel (apt-get install parallel)")
    count = options.songs or (6 if options.quick else 24)
    shortest, longest = (8, 16) if options.quick else (20, 60)
    sizes = (options.sizes or ("640x480" if options.quick else "640x480,1920x1080")).split(",")
    cores = len(os.sched_getaffinity(0))

    work = options.keep or tempfile.mkdtemp(prefix="tumbra-library-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        plan = song_plan(count, shortest, longest)
        songs = os.path.join(work, "songs")
        if options.long_song > 0:
            plan.append(("song-00-long.flac", options.long_song, 1.0, 97, "pink", 1.3))
            songs += f"-long-{options.long_song:g}"
        if not os.path.isdir(songs):
            say(f"making {len(plan)} songs of {shortest}-{max(longest, options.long_song):g} s")
            make_songs(renderer, songs, plan)
        files = sorted(os.path.join(songs, p[0]) for p in plan)
        lengths = {p[0]: music_seconds(os.path.join(songs, p[0])) for p in plan}
        for name, seconds in lengths.items():
            if abs(seconds - dict((p[0], p[1]) for p in plan)[name]) > 0.5:
                sys.exit(f"run_library.py: {name} is {seconds:.1f} s long, not as planned")
        music = sum(lengths.values())
        shortest_song = os.path.join(songs, min(plan, key=lambda p: p[1])[0])
        shortest_seconds = lengths[os.path.basename(shortest_song)]
        print(f"{len(plan)} songs, {music:.0f} s of music; {cores} cores allowed; renderer {renderer}")
        print(f"load before: {uptime()}")

        for size in sizes:
            rows = []
            outputs = {}
            defaults_at_once = 0

            def out_folder(name):
                folder = os.path.join(work, f"out-{size}-{name}")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                return folder

            for way in options.ways + ("" if "s" in options.ways else "s"):
                if way == "c":
                    folder = out_folder("c")
                    say(f"{size} (c) tumbra-render, the default split")
                    m = run_measured([renderer, songs + "/", "-o", folder + "/", "--size", size], count_songs=True)
                    rows.append(row("(c) tumbra-render, default split", music, m))
                    outputs["c"] = folder
                    defaults_at_once = m.songs_at_once
                elif way == "a":
                    folder = out_folder("a")
                    say(f"{size} (a) a shell loop")
                    loop = ('for f in "$@"; do n=${f##*/}; "$R" "$f" --size "$S" -o "$O/${n%.*}.mp4" -y '
                            '|| exit 1; done')
                    m = run_measured(["bash", "-c", loop, "loop"] + files,
                                     env=dict(os.environ, R=renderer, S=size, O=folder))
                    rows.append(row("(a) shell loop", music, m))
                    outputs["a"] = folder
                elif way == "b":
                    folder = out_folder("b")
                    say(f"{size} (b) parallel -j{cores}")
                    m = run_measured(["parallel", "--will-cite", "--halt", "now,fail=1", f"-j{cores}", renderer,
                                      "{}", "--size", size, "-o", folder + "/{/.}.mp4", "-y", ":::"] + files)
                    rows.append(row(f"(b) parallel -j{cores}", music, m))
                    outputs["b"] = folder
                elif way == "d":
                    copies = defaults_at_once or options.encoders
                    say(f"{size} (d) the encoder alone, {copies} at once")
                    capture, args = capture_encoder_input(renderer, shortest_song, size, work)
                    # Rounds of `copies` at once until about as much music as the library's.
                    rounds = max(1, round(music / (shortest_seconds * copies) / 4))
                    folder = out_folder("d")
                    total = Measured()
                    for _ in range(rounds):
                        m = run_measured(encoder_alone_command(ffmpeg, capture, args, copies, folder))
                        total.seconds += m.seconds
                        total.cpu += m.cpu
                        total.peak_rss_mb = max(total.peak_rss_mb, m.peak_rss_mb)
                        total.peak_pss_mb = max(total.peak_pss_mb, m.peak_pss_mb)
                        for field in ("busy", "idle", "stolen"):
                            setattr(total, field, getattr(total, field) + getattr(m, field) * m.seconds)
                    for field in ("busy", "idle", "stolen"):
                        setattr(total, field, getattr(total, field) / total.seconds)
                    total.songs_at_once = copies
                    rows.append(row(f"(d) the encoder alone, {rounds} x", shortest_seconds * copies * rounds,
                                    total))
                    shutil.rmtree(capture)
                elif way == "s":
                    # Rounds of the whole list, so that a change in the machine's load
                    # falls on every setting alike rather than on the last ones.
                    for split in [s for s in options.sweep.split(",") if s] * options.rounds:
                        at_once, jobs = (int(v) for v in split.split(":"))
                        folder = out_folder("sweep")
                        argv = [renderer, songs + "/", "-o", folder + "/", "--size", size]
                        argv += ["--songs", str(at_once)] if at_once else []
                        argv += ["-j", str(jobs)] if jobs else []
                        say(f"{size} sweep --songs {at_once or 'default'} -j {jobs or 'default'}")
                        m = run_measured(argv, count_songs=True)
                        rows.append(row(f"sweep --songs {at_once or 'default'} -j {jobs or 'default'}", music, m))

            # A way run more than once (--ways cbcb) counts with its mean.
            by = {}
            for letter in "abcd":
                runs = [r for r in rows if r["name"].startswith(f"({letter})")]
                if runs:
                    by[letter] = {key: sum(r[key] for r in runs) / len(runs) for key in ("rate", "rss", "pss")}
            goals = []
            if "c" in by:
                for other, goal in (("a", 2.5), ("b", 1.2), ("d", 0.85)):
                    if other in by:
                        ratio = by["c"]["rate"] / by[other]["rate"]
                        goals.append(f"(c)/({other}) = {ratio:.2f} (goal >= {goal}: "
                                     f"{'met' if ratio >= goal else 'missed'})")
                if "b" in by:
                    goals.append(f"peak memory (c)/(b): RSS {by['c']['rss'] / by['b']['rss']:.2f}, "
                                 f"PSS {by['c']['pss'] / by['b']['pss']:.2f}")
            if "a" in outputs and "c" in outputs:
                same = sum(1 for p in plan
                           if sha256_of(os.path.join(outputs["a"], p[0][:-5] + ".mp4")) ==
                           sha256_of(os.path.join(outputs["c"], p[0][:-5] + ".mp4")))
                goals.append(f"(c)'s videos byte-identical to (a)'s: {same} of {len(plan)}")
            print_table(size, rows, goals)
            for folder in outputs.values():
                shutil.rmtree(folder, ignore_errors=True)
        print(f"load after: {uptime()}")
    finally:
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
