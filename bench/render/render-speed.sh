#!/usr/bin/env bash
# Frames per second of tumbra-render over the 16 s demo track (400 frames),
# at 640x480 and 1920x1080, into PNG frames and into an H.264 video (when
# ffmpeg is installed). Each figure is the best of three runs, timed from the
# outside, start-up and the analysis included. The goal at 640x480 is 200
# frames a second (8 × real time).
#
#   render-speed.sh RENDERER [JOBS]     (JOBS: worker processes, default: all cores)
set -euo pipefail
renderer=${1:?usage: render-speed.sh RENDERER [JOBS]}
jobs=${2:-}
work=$(mktemp -d /tmp/tumbra-render-speed-XXXXXX)
trap 'rm -rf "$work"' EXIT
frames=400

run() {  # size output -> seconds of the best of three
  local size=$1 out=$2 best=""
  for _ in 1 2 3; do
    rm -rf "$work/out" "$work/out.mp4"
    local start end
    start=$(date +%s.%N)
    "$renderer" --demo --size "$size" -o "$work/$out" ${jobs:+-j "$jobs"} >/dev/null
    end=$(date +%s.%N)
    best=$(python3 -c "import sys; t=$end-$start; b='$best'; print(min(t, float(b)) if b else t)")
  done
  echo "$best"
}

printf '%-10s %-6s %10s %8s\n' size output seconds fps
for size in 640x480 1920x1080; do
  outputs="png"
  command -v ffmpeg >/dev/null && outputs="png mp4"
  for kind in $outputs; do
    if [ "$kind" = png ]; then out=out; else out=out.mp4; fi
    seconds=$(run "$size" "$out")
    python3 -c "print('%-10s %-6s %10.2f %8.0f' % ('$size', '$kind', $seconds, $frames / $seconds))"
  done
done
echo "cores: $(nproc), jobs: ${jobs:-all}, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
