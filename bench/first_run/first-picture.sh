#!/usr/bin/env bash
# The newcomer's first run: from a fresh clone of the committed checkout, with
# the packages already there, how long `scripts/demo` takes to put the
# visualiser's first picture on the screen. Builds in a temporary folder, runs
# the demo on an Xvfb of its own, and prints the build's time and the time to
# the visualiser's window showing a frame that is not the clear colour.
#
#   bench/first_run/first-picture.sh [REPOSITORY]     (default: this checkout)
# Goal: under 60 s on the development machine.
set -euo pipefail
repo=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
case "${1:-}" in -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
for tool in Xvfb ffmpeg git; do
  command -v "$tool" >/dev/null || { echo "first-picture: needs $tool (scripts/install-deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=""
cleanup() {
  pkill -P $$ 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

git clone -q "$repo" "$work/tumbra"
display=$((100 + RANDOM % 400))
Xvfb ":$display" -screen 0 800x600x24 -br -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display" XDG_RUNTIME_DIR="$work/run"
mkdir -m 0700 "$work/run"
unset SDL_VIDEODRIVER

start=$(date +%s.%N)
# Without a sound device the demo player plays on its silent clock.
(cd "$work/tumbra" && BUILD="$work/build" scripts/demo >"$work/demo.log" 2>&1) &
built=""
while :; do
  now=$(date +%s.%N)
  if [ -z "$built" ] && [ -x "$work/build/tumbra" ] && pgrep -f "$work/build/player/tumbra-player" >/dev/null; then
    built=$now
  fi
  # The screen is black (-br) until the visualiser's window shows a frame.
  lit=$(ffmpeg -loglevel quiet -f x11grab -video_size 800x600 -i ":$display" -frames:v 1 -pix_fmt gray -f rawvideo - |
        tr -d '\000' | wc -c)
  [ "$lit" -gt 1000 ] && break
  if awk -v n="$now" -v s="$start" 'BEGIN { exit !(n - s > 600) }'; then
    echo "first-picture: no picture after 600 s; the demo said:" >&2
    cat "$work/demo.log" >&2
    exit 1
  fi
  sleep 0.2
done
awk -v s="$start" -v b="${built:-$now}" -v e="$now" \
  'BEGIN { printf "first-picture: build %.1f s, first picture %.1f s after the start (goal < 60 s)\n", b - s, e - s }'
