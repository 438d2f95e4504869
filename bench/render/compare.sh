#!/usr/bin/env bash
# Two builds of tumbra-render side by side, in one run: frames per second at
# 640x480 into PNG frames and into an H.264 video, over the demo track and
# over a 16 s Ogg Vorbis file made here with ffmpeg (the input whose decoding
# the two may differ in). Runs alternate between the builds; each figure is
# the best of five.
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

once() {  # renderer input output -> seconds
  rm -rf "$work/out" "$work/out.mp4"
  local start end
  start=$(date +%s.%N)
  if [ "$2" = demo ]; then "$1" --demo -o "$work/$3" ${jobs:+-j "$jobs"} >/dev/null
  else "$1" "$2" -o "$work/$3" ${jobs:+-j "$jobs"} >/dev/null; fi
  end=$(date +%s.%N)
  python3 -c "print($end - $start)"
}

printf '%-6s %-6s %12s %12s %8s\n' input output before_fps after_fps change
for input in demo "$work/music.ogg"; do
  for out in out out.mp4; do
    b="" a=""
    for _ in 1 2 3 4 5; do
      t=$(once "$before" "$input" "$out"); b=$(python3 -c "print(min($t, ${b:-1e9}))")
      t=$(once "$after" "$input" "$out"); a=$(python3 -c "print(min($t, ${a:-1e9}))")
    done
    name=$([ "$input" = demo ] && echo demo || echo ogg)
    kind=$([ "$out" = out ] && echo png || echo mp4)
    python3 -c "print('%-6s %-6s %12.0f %12.0f %+7.1f%%' % ('$name', '$kind', $frames/$b, $frames/$a, ($b/$a - 1) * 100))"
  done
done
echo "size: 640x480, cores: $(nproc), jobs: ${jobs:-all}, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
