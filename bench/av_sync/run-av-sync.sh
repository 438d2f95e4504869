#!/usr/bin/env bash
# The picture against the sound that leaves a real sound server: how much
# later (or earlier) tumbra-player publishes a click than the click leaves
# PulseAudio, with the player's latency correction on (its own stream,
# timed by the server) and off (through SDL, timed by SDL's buffering).
#
#   bench/av_sync/run-av-sync.sh [BUILD_FOLDER] [SECONDS]
#
# Default: the folder "build", 30 s of clicks per run. Builds what it runs
# first. It starts a PulseAudio of its own (a null sink at 44100 Hz, in a
# private runtime folder that it removes at the end), makes a click track
# (a 5 ms burst every second, half a second in), and for each run starts
# av_sync_monitor on the sink's monitor, the player on the click track and
# av_sync_probe registered with the player. It runs two server latencies:
# what the player asks for (200 ms with its own stream; a 512-frame buffer
# through SDL) and 60 ms (PULSE_LATENCY_MSEC for the player).
#
# Offset = when the player says the click is heard (the published block's
# start plus the click's place in it) - when it left the server's sink. It
# prints the mean, the 95th percentile and the worst of |offset|. Goal, with
# the correction on: |mean| <= 5 ms, p95 <= 10 ms. Exits 1 when the goal is
# missed with the correction on, 2 when something could not run. The
# player's cost to the server beside mpv's is bench/player_wakeups/against-mpv.sh.
set -euo pipefail
case "${1:-}" in -h|--help)
  sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
  exit 0;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build"
if [ $# -gt 0 ]; then build="$1"; shift; fi
seconds="${1:-30}"
case "$seconds" in ''|*[!0-9]*) echo "run-av-sync.sh: SECONDS must be a whole number: $seconds" >&2; exit 2;; esac
[ "$seconds" -ge 5 ] || { echo "run-av-sync.sh: at least 5 seconds" >&2; exit 2; }
for tool in pulseaudio ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "run-av-sync.sh: $tool is needed (scripts/install-deps)" >&2; exit 2; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target tumbra-player av_sync_monitor av_sync_probe >/dev/null
player="$build/player/tumbra-player"
monitor="$build/bench/av_sync/av_sync_monitor"
probe="$build/bench/av_sync/av_sync_probe"

# shellcheck source=../lib/pulse_server.sh
. "$root/bench/lib/pulse_server.sh"
work=$(mktemp -d)
cleanup() {
  stop_pulse_server
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# Everything the server and its clients find goes through this folder: no
# desktop server, cookie or client.conf of the user's is touched.
start_pulse_server "$work" av_sync || exit 2
export SDL_AUDIODRIVER=pulseaudio

ffmpeg -v error -y -f lavfi -i "aevalsrc='0.6*lt(mod(t+0.5\,1)\,0.005)':s=44100:d=$seconds.5" \
  -ac 2 -c:a pcm_s16le "$work/clicks.wav"

# One run: LABEL, then the player's options; leaves LABEL.monitor/.probe.
run() {
  local label=$1; shift
  "$monitor" av_sync.monitor $((seconds + 4)) > "$work/$label.monitor" 2> "$work/$label.monitor.err" &
  local monitor_pid=$!
  # The monitor is recording before the first click plays.
  for _ in $(seq 100); do grep -q '^recording' "$work/$label.monitor" 2>/dev/null && break; sleep 0.02; done
  env "$@" "$work/clicks.wav" > "$work/$label.player" 2>&1 &
  local player_pid=$!
  local probe_status=0
  "$probe" $((seconds + 2)) > "$work/$label.probe" 2> "$work/$label.probe.err" || probe_status=$?
  local player_status=0 monitor_status=0
  wait "$player_pid" || player_status=$?
  wait "$monitor_pid" || monitor_status=$?
  if [ "$probe_status" -ne 0 ] || [ "$player_status" -ne 0 ] || [ "$monitor_status" -ne 0 ]; then
    echo "run-av-sync.sh: run '$label' failed (probe $probe_status, player $player_status, monitor $monitor_status):" >&2
    cat "$work/$label.probe.err" "$work/$label.player" "$work/$label.monitor.err" >&2
    exit 2
  fi
}

run sdl-on "$player"
run sdl-off "$player" --no-latency-correction
run desk-on PULSE_LATENCY_MSEC=60 "$player"
run desk-off PULSE_LATENCY_MSEC=60 "$player" --no-latency-correction

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tumbra-player against PulseAudio $(pulseaudio --version | sed 's/^pulseaudio //'), null sink, $seconds clicks a run"
python3 "$here/offsets.py" "$work" \
  "sdl-on=server latency as the player asks, correction on" \
  "sdl-off=server latency as the player asks, correction off (SDL)" \
  "desk-on=server latency 60 ms, correction on" \
  "desk-off=server latency 60 ms, correction off (SDL)"
