#!/usr/bin/env python3
"""corrupt-payload.py IN OUT: copies a Packed payload (.xz stream + 32-bit
size word) with one byte of the compressed data in the middle of the stream
inverted, so that the decoder must fail on it as corrupt data."""
import sys

data = bytearray(open(sys.argv[1], "rb").read())
stream_end = len(data) - 4
if stream_end < 64:
    sys.exit("corrupt-payload.py: payload too short")
data[stream_end // 2] ^= 0xFF
open(sys.argv[2], "wb").write(data)
