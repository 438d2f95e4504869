#!/usr/bin/env bash
# Hostile connections against a real tumbra-player: rejected first notices
# that carry descriptors, silent connections held until the player drops
# them, and connect-and-close, 10,000 in all by default (hostile.py). Prints
# the player's descriptor count, resident memory and CPU time before and
# after (after a warm-up round of 1500), and its CPU use over two
# idle seconds afterwards, which is its own publishing of sample blocks.
# Goal: descriptors and memory flat, idle CPU as without the connections,
# and an honest greeting answered afterwards.
#
#   bench/hostile/hostile.sh [PLAYER] [COUNT]    (default build/player/tumbra-player, 10000)
#
# Exits 1 when the descriptors grew, memory grew by more than 1 MB, the idle
# player used more than 10 % of a CPU, or the honest greeting went unanswered.
set -euo pipefail
case "${1:-}" in -h|--help)
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 0;;
esac
root="$(cd "$(dirname "$0")/../.." && pwd)"
player="${1:-$root/build/player/tumbra-player}"
count="${2:-10000}"
[ -x "$player" ] || { echo "hostile.sh: no player at $player (build it first)" >&2; exit 2; }
[[ "$count" =~ ^[0-9]+$ ]] || { echo "hostile.sh: COUNT must be a whole number, not '$count'" >&2; exit 2; }

runtime="$(mktemp -d "${TMPDIR:-/tmp}/tumbra-hostile-XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
chmod 700 "$runtime"
XDG_RUNTIME_DIR="$runtime" SDL_AUDIODRIVER=dummy "$player" --no-audio >"$runtime/player.out" 2>"$runtime/player.err" &
pid=$!
socket="$runtime/tumbra/AmigaAMP plugin port"
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "hostile.sh: the player did not open its port" >&2; cat "$runtime/player.err" >&2; exit 1; }
# A first round of 1500 (one batch of each kind) brings the allocator to its
# working size, so that "before" and "after" compare like with like.
python3 "$root/bench/hostile/hostile.py" "$socket" 1500 >/dev/null \
  || { echo "hostile.sh: the warm-up round failed" >&2; exit 1; }
sleep 1

ticks=$(getconf CLK_TCK)
fds()  { ls "/proc/$pid/fd" | wc -l; }
rss()  { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
cpu()  { awk '{print $14 + $15}' "/proc/$pid/stat"; }   # user + system, in clock ticks
show() { printf '%-7s descriptors %5d   RSS %7d kB   CPU %7.2f s\n' "$1" "$2" "$3" "$(awk -v t="$4" -v hz="$ticks" 'BEGIN {print t / hz}')"; }

fd0=$(fds); rss0=$(rss); cpu0=$(cpu)
show before "$fd0" "$rss0" "$cpu0"
status=0
python3 "$root/bench/hostile/hostile.py" "$socket" "$count" || status=1
sleep 1
fd1=$(fds); rss1=$(rss); cpu1=$(cpu)
show after "$fd1" "$rss1" "$cpu1"
sleep 2
cpu2=$(cpu)
idle=$(awk -v a="$cpu1" -v b="$cpu2" -v hz="$ticks" 'BEGIN {print 100 * (b - a) / hz / 2}')
printf 'idle    CPU %.1f %% over 2 s\n' "$idle"
kill -0 "$pid" 2>/dev/null || { echo "hostile.sh: the player ended" >&2; exit 1; }

[ "$fd1" -le "$fd0" ] || { echo "hostile.sh: the player kept $((fd1 - fd0)) descriptors" >&2; status=1; }
[ $((rss1 - rss0)) -le 1024 ] || { echo "hostile.sh: the player grew by $((rss1 - rss0)) kB" >&2; status=1; }
awk -v i="$idle" 'BEGIN {exit !(i <= 10)}' || { echo "hostile.sh: the idle player spins" >&2; status=1; }
[ $status -eq 0 ] && echo "hostile.sh: flat"
exit $status
