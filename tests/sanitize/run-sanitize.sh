#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehavior-
# Sanitizer in a folder of its own, run under ctest. Any finding in our code
# fails its test: the sanitizers end the process with a non-zero status and
# the report on stderr. Leaks are suppressed only where lsan.supp shows them
# to be Mesa's, LLVM's or SDL's; other reports only where asan.supp shows
# them to be a library's use the checks misread.
#
#   tests/sanitize/run-sanitize.sh [BUILD_FOLDER]     (default: build-sanitize)
#   JOBS=N   parallel jobs for building and testing (default: all cores)
#   CTEST_ARGS="-R Name"   extra ctest arguments
set -euo pipefail

case "${1:-}" in
-h|--help)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-sanitize}")   # absolute: LD_PRELOAD is read in every test's folder
jobs=${JOBS:-$(nproc)}

started=$(date +%s)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBRA_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
cc -shared -fPIC -O1 -o "$build/keep-modules.so" "$here/keep_modules.c"
echo "run-sanitize: building took $(( $(date +%s) - started )) s"

# halt_on_error: the first report ends the process. detect_leaks: at exit of
# every process that ends through exit(); the programs themselves end
# through _exit, which skips it, so the fault matrix's exit probe runs it.
# keep-modules.so (preloaded, hence verify_asan_link_order=0) keeps Mesa's
# driver loaded to the end, so that what it keeps for the life of the
# process is still reachable when the leak check runs.
export LD_PRELOAD="$build/keep-modules.so${LD_PRELOAD:+:$LD_PRELOAD}"
export ASAN_OPTIONS="suppressions=$here/asan.supp:detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

start=$(date +%s)
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 ${CTEST_ARGS:-}) || status=$?
echo "run-sanitize: ctest took $(( $(date +%s) - start )) s"
exit $status
