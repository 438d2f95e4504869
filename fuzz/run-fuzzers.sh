#!/usr/bin/env bash
# Builds the fuzz targets with CMake under clang (-DTUMBRA_FUZZ=ON: libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz/ (or
# $TUMBRA_FUZZ_BUILD) and runs each for a bounded time from its corpus in
# fuzz/corpus/<target>/ (made by fuzz/make-corpus.py):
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
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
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

declare -A max_len=([peer_messages]=8192 [sample_reading]=20000 [picture]=65536)
for target in "${targets[@]}"; do
  [ -n "${max_len[$target]:-}" ] || { echo "run-fuzzers.sh: no target '$target' (${all[*]})" >&2; exit 2; }
  [ -d "$root/fuzz/corpus/$target" ] || { echo "run-fuzzers.sh: no corpus fuzz/corpus/$target (fuzz/make-corpus.py)" >&2; exit 2; }
done
# CMake builds the targets (fuzz/CMakeLists.txt) in a folder of their own,
# kept between runs so that a second run builds only what changed. Warnings
# stay warnings here: the gcc build is the one that holds them to -Werror.
build_dir="${TUMBRA_FUZZ_BUILD:-$root/build-fuzz}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tumbra-fuzz-XXXXXX")"

build() {
  local names=()
  for target in "$@"; do names+=("${target}_fuzz"); done
  echo "run-fuzzers.sh: building ${names[*]} in $build_dir"
  { CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBRA_FUZZ=ON -DTUMBRA_WERROR=OFF &&
    cmake --build "$build_dir" -j"${TUMBRA_FUZZ_JOBS:-4}" --target "${names[@]}"; } >"$work/build.log" 2>&1 \
    || { tail -n 30 "$work/build.log" >&2
         echo "run-fuzzers.sh: building ${names[*]} failed, see $work/build.log" >&2; return 1; }
}

# Runs one fuzzer; its verdict line on stdout, the status as the result.
fuzz() {
  local target=$1 started runs units
  mkdir -p "$work/$target.corpus"
  started=$(date +%s)
  if (cd "$work" && TMPDIR="$work" "$build_dir/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len="${max_len[$target]}" -rss_limit_mb=2048 \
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

build "${targets[@]}" || exit 1
status=0
if [ $smoke -eq 1 ]; then
  echo "run-fuzzers.sh: fuzzing ${targets[*]} for ${seconds}s each, at once"
  pids=()
  for target in "${targets[@]}"; do fuzz "$target" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for target in "${targets[@]}"; do
    echo "run-fuzzers.sh: fuzzing $target for ${seconds}s"
    fuzz "$target" || status=1
  done
fi
[ $status -eq 0 ] && rm -rf "$work"
exit $status
