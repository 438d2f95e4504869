#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its
# corpus in fuzz/corpus/<target>/ (made by fuzz/make-corpus.py):
#   peer_messages   the player's handling of notices and messages from a peer
#   sample_reading  the visualiser's reading of the player's sample block
#   picture         the picture decoder (datatypes) on any bytes
#
#   fuzz/run-fuzzers.sh [SECONDS_EACH] [TARGET...]           one after another (default 60, all)
#   fuzz/run-fuzzers.sh --smoke [SECONDS_EACH] [TARGET...]   all at once (default 30): the CI run
#
# Exits non-zero when a target does not build or a fuzzer finds a crash, a
# leak, undefined behaviour or a broken check; the input and the log are
# left in the work folder it names. New inputs the fuzzers find stay in the
# work folder too: the corpus in the repository is only read.
set -euo pipefail
case "${1:-}" in -h|--help)
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 0;;
esac
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
seconds="${1:-$([ $smoke -eq 1 ] && echo 30 || echo 60)}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "run-fuzzers.sh: SECONDS_EACH must be a whole number, not '$seconds'" >&2; exit 2; }
shift || true
all=(peer_messages sample_reading picture)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

root="$(cd "$(dirname "$0")/.." && pwd)"
command -v clang++ >/dev/null || { echo "run-fuzzers.sh: clang++ is needed (scripts/install-deps)" >&2; exit 1; }

# The platform's exec and its timer device: what the host-link targets run on.
exec_sources="$(echo "$root"/platform/exec/*.cpp) $root/platform/fault/fault.cpp $root/platform/libraries/devices.cpp
              $root/platform/timer/timer_device.cpp"
declare -A sources=(
  [peer_messages]="$root/fuzz/peer_messages_fuzz.cpp $root/player/plugin_host.cpp $root/player/playback.cpp
                   $root/player/status_line.cpp $root/player/player_options.cpp $root/player/sound_file.cpp
                   $root/player/controls.cpp $exec_sources"
  [sample_reading]="$root/fuzz/sample_reading_fuzz.cpp $root/loop/analysis.cpp $root/host/host_link.cpp
                    $root/state/scene_state.cpp $exec_sources"
  [picture]="$root/tests/fuzz_picture/fuzz_picture.cpp $(echo "$root"/platform/datatypes/*.cpp)
             $root/platform/graphics/bitmap.cpp"
)
declare -A libraries=([peer_messages]="-latomic -lpthread -lsndfile" [sample_reading]="-latomic -lpthread" [picture]="")
declare -A max_len=([peer_messages]=8192 [sample_reading]=20000 [picture]=65536)
for target in "${targets[@]}"; do
  [ -n "${sources[$target]:-}" ] || { echo "run-fuzzers.sh: no target '$target' (${all[*]})" >&2; exit 2; }
  [ -d "$root/fuzz/corpus/$target" ] || { echo "run-fuzzers.sh: no corpus fuzz/corpus/$target (fuzz/make-corpus.py)" >&2; exit 2; }
done
if [[ " ${targets[*]} " == *" picture "* ]]; then
  libraries[picture]="$(pkg-config --cflags --libs libpng libjpeg)" \
    || { echo "run-fuzzers.sh: the picture target needs libpng and libjpeg (scripts/install-deps)" >&2; exit 1; }
fi
# The version the programs print, as CMake defines it.
version="$(sed -n 's/^project(Tumbra VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
work="$(mktemp -d "${TMPDIR:-/tmp}/tumbra-fuzz-XXXXXX")"

build() {
  local target=$1
  # shellcheck disable=SC2086
  clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -DTUMBRA_VERSION="\"$version\"" -I"$root" ${sources[$target]} ${libraries[$target]} \
    -o "$work/$target" >"$work/$target.build.log" 2>&1 \
    || { echo "run-fuzzers.sh: building $target failed, see $work/$target.build.log" >&2; return 1; }
}

# Runs one fuzzer; its verdict line on stdout, the status as the result.
fuzz() {
  local target=$1 started runs units
  mkdir -p "$work/$target.corpus"
  started=$(date +%s)
  if (cd "$work" && TMPDIR="$work" "$work/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -rss_limit_mb=2048 \
        -timeout=20 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/$target.corpus" "$root/fuzz/corpus/$target" >"$work/$target.log" 2>&1); then
    runs=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$work/$target.log" | grep -Eo '[0-9]+$' || echo "?")
    units=$(find "$work/$target.corpus" -type f | wc -l)
    echo "run-fuzzers.sh: $target: nothing found in $(( $(date +%s) - started ))s, $runs runs, $units new inputs"
  else
    tail -n 40 "$work/$target.log"
    echo "run-fuzzers.sh: $target found a fault; the input and the log are in $work" >&2
    return 1
  fi
}

status=0
if [ $smoke -eq 1 ]; then
  echo "run-fuzzers.sh: building ${targets[*]}"
  pids=()
  for target in "${targets[@]}"; do build "$target" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  [ $status -eq 0 ] || exit 1
  echo "run-fuzzers.sh: fuzzing ${targets[*]} for ${seconds}s each, at once"
  pids=()
  for target in "${targets[@]}"; do fuzz "$target" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for target in "${targets[@]}"; do
    build "$target" || exit 1
    echo "run-fuzzers.sh: fuzzing $target for ${seconds}s"
    fuzz "$target" || status=1
  done
fi
[ $status -eq 0 ] && rm -rf "$work"
exit $status
