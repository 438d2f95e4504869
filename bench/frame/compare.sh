#!/usr/bin/env bash
# Runs the frame benchmark through the GL library and its bare EGL twin,
# alternating the two a few rounds so that both see the same machine, and
# prints the least CPU time per frame of each (the least is the run with the
# least interference from anything else) and their ratio.
#   bench/frame/compare.sh [BUILD_DIR] [ROUNDS]   (defaults: build, 3)
set -euo pipefail
case "${1:-}" in -h|--help)
  echo "usage: bench/frame/compare.sh [BUILD_DIR] [ROUNDS]"
  echo "Builds nothing: run 'cmake --build BUILD_DIR --target benchmarks' first."
  exit 0;;
esac
build="${1:-build}"
rounds="${2:-3}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: ROUNDS must be a positive whole number, not '$rounds'" >&2; exit 2; }
for program in bench_frame bench_frame_bare; do
  [ -x "$build/bench/frame/$program" ] || { echo "compare.sh: $build/bench/frame/$program is missing (build the benchmarks target)" >&2; exit 1; }
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for round in $(seq "$rounds"); do
  for program in bench_frame bench_frame_bare; do
    "$build/bench/frame/$program" --benchmark_repetitions=3 --benchmark_min_time=0.5 \
      --benchmark_format=csv >"$out/$program.$round.csv" 2>/dev/null
  done
done
python3 - "$out" <<'PY'
import csv, glob, sys
def least(program):
    best = {}
    for path in glob.glob(f"{sys.argv[1]}/{program}.*.csv"):
        with open(path) as f:
            lines = [l for l in f if l.startswith('"') or l.startswith('name')]
        for r in csv.DictReader(lines):
            parts = r["name"].split("/")
            if len(parts) < 3 or r["name"].endswith(("_mean", "_median", "_stddev", "_cv")):
                continue
            size = parts[1] + "x" + parts[2]
            best[size] = min(best.get(size, float("inf")), float(r["cpu_time"]))
    return best
ours, bare = least("bench_frame"), least("bench_frame_bare")
print(f"{'frame':>10} {'GL library ms':>14} {'bare EGL ms':>12} {'ratio':>6}")
for size in ours:
    print(f"{size:>10} {ours[size]:14.2f} {bare[size]:12.2f} {ours[size] / bare[size]:6.2f}")
PY
