#!/usr/bin/env bash
# What tumbra-player costs while it plays: wake-ups a second (voluntary and
# involuntary context switches of all its threads) and the share of one core
# it uses, read from /proc while it plays its demo track.
#
#   bench/player_wakeups/measure.sh [-s SECONDS] [-b COMMIT] [BUILD_FOLDER]
#
# It measures the player of BUILD_FOLDER (default "build", built first) and,
# with -b, the player of COMMIT too, built from a copy of that commit in a
# temporary folder, so that both are printed side by side in one run. Each
# player runs SECONDS (default 10) after a second to settle, in four cases:
#   no audio             --no-audio: the demo track, the clock paces playback
#   no audio, WAV file   --no-audio --loop on a WAV file (made with ffmpeg):
#                        no synthesis, so nearly all that is left is pacing
#   no audio, plug-in    the demo with a plug-in registered (av_sync_probe,
#                        which reads the sample slot as a visualiser does)
#   SDL dummy device     the demo through SDL's "dummy" audio driver (it
#                        paces like a sound card and plays nowhere)
# Goal for "no audio": at most 60 wake-ups a second and 1 % of a core.
# After the totals come each thread's wake-ups a second and, in brackets,
# its % of a core.
#
# Wake-ups are counted per thread from /proc/PID/task/*/status, CPU from
# /proc/PID/task/*/schedstat (nanoseconds on a core), with /proc/PID/stat's
# clock ticks when schedstat is missing. Every run has a private runtime
# folder, so the player's port meets no other player on the machine.
set -euo pipefail
usage() { sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; }
seconds=10
before=""
while getopts "s:b:h" opt; do
  case $opt in
    s) seconds=$OPTARG;;
    b) before=$OPTARG;;
    h) usage; exit 0;;
    *) usage >&2; exit 2;;
  esac
done
shift $((OPTIND - 1))
case "$seconds" in ''|*[!0-9]*|0) echo "measure.sh: SECONDS must be a whole number above 0: $seconds" >&2; exit 2;; esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
jobs="${JOBS:-4}"

work=$(mktemp -d)
player_pid=""
probe_pid=""
cleanup() {
  for pid in $probe_pid $player_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target tumbra-player av_sync_probe >/dev/null
probe="$build/bench/av_sync/av_sync_probe"
labels=()
players=()
if [ -n "$before" ]; then
  commit=$(git -C "$root" rev-parse --verify "$before^{commit}") || {
    echo "measure.sh: no such commit: $before" >&2; exit 2; }
  echo "building the player of ${commit:0:10} in $work/before ..." >&2
  mkdir "$work/before"
  git -C "$root" archive "$commit" | tar -x -C "$work/before"
  cmake -S "$work/before" -B "$work/before/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$work/before/build" -j "$jobs" --target tumbra-player >/dev/null
  labels+=("${commit:0:10}")
  players+=("$work/before/build/player/tumbra-player")
fi
labels+=("$(git -C "$root" rev-parse --short=10 HEAD 2>/dev/null || echo this)$(git -C "$root" diff --quiet HEAD 2>/dev/null || echo +)")
players+=("$build/player/tumbra-player")

# One line per thread: "tid switches nanoseconds-on-cpu".
snapshot() {
  local pid=$1 t tid vol invol ns
  for t in /proc/"$pid"/task/*; do
    tid=${t##*/}
    vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
    invol=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
    if [ -r "$t/schedstat" ] && ns=$(awk '{print $1}' "$t/schedstat" 2>/dev/null) && [ -n "$ns" ]; then :
    else
      # utime + stime in clock ticks.
      ns=$(awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); print ($12 + $13) * 1e9 / hz}' "$t/stat" 2>/dev/null) || continue
    fi
    [ -n "$vol" ] && [ -n "$invol" ] && echo "$tid $((vol + invol)) $ns"
  done
}

# measure LABEL PLAYER CASE: prints one result line.
measure() {
  local label=$1 player=$2 kind=$3 runtime="$work/run.$RANDOM"
  mkdir -m 700 "$runtime"
  local -a env=(XDG_RUNTIME_DIR="$runtime" SDL_AUDIODRIVER=dummy)
  local -a args=(--demo --no-audio)
  [ "$kind" = device ] && args=(--demo)
  [ "$kind" = file ] && args=(--no-audio --loop "$work/tone.wav")
  env "${env[@]}" "$player" "${args[@]}" 2>"$runtime/player.err" &
  player_pid=$!
  if [ "$kind" = plugin ]; then
    env XDG_RUNTIME_DIR="$runtime" "$probe" $((seconds + 5)) >"$runtime/probe.out" 2>&1 &
    probe_pid=$!
    for _ in $(seq 100); do grep -q registered "$runtime/probe.out" 2>/dev/null && break; sleep 0.05; done
    grep -q registered "$runtime/probe.out" || { echo "measure.sh: the probe did not register:" >&2; cat "$runtime/probe.out" "$runtime/player.err" >&2; exit 2; }
  fi
  sleep 1
  kill -0 "$player_pid" 2>/dev/null || { echo "measure.sh: $player ${args[*]} ended:" >&2; cat "$runtime/player.err" >&2; exit 2; }
  local t0 t1
  t0=$(date +%s%N); snapshot "$player_pid" >"$runtime/a"
  sleep "$seconds"
  t1=$(date +%s%N); snapshot "$player_pid" >"$runtime/b"
  for pid in $probe_pid $player_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  probe_pid=""; player_pid=""
  awk -v label="$label" -v kind="$kind" -v ns=$((t1 - t0)) '
    FNR == NR { s[$1] = $2; c[$1] = $3; next }
    {
      w = ($2 - s[$1]) / (ns / 1e9); u = ($3 - c[$1]) * 100 / ns; wake += w; cpu += u
      if (w >= 0.5 || u >= 0.01) each = each sprintf(" %.0f(%.2f)", w, u)
    }
    END {
      name = kind == "clock" ? "no audio" : kind == "file" ? "no audio, WAV file" \
           : kind == "plugin" ? "no audio, plug-in" : "SDL dummy device"
      printf "%-19s %-12s %10.1f %12.2f  %s\n", name, label, wake, cpu, each
    }' "$runtime/a" "$runtime/b"
  rm -rf "$runtime"
}

command -v ffmpeg >/dev/null || { echo "measure.sh: ffmpeg is needed (scripts/install-deps)" >&2; exit 2; }
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=30" -ac 2 -c:a pcm_s16le "$work/tone.wav"

echo "$seconds s each after 1 s to settle; goal for \"no audio\": <= 60 wake-ups/s, <= 1 % of a core"
printf "%-19s %-12s %10s %12s  %s\n" case player wake-ups/s "% of a core" "each thread: wake-ups/s (% of a core)"
for kind in clock file plugin device; do
  for i in "${!players[@]}"; do measure "${labels[$i]}" "${players[$i]}" "$kind"; done
done
