#!/usr/bin/env bash
# tools/pack-payload and xz-unpack: round trip, payload layout, and the
# error paths (one line on stderr, exit status, no output file).
set -euo pipefail
root=$1
unpack=$2
pack=$root/tools/pack-payload
dir=$(mktemp -d)
trap 'rm -rf -- "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A kernel-like input: repeated text and some binary noise.
{ seq 1 20000; head -c 50000 /dev/urandom; seq 5 30000; } >"$dir/kernel"
"$pack" "$dir/kernel" "$dir/payload"
"$unpack" "$dir/payload" "$dir/out"
cmp -s "$dir/kernel" "$dir/out" || fail "round trip differs"

size=$(stat -c %s "$dir/kernel")
word=$(tail -c 4 "$dir/payload" | od -An -tu4 | tr -d ' ')
[ "$word" = "$size" ] || fail "size word $word, kernel $size"
# One block: two filters, no size fields, ARM branch filter, LZMA2 with 32 MiB.
header=$(head -c 20 "$dir/payload" | tail -c 8 | od -An -tx1 | tr -d ' \n')
[ "$header" = "0201070021011a00" ] || fail "block header $header"

# Empty kernel.
: >"$dir/empty"
"$pack" "$dir/empty" "$dir/empty.payload"
"$unpack" "$dir/empty.payload" "$dir/empty.out"
[ -f "$dir/empty.out" ] && [ ! -s "$dir/empty.out" ] || fail "empty kernel"

# pack-payload errors.
set +e
msg=$("$pack" "$dir/missing" "$dir/p" 2>&1); rc=$?
[ $rc -ne 0 ] && [ "$(echo "$msg" | wc -l)" -eq 1 ] && [ ! -e "$dir/p" ] || fail "missing kernel: $rc $msg"
msg=$("$pack" "$dir" "$dir/p" 2>&1); rc=$?
[ $rc -ne 0 ] && [ "$(echo "$msg" | wc -l)" -eq 1 ] || fail "directory as kernel: $rc $msg"
"$pack" >/dev/null 2>&1; [ $? -eq 2 ] || fail "pack-payload usage"

# xz-unpack errors.
"$unpack" >/dev/null 2>&1; [ $? -eq 2 ] || fail "xz-unpack usage"
msg=$("$unpack" "$dir/missing" "$dir/o" 2>&1); rc=$?
[ $rc -eq 1 ] && [ ! -e "$dir/o" ] || fail "xz-unpack missing input: $rc $msg"
cp "$dir/payload" "$dir/bad"
printf '\x00' | dd of="$dir/bad" bs=1 seek=100 conv=notrunc 2>/dev/null
printf '\xff' | dd of="$dir/bad" bs=1 seek=101 conv=notrunc 2>/dev/null
msg=$("$unpack" "$dir/bad" "$dir/o" 2>&1); rc=$?
[ $rc -eq 1 ] && [ ! -e "$dir/o" ] || fail "corrupt payload: $rc"
[ "$msg" = "xz-unpack: XZ-compressed data is corrupt" ] || fail "corrupt payload message: $msg"
printf 'not xz at all, sixteen+' >"$dir/bad"
msg=$("$unpack" "$dir/bad" "$dir/o" 2>&1); rc=$?
[ $rc -eq 1 ] && [ "$msg" = "xz-unpack: Input is not in the XZ format (wrong magic bytes)" ] || fail "magic: $msg"
# A size word one short of the kernel: refused, nothing written.
head -c -4 "$dir/payload" >"$dir/short"
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(((size - 1) & 255)) $(((size - 1) >> 8 & 255)) \
  $(((size - 1) >> 16 & 255)) $(((size - 1) >> 24 & 255)))" >>"$dir/short"
msg=$("$unpack" "$dir/short" "$dir/o" 2>&1); rc=$?
[ $rc -eq 1 ] && [ ! -e "$dir/o" ] || fail "short size word: $rc $msg"
set -e
# A size word larger than the kernel: only the bytes the stream produced.
head -c -4 "$dir/payload" >"$dir/long"
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(((size + 100) & 255)) $(((size + 100) >> 8 & 255)) \
  $(((size + 100) >> 16 & 255)) $(((size + 100) >> 24 & 255)))" >>"$dir/long"
"$unpack" "$dir/long" "$dir/long.out"
cmp -s "$dir/kernel" "$dir/long.out" || fail "larger size word: $(stat -c %s "$dir/long.out") bytes written"
echo "tools: all cases passed"
