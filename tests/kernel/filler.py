#!/usr/bin/env python3
"""Filler for the test kernel: SIZE bytes placed at image offset OFFSET.

A deterministic pseudo-random block of 64 KiB words repeats. A quarter of
the words are BL instructions (0xEB in the top byte) whose targets, as the
ARM branch filter converts them to absolute form, repeat with the block, so
the filtered stream compresses to little more than one block and packs fast.
No other word carries 0xEB in its top byte.

usage: filler.py OUT SIZE OFFSET
"""
import array
import sys

PERIOD_WORDS = 0x4000


def block():
    x = 0x2545F491
    words = []
    for _ in range(PERIOD_WORDS):
        # xorshift32
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        words.append(x)
    return words


def main():
    out, size, offset = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
    if size % 4 or offset % 4:
        sys.exit("filler.py: size and offset must be multiples of 4")
    pattern = block()
    words = array.array("I")
    count = size // 4
    for start in range(0, count, PERIOD_WORDS):
        n = min(PERIOD_WORDS, count - start)
        chunk = []
        for j in range(n):
            v = pattern[j]
            if v & 3 == 0:
                # BL whose converted (absolute) target is the same in every block.
                target = (v >> 8) & 0xFFFFFF
                here = (offset + 4 * (start + j) + 8) >> 2
                v = 0xEB000000 | ((target - here) & 0xFFFFFF)
            elif v >> 24 == 0xEB:
                v ^= 0x01000000
            chunk.append(v)
        words.extend(chunk)
    if sys.byteorder != "little":
        words.byteswap()
    with open(out, "wb") as f:
        words.tofile(f)


if __name__ == "__main__":
    main()
