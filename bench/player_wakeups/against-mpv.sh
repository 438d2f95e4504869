#!/usr/bin/env bash
# What tumbra-player costs the sound server, side by side with mpv in one
# run: both play the same WAV into a null sink of a PulseAudio of the
# script's own, one after the other, and for each it prints the player's
# wake-ups a second (voluntary and involuntary context switches of all its
# threads), its share of a core, and the share of a core the server spends
# meanwhile.
#
#   bench/player_wakeups/against-mpv.sh [-s SECONDS] [-p PLAYER]... [BUILD_FOLDER]
#
# It measures the player of BUILD_FOLDER (default "build", built first) and
# each PLAYER given with -p (another build's tumbra-player, printed above
# it). Each program plays SECONDS (default 10) after 2 s to settle, at two
# server latencies: the one the program asks for itself and 60 ms
# (PULSE_LATENCY_MSEC=60, which libpulse applies to every stream it makes,
# mpv's too). The player plays alone and with a visualiser registered
# (av_sync_probe, which reads the published block as a visualiser does).
# mpv plays with `--no-config --ao=pulse --no-video`. A first line gives the
# server's cost with nothing playing.
#
# Goal: the player's wake-ups and the server's share at most 1.0 x mpv's at
# the same latency. mpv comes from Debian's mpv package (apt-get install
# mpv); pulseaudio and ffmpeg from scripts/install-deps.
set -euo pipefail
usage() { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; }
seconds=10
others=()
while getopts "s:p:h" opt; do
  case $opt in
    s) seconds=$OPTARG;;
    p) others+=("$OPTARG");;
    h) usage; exit 0;;
    *) usage >&2; exit 2;;
  esac
done
shift $((OPTIND - 1))
case "$seconds" in ''|*[!0-9]*|0) echo "against-mpv.sh: SECONDS must be a whole number above 0: $seconds" >&2; exit 2;; esac
for tool in pulseaudio ffmpeg mpv; do
  command -v "$tool" >/dev/null || { echo "against-mpv.sh: $tool is needed (apt-get install $tool)" >&2; exit 2; }
done
for p in ${others[@]+"${others[@]}"}; do
  [ -x "$p" ] || { echo "against-mpv.sh: not a program: $p" >&2; exit 2; }
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
# shellcheck source=../lib/pulse_server.sh
. "$root/bench/lib/pulse_server.sh"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target tumbra-player av_sync_probe >/dev/null
probe="$build/bench/av_sync/av_sync_probe"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in ${pids[@]+"${pids[@]}"}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stop_pulse_server
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

start_pulse_server "$work/pulse" bench || exit 2
server=$pulse_server_pid
# Music-like: a chord that changes every half second, at -12 dB.
ffmpeg -v error -f lavfi -i "aevalsrc='0.25*sin(2*PI*(220+110*floor(2*t))*t)+0.25*sin(2*PI*330*t)':s=44100:d=$((seconds + 8))" \
  -ac 2 -c:a pcm_s16le "$work/music.wav"

# One line per thread: "tid switches nanoseconds-on-cpu".
snapshot() {
  local pid=$1 t vol invol ns
  for t in /proc/"$pid"/task/*; do
    vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
    invol=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
    ns=$(awk '{print $1}' "$t/schedstat" 2>/dev/null) || continue
    [ -n "$vol" ] && [ -n "$invol" ] && [ -n "$ns" ] && echo "${t##*/} $((vol + invol)) $ns"
  done
}

# "wake-ups/s cpu%" between two snapshots over NS nanoseconds.
rates() {
  awk -v ns="$3" 'FNR == NR { s[$1] = $2; c[$1] = $3; next }
    { if (!($1 in s)) { s[$1] = 0; c[$1] = 0 } w += $2 - s[$1]; u += $3 - c[$1] }
    END { printf "%.1f %.2f", w / (ns / 1e9), u * 100 / ns }' "$1" "$2"
}

# measure NAME LATENCY COMMAND...: one line of the table. LATENCY is
# "own" or a number of milliseconds.
measure() {
  local name=$1 latency=$2; shift 2
  local -a env=()
  [ "$latency" != own ] && env=(PULSE_LATENCY_MSEC="$latency")
  local pid="" probe_pid=""
  if [ "$name" != "nothing playing" ]; then
    env ${env[@]+"${env[@]}"} "$@" >"$work/out" 2>&1 &
    pid=$!
    pids+=("$pid")
    if [[ $name == *visualiser* ]]; then
      "$probe" $((seconds + 5)) >"$work/probe" 2>&1 &
      probe_pid=$!
      pids+=("$probe_pid")
    fi
  fi
  sleep 2
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    echo "against-mpv.sh: $* ended:" >&2; cat "$work/out" >&2; exit 2
  fi
  local t0 t1
  t0=$(date +%s%N)
  [ -n "$pid" ] && snapshot "$pid" >"$work/a"
  snapshot "$server" >"$work/sa"
  sleep "$seconds"
  t1=$(date +%s%N)
  [ -n "$pid" ] && snapshot "$pid" >"$work/b"
  snapshot "$server" >"$work/sb"
  local q
  for q in $probe_pid $pid; do kill "$q" 2>/dev/null || true; wait "$q" 2>/dev/null || true; done
  pids=()
  local own="- -"
  [ -n "$pid" ] && own=$(rates "$work/a" "$work/b" $((t1 - t0)))
  local srv
  srv=$(rates "$work/sa" "$work/sb" $((t1 - t0)))
  # shellcheck disable=SC2086
  set -- $own $srv
  printf "%-34s %-8s %10s %12s %12s\n" "$name" "$latency" "$1" "$2" "$4"
}

echo "$seconds s each after 2 s to settle; PulseAudio $(pulseaudio --version | sed 's/^pulseaudio //'), null sink 44100 Hz"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-34s %-8s %10s %12s %12s\n" program latency wake-ups/s "% of a core" "server %"
measure "nothing playing" own
label() {
  echo "$(git -C "$root" rev-parse --short=10 HEAD 2>/dev/null || echo this)$(git -C "$root" diff --quiet HEAD 2>/dev/null || echo +)"
}
for latency in own 60; do
  for p in ${others[@]+"${others[@]}"}; do
    measure "$p" "$latency" "$p" "$work/music.wav"
    measure "$p + visualiser" "$latency" "$p" "$work/music.wav"
  done
  measure "tumbra-player $(label)" "$latency" "$build/player/tumbra-player" "$work/music.wav"
  measure "tumbra-player $(label) + visualiser" "$latency" "$build/player/tumbra-player" "$work/music.wav"
  measure "mpv" "$latency" mpv --no-config --ao=pulse --no-video --no-terminal "$work/music.wav"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
