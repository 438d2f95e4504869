#!/usr/bin/env bash
# Runs the frame benchmark through the GL library and its bare EGL twin,
# and prints the median CPU time per frame of each and their ratio.
#   bench/frame/compare.sh [BUILD_DIR]   (default: build)
set -euo pipefail
case "${1:-}" in -h|--help)
  echo "usage: bench/frame/compare.sh [BUILD_DIR]"
  echo "Builds nothing: run 'cmake --build BUILD_DIR --target benchmarks' first."
  exit 0;;
esac
build="${1:-build}"
for program in bench_frame bench_frame_bare; do
  [ -x "$build/bench/frame/$program" ] || { echo "compare.sh: $build/bench/frame/$program is missing (build the benchmarks target)" >&2; exit 1; }
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for program in bench_frame bench_frame_bare; do
  "$build/bench/frame/$program" --benchmark_repetitions=5 --benchmark_min_time=1 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv >"$out/$program.csv" 2>/dev/null
done
python3 - "$out/bench_frame.csv" "$out/bench_frame_bare.csv" <<'PY'
import csv, sys
def medians(path):
    rows = {}
    with open(path) as f:
        lines = [l for l in f if l.startswith('"') or l.startswith('name')]
    for r in csv.DictReader(lines):
        if r["name"].endswith("_median"):
            size = r["name"].split("/")[1] + "x" + r["name"].split("/")[2]
            rows[size] = float(r["cpu_time"])
    return rows
ours, bare = medians(sys.argv[1]), medians(sys.argv[2])
print(f"{'frame':>10} {'GL library ms':>14} {'bare EGL ms':>12} {'ratio':>6}")
for size in ours:
    print(f"{size:>10} {ours[size]:14.2f} {bare[size]:12.2f} {ours[size] / bare[size]:6.2f}")
PY
