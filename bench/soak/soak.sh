#!/usr/bin/env bash
# Soak: the player's demo (no sound) and the visualiser on an Xvfb of their
# own for a given time, with Tab and b every few seconds and keys, drags and
# the wheel between them; samples memory and descriptors of both, times the
# ticks, and reports start, one minute and end against the goals.
#
#   bench/soak/soak.sh [BUILD_FOLDER] [--minutes N | --seconds N]
#                      [--sample-every S] [--switch-every S] [--report FILE]
#
# Default: the folder "build", 10 minutes; at least 3. Builds what it runs
# first. Exits 1 when a goal is missed (see soak.py for the goals).
set -euo pipefail
case "${1:-}" in -h|--help)
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 0;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build="$1"; shift; fi
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "soak.sh: $tool is needed (scripts/install-deps)" >&2; exit 1; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target tumbra-testbuild tumbra-player >/dev/null
exec python3 "$here/soak.py" "$build" "$@"
