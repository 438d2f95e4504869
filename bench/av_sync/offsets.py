"""Offsets between the clicks the probe saw published and the clicks the
monitor heard leave the sink, for the runs of run-av-sync.sh.

    offsets.py FOLDER LABEL=TITLE...

Each LABEL has FOLDER/LABEL.probe and FOLDER/LABEL.monitor, lines
"click NANOSECONDS" on the same steady clock. A published click is paired
with the monitor's nearest click within 400 ms (clicks are a second apart);
one with none is counted as missed. Offset > 0: the picture is late.
Exit 1 when a run whose label ends in "-on" misses |mean| <= 5 ms or
p95 <= 10 ms, or pairs fewer than half its clicks.
"""
import sys

MEAN_GOAL_MS = 5.0
P95_GOAL_MS = 10.0


def clicks(path):
    with open(path) as f:
        return [int(line.split()[1]) for line in f if line.startswith("click ")]


def percentile(values, p):
    ordered = sorted(values)
    rank = p / 100.0 * (len(ordered) - 1)
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)


def main():
    folder = sys.argv[1]
    missed_goal = False
    for run in sys.argv[2:]:
        label, title = run.split("=", 1)
        published = clicks(f"{folder}/{label}.probe")
        heard = clicks(f"{folder}/{label}.monitor")
        offsets = []
        for p in published:
            nearest = min(heard, key=lambda h: abs(h - p), default=None)
            if nearest is not None and abs(nearest - p) < 400_000_000:
                offsets.append((p - nearest) / 1e6)
        missed = len(published) - len(offsets)
        if not offsets:
            print(f"{title}: no click paired ({len(published)} published, {len(heard)} heard)")
            missed_goal = missed_goal or label.endswith("-on")
            continue
        mean = sum(offsets) / len(offsets)
        magnitudes = [abs(o) for o in offsets]
        p95 = percentile(magnitudes, 95)
        worst = max(offsets, key=abs)
        line = (f"{title}: mean {mean:+.1f} ms, p95 {p95:.1f} ms, worst {worst:+.1f} ms "
                f"({len(offsets)} clicks")
        line += f", {missed} unpaired)" if missed else ")"
        if label.endswith("-on"):
            ok = abs(mean) <= MEAN_GOAL_MS and p95 <= P95_GOAL_MS and len(offsets) * 2 >= len(published)
            line += "  goal met" if ok else "  GOAL MISSED"
            missed_goal = missed_goal or not ok
        print(line)
    print(f"(goal with the correction on: |mean| <= {MEAN_GOAL_MS:.0f} ms, p95 of |offset| <= "
          f"{P95_GOAL_MS:.0f} ms; offset > 0: the picture is late)")
    return 1 if missed_goal else 0


if __name__ == "__main__":
    sys.exit(main())
