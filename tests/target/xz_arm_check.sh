#!/usr/bin/env bash
# Builds the decoder as the image does (A32, -march=armv4 -fpic), links it
# with a small semihosting harness and runs it on an ARM926 under QEMU over a
# payload made by tools/pack-payload from A32 code and noise (which the packer
# stores uncompressed), with the image's memory routines from rt/. Also
# checks the objects for position independence (table use, absolute
# addresses, constructors).
set -euo pipefail
root=$1
work=$2
mkdir -p "$work"
for tool in arm-none-eabi-g++ qemu-system-arm xz python3; do
  command -v "$tool" >/dev/null || { echo "xz_arm_check: $tool not found (run tools/setup)"; exit 1; }
done

libgcc=$(arm-none-eabi-gcc -print-libgcc-file-name)
{ head -c 300000 "$libgcc"
  python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(10).randbytes(100000))'; } >"$work/kernel.bin"
"$root/tools/pack-payload" "$work/kernel.bin" "$work/payload"
read -r size crc < <(python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(len(d), zlib.crc32(d))' "$work/kernel.bin")

flags=(-marm -mfloat-abi=soft -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
       -fno-stack-protector -fno-common -fno-unwind-tables -fno-asynchronous-unwind-tables
       -ffunction-sections -Wall -Wextra -Werror -std=c++20
       -march=armv4 -fpic -I"$root/include" -I"$root")
objs=()
for src in "$root"/xz/*.cpp "$root/boot/heap.cpp"; do
  obj=$work/$(basename "$src" .cpp).o
  arm-none-eabi-g++ "${flags[@]}" -c "$src" -o "$obj"
  objs+=("$obj")
done
# Position independence: globals only through the table, and only these;
# no absolute address anywhere outside the debug sections.
allowed=" crc32_table boot_heap_next boot_heap_live_count boot_heap_end boot_heap_start "
for obj in "${objs[@]}"; do
  relocs=$(arm-none-eabi-readelf -rW "$obj" |
    awk '/^Relocation section/ { sec = $3 } sec !~ /debug/ && $3 ~ /^R_ARM/ { print $3, $5 }')
  while read -r type sym; do
    case $type in
      R_ARM_GOT_BREL|R_ARM_GOT32)
        [[ $allowed == *" $sym "* ]] || { echo "xz_arm_check: $obj reaches $sym through the GOT"; exit 1; } ;;
      R_ARM_ABS32)
        echo "xz_arm_check: $obj holds an absolute address of $sym"; exit 1 ;;
    esac
  done <<<"$relocs"
  if arm-none-eabi-objdump -h "$obj" | grep -qE ' \.(init_array|ctors|data\.rel)'; then
    echo "xz_arm_check: $obj has constructors or relocated data"; exit 1
  fi
done

arm-none-eabi-g++ "${flags[@]}" -DEXPECTED_SIZE="${size}u" -DEXPECTED_CRC32="${crc}u" \
  -c "$root/tests/target/xz_arm_main.cpp" -o "$work/main.o"
# The image's own memory routines, assembled for ARMv4 so that the assembler
# refuses any later instruction; linked ahead of the C library.
for src in "$root"/rt/*.S; do
  arm-none-eabi-gcc -marm -march=armv4 -c "$src" -o "$work/rt_$(basename "$src" .S).o"
done
arm-none-eabi-gcc -marm -march=armv4 -DPAYLOAD_FILE="\"$work/payload\"" \
  -c "$root/tests/target/arm_start.S" -o "$work/start.o"
arm-none-eabi-gcc -marm -march=armv4 -nostartfiles -static -Wl,--fix-v4bx -Wl,-e,_start \
  -Wl,-Ttext=0x10000 -o "$work/xz_arm.elf" "$work/start.o" "$work/main.o" "${objs[@]}" "$work"/rt_*.o -lc -lgcc

result=$(QEMU_AUDIO_DRV=none timeout 120 qemu-system-arm -M versatilepb -cpu arm926 -m 64 -nographic \
  -monitor none -serial none -semihosting-config enable=on,target=native \
  -kernel "$work/xz_arm.elf" 2>&1) || { echo "$result"; exit 1; }
echo "$result"
[ "$(echo "$result" | tail -n 1)" = "xz-arm: ok" ]
