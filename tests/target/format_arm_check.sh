#!/usr/bin/env bash
# Builds the stub's formatter as the image does (A32, -march=armv7-a -fpic,
# hidden visibility), checks the object for division calls, table use,
# absolute addresses and constructors, links it with a small semihosting
# harness and runs it on a Cortex-A15 under QEMU.
set -euo pipefail
root=$1
work=$2
mkdir -p "$work"
for tool in arm-none-eabi-g++ qemu-system-arm; do
  command -v "$tool" >/dev/null || { echo "format_arm_check: $tool not found (run tools/setup)"; exit 1; }
done

flags=(-marm -mfloat-abi=soft -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
       -fno-stack-protector -fno-common -fno-unwind-tables -fno-asynchronous-unwind-tables
       -ffunction-sections -mno-unaligned-access -Wall -Wextra -Werror -std=c++20
       -march=armv7-a -fpic -fvisibility=hidden -include "$root/include/early_visibility.h"
       -I"$root/include" -I"$root")
arm-none-eabi-g++ "${flags[@]}" -c "$root/uefi/format.cpp" -o "$work/format.o"
relocs=$(arm-none-eabi-readelf -rW "$work/format.o" |
  awk '/^Relocation section/ { sec = $3 } sec !~ /debug/ && $3 ~ /^R_ARM/ { print $3, $5 }')
if grep -E 'R_ARM_(GOT|ABS)' <<<"$relocs"; then
  echo "format_arm_check: the formatter uses the GOT or an absolute address"; exit 1
fi
if grep -E 'div|mod' <<<"$relocs"; then
  echo "format_arm_check: the formatter calls a division routine"; exit 1
fi
if arm-none-eabi-objdump -h "$work/format.o" | grep -qE ' \.(init_array|ctors|data\.rel)'; then
  echo "format_arm_check: the formatter has constructors or relocated data"; exit 1
fi

arm-none-eabi-g++ "${flags[@]}" -c "$root/tests/target/format_arm_main.cpp" -o "$work/main.o"
arm-none-eabi-gcc -marm -march=armv7-a -c "$root/tests/target/arm_start.S" -o "$work/start.o"
arm-none-eabi-gcc -marm -march=armv7-a -nostartfiles -static -Wl,-e,_start \
  -Wl,-Ttext=0x40010000 -o "$work/format_arm.elf" "$work/start.o" "$work/main.o" "$work/format.o" \
  -lc -lgcc

result=$(QEMU_AUDIO_DRV=none timeout 120 qemu-system-arm -M virt -cpu cortex-a15 -m 256 -nographic -nic none \
  -monitor none -serial none -semihosting-config enable=on,target=native \
  -kernel "$work/format_arm.elf" 2>&1) || { echo "$result"; exit 1; }
echo "$result"
[ "$(echo "$result" | tail -n 1)" = "format-arm: ok" ]
