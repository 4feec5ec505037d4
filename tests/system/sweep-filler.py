#!/usr/bin/env python3
"""sweep-filler.py OUT TEXT_BYTES NOISE_BYTES: filler for the corruption
sweep's test kernel. First TEXT_BYTES of numbered text lines, which LZMA
packs into matches and literals, then NOISE_BYTES of xorshift noise, which
the packer stores as uncompressed chunks: damage then lands in both kinds."""
import sys

out, text_bytes, noise_bytes = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
words = ["boot", "image", "kernel", "chunk", "cache", "table", "stack", "heap"]
text = bytearray()
n = 0
while len(text) < text_bytes:
    text += b"%06d %s %s %x\n" % (n, words[n % 8].encode(), words[(n * 5 + 3) % 8].encode(),
                                   n * 2654435761 & 0xFFFF)
    n += 1
del text[text_bytes:]
noise = bytearray()
x = 0x2545F491
while len(noise) < noise_bytes:
    x ^= (x << 13) & 0xFFFFFFFF
    x ^= x >> 17
    x ^= (x << 5) & 0xFFFFFFFF
    noise += x.to_bytes(4, "little")
del noise[noise_bytes:]
open(out, "wb").write(text + noise)
