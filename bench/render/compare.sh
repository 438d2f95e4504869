#!/usr/bin/env bash
# Two builds of tumbra-render side by side, in one run: frames per second at
# 640x480 into PNG frames and into an H.264 video, over the demo track and
# over a 16 s Ogg Vorbis file made here with ffmpeg (the input whose decoding
# the two may differ in). Runs alternate between the builds; each figure is
# the best of five. Besides frames per second it gives the CPU time of the
# whole render (renderer, workers, ffmpeg), which a busy machine disturbs
# far less than the wall clock.
#
#   compare.sh BEFORE_RENDERER AFTER_RENDERER [JOBS]
set -euo pipefail
before=${1:?usage: compare.sh BEFORE AFTER [JOBS]}
after=${2:?usage: compare.sh BEFORE AFTER [JOBS]}
jobs=${3:-}
command -v ffmpeg >/dev/null || { echo "compare.sh: needs ffmpeg" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tumbra-render-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=220:duration=16" -f lavfi -i "anoisesrc=d=16:a=0.2" \
  -filter_complex "[0][1]amerge=inputs=2" -ar 44100 -c:a libvorbis "$work/music.ogg"
frames=400

once() {  # renderer input output -> "wall_seconds cpu_seconds" (CPU of the renderer, its workers and ffmpeg)
  rm -rf "$work/out" "$work/out.mp4"
  local args=("$2")
  [ "$2" = demo ] && args=(--demo)
  python3 - "$1" "${args[@]}" -o "$work/$3" ${jobs:+-j "$jobs"} <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
print(wall, use.ru_utime + use.ru_stime)
PY
}

printf '%-6s %-6s %11s %11s %8s %11s %11s %8s\n' input output before_fps after_fps change before_cpu after_cpu change
for input in demo "$work/music.ogg"; do
  for out in out out.mp4; do
    b="" a="" bc="" ac=""
    for _ in 1 2 3 4 5; do
      read -r t c < <(once "$before" "$input" "$out")
      b=$(python3 -c "print(min($t, ${b:-1e9}))"); bc=$(python3 -c "print(min($c, ${bc:-1e9}))")
      read -r t c < <(once "$after" "$input" "$out")
      a=$(python3 -c "print(min($t, ${a:-1e9}))"); ac=$(python3 -c "print(min($c, ${ac:-1e9}))")
    done
    name=$([ "$input" = demo ] && echo demo || echo ogg)
    kind=$([ "$out" = out ] && echo png || echo mp4)
    python3 -c "print('%-6s %-6s %11.0f %11.0f %+7.1f%% %10.2fs %10.2fs %+7.1f%%' % ('$name', '$kind', $frames/$b, $frames/$a, ($b/$a - 1) * 100, $bc, $ac, ($ac/$bc - 1) * 100))"
  done
done
echo "size: 640x480, cores: $(nproc), jobs: ${jobs:-all}, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
