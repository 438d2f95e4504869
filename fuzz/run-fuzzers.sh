#!/usr/bin/env bash
# Builds the two fuzz targets of the peer boundary with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a bounded
# time from seeds made on the spot:
#   peer_messages   the player's handling of notices and messages from a peer
#   sample_reading  the visualiser's reading of the player's sample block
#
#   fuzz/run-fuzzers.sh [SECONDS_EACH] [TARGET...]    (default 60, both)
#
# Exits non-zero when a fuzzer finds a crash, a leak, undefined behaviour or
# a broken check; the input and the log are left in the work folder it names.
set -euo pipefail
case "${1:-}" in -h|--help)
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 0;;
esac
seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "run-fuzzers.sh: SECONDS_EACH must be a whole number, not '$seconds'" >&2; exit 2; }
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(peer_messages sample_reading)

root="$(cd "$(dirname "$0")/.." && pwd)"
command -v clang++ >/dev/null || { echo "run-fuzzers.sh: clang++ is needed (scripts/install-deps)" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/tumbra-fuzz-peers-XXXXXX")"

# The platform's exec and its timer device: what both targets run on.
exec_sources=("$root"/platform/exec/*.cpp "$root/platform/fault/fault.cpp" "$root/platform/libraries/devices.cpp"
              "$root/platform/timer/timer_device.cpp")
declare -A sources=(
  [peer_messages]="$root/fuzz/peer_messages_fuzz.cpp $root/player/plugin_host.cpp $root/player/playback.cpp
                   $root/player/status_line.cpp $root/player/player_options.cpp"
  [sample_reading]="$root/fuzz/sample_reading_fuzz.cpp $root/loop/analysis.cpp $root/host/host_link.cpp
                    $root/startup/scene_state.cpp"
)

make_seeds() {
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
target, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
def put(name, data):
    open(os.path.join(folder, name), "wb").write(data)
if target == "peer_messages":
    base = 0x10000000
    def message(task, slots=True, length=56):
        m = bytearray(56)
        m[8] = 5
        struct.pack_into(">IH", m, 14, 3, length)
        if slots:
            struct.pack_into(">IIII", m, 20, 1 << 28, task, base + 128, base + 132)
            struct.pack_into(">III", m, 40, 1 << 27, base + 256, 0)
            struct.pack_into(">I", m, 52, base + 136)
        return bytes(m)
    def notices(*items):
        return b"".join(bytes([sel]) + struct.pack(">III", a, b, c) for sel, a, b, c in items)
    def arena(*messages):
        a = bytearray(512)
        for offset, m in messages:
            a[offset:offset + len(m)] = m
        return bytes(a)
    put("register", arena((0, message(7))) + notices((0, 0, 7, 0)))
    put("unregister", arena((0, message(0, False))) + notices((0, 0, 7, 0)))
    put("bad-length", arena((0, message(7, length=20))) + notices((0, 0, 7, 0)))
    put("sent-twice", arena((0, message(7))) + notices((0, 0, 7, 0), (0, 0, 7, 0)))
    put("two-messages", arena((0, message(7)), (64, message(9))) + notices((0, 0, 7, 0), (0, 64, 9, 0)))
    put("raw-notice", arena((0, message(7))) + notices((0, 0, 7, 0), (0xC3, base, 1, 0)))
else:
    silent = bytes(2048)
    loud = struct.pack(">h", 32767) * 1024
    lowest = struct.pack(">h", -32768) * 1024
    ramp = b"".join(struct.pack(">h", (i * 97) % 65536 - 32768) for i in range(1024))
    for name, sel, offset, block in (("silent", 1, 0, silent), ("loud", 1, 0, loud), ("lowest", 1, 64, lowest),
                                     ("ramp-late", 1, 16384 - 2048, ramp), ("past-the-end", 1, 16384 - 2047, loud),
                                     ("own-arena", 2, 0, loud), ("null", 3, 0, loud), ("raw", 0, 0x40000000, loud)):
        put(name, bytes([sel]) + struct.pack(">I", offset) + bytes(offset if sel == 1 else 0)[:16384] + block)
PY
}

status=0
for target in "${targets[@]}"; do
  [ -n "${sources[$target]:-}" ] || { echo "run-fuzzers.sh: no target '$target' (peer_messages, sample_reading)" >&2; exit 2; }
  fuzzer="$work/$target"
  # shellcheck disable=SC2086
  clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root" ${sources[$target]} "${exec_sources[@]}" -latomic -lpthread \
    -o "$fuzzer" >"$work/$target.build.log" 2>&1 \
    || { echo "run-fuzzers.sh: building $target failed, see $work/$target.build.log" >&2; exit 1; }
  make_seeds "$target" "$work/$target.seeds"
  mkdir -p "$work/$target.corpus"
  echo "run-fuzzers.sh: fuzzing $target for ${seconds}s"
  started=$(date +%s)
  if (cd "$work" && "$fuzzer" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=20 \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/$target.corpus" "$work/$target.seeds" >"$work/$target.log" 2>&1); then
    runs=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$work/$target.log" | grep -Eo '[0-9]+$' || echo "?")
    units=$(ls "$work/$target.corpus" | wc -l)
    echo "run-fuzzers.sh: $target: nothing found in $(( $(date +%s) - started ))s, $runs runs, corpus of $units inputs"
  else
    tail -n 40 "$work/$target.log"
    echo "run-fuzzers.sh: $target found a fault; the input and the log are in $work" >&2
    status=1
  fi
done
[ $status -eq 0 ] && rm -rf "$work"
exit $status
