#!/usr/bin/env bash
# Builds the picture decoder's fuzz target with clang and runs it for a
# bounded time, from a few seed pictures made on the spot.
#   scripts/fuzz-picture.sh [SECONDS]     (default 60)
# Exits non-zero when the fuzzer finds a crash, a leak or undefined
# behaviour; the input that caused it is left in the work folder it names.
set -euo pipefail
case "${1:-}" in -h|--help)
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  exit 0;;
esac
seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz-picture.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tumbra-fuzz-XXXXXX")"
# Built straight with clang: the target is the decoder's own few files.
fuzzer="$work/fuzz_picture"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$root" \
  "$root/tests/fuzz_picture/fuzz_picture.cpp" "$root"/platform/datatypes/*.cpp "$root/platform/graphics/bitmap.cpp" \
  $(pkg-config --cflags --libs libpng libjpeg) -o "$fuzzer" >"$work/build.log" 2>&1 \
  || { echo "fuzz-picture.sh: building failed, see $work/build.log" >&2; exit 1; }

seeds="$work/seeds"
mkdir -p "$seeds"
cp "$root/data/TumbraData/ZERLA.png" "$seeds/logo.png"
python3 - "$seeds" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
def png(name, width, height, depth, colour, raw_rows, extra=b"", interlace=0):
    head = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = b"".join(b"\0" + r for r in raw_rows)
    open(f"{sys.argv[1]}/{name}", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra
        + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))
png("palette4.png", 5, 3, 4, 3, [bytes([0x12, 0x34, 0x50])] * 3, chunk(b"PLTE", bytes(range(48))) + chunk(b"tRNS", b"\0\x80"))
png("grey16.png", 3, 2, 16, 0, [bytes(range(6))] * 2)
png("rgb-interlaced.png", 9, 9, 8, 2, [bytes(range(27))] * 9, interlace=1)
png("grey-alpha.png", 2, 2, 8, 4, [bytes([1, 2, 3, 4])] * 2)
PY
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -f lavfi -i testsrc=size=24x16 -frames:v 1 "$seeds/colour.jpg"
  ffmpeg -loglevel error -f lavfi -i testsrc=size=17x9 -frames:v 1 -pix_fmt gray "$seeds/grey.jpg"
fi

corpus="$work/corpus"
mkdir -p "$corpus"
echo "fuzz-picture.sh: fuzzing for ${seconds}s in $work"
cd "$work"
if "$fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
     -timeout=10 -close_fd_mask=2 -print_final_stats=1 "$corpus" "$seeds" >"$work/fuzz.log" 2>&1; then
  grep -E "^(#[0-9]+ +DONE|stat::)" "$work/fuzz.log" || tail -n 5 "$work/fuzz.log"
  echo "fuzz-picture.sh: nothing found"
  rm -rf "$work"
else
  tail -n 40 "$work/fuzz.log"
  echo "fuzz-picture.sh: the fuzzer found a fault; inputs and log are in $work" >&2
  exit 1
fi
