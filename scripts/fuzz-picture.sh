#!/usr/bin/env bash
# Builds the picture decoder's fuzz target with clang and runs it for a
# bounded time from its corpus in fuzz/corpus/picture/.
#   scripts/fuzz-picture.sh [SECONDS]     (default 60)
# Exits non-zero when the fuzzer finds a crash, a leak or undefined
# behaviour; the input that caused it is left in the work folder it names.
# The same as `fuzz/run-fuzzers.sh SECONDS picture`.
set -euo pipefail
case "${1:-}" in -h|--help)
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  exit 0;;
esac
seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz-picture.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2; }
exec "$(cd "$(dirname "$0")/.." && pwd)/fuzz/run-fuzzers.sh" "$seconds" picture
