#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the hard-case seeds of the fuzz corpora (fuzz/corpus/TARGET/seed-*).

The fuzzers grow the corpora from these; run this again only to change the
seeds, then merge (see .ci/run). Message seeds are in the receive and
roundtrip format: a count of field types, the types, then the message.
"""
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parent / "corpus"
CARD8, CARD16, CARD32, ARRAY8, ARRAY16, ARRAY32, LIST = range(7)


def header(length, version=1, opcode=2):
    return struct.pack(">HHH", version, opcode, length)


def message(types, body):
    return bytes([len(types)] + types) + header(min(len(body), 0xFFFF)) + body


def array8(data):
    return struct.pack(">H", len(data)) + data


every_field = (
    bytes([0xAB]) + struct.pack(">HI", 0xABCD, 0x01020304) + array8(b"ab")
    + bytes([2]) + struct.pack(">HH", 0x1234, 0xFFFF)
    + bytes([2]) + struct.pack(">II", 0xDEADBEEF, 0)
    + bytes([2]) + array8(b"ab") + array8(b""))
every_types = [CARD8, CARD16, CARD32, ARRAY8, ARRAY16, ARRAY32, LIST]

seeds = {
    "list-of-255": message([LIST], bytes([255]) + b"".join(array8(bytes([i])) for i in range(255))),
    "array16-of-255": message([ARRAY16], bytes([255]) + b"\x12\x34" * 255),
    "array32-of-255": message([ARRAY32], bytes([255]) + b"\x01\x02\x03\x04" * 255),
    "array8-of-65535": message([ARRAY8], array8(bytes(range(256)) * 255 + bytes(255))),
    # 8192 bytes in all fits a buffer the header write installs; 8193 does not.
    "message-of-8192": message([ARRAY8], array8(b"\x5a" * (8192 - 6 - 2))),
    "message-of-8193": message([ARRAY8], array8(b"\x5a" * (8193 - 6 - 2))),
    "count-beyond-end": message([ARRAY8, LIST], array8(b"abc")[:-1]),
}
full = message(every_types, every_field)
prefix = 1 + len(every_types)
for cut in range(prefix, len(full)):
    seeds[f"every-field-cut-at-{cut - prefix:02}"] = full[:cut]

for target in ("receive", "roundtrip"):
    for name, data in seeds.items():
        (root / target / f"seed-{name}").write_bytes(data)

# Wrapping: 8 key bytes, then the plain bytes; lengths around the blocks.
key = bytes.fromhex("0123456789abcdef")
for n in (0, 1, 7, 8, 9, 15, 16, 17, 4099):
    (root / "wrap" / f"seed-length-{n}").write_bytes(key + bytes((i * 7) & 0xFF for i in range(n)))


# The whole interface: calls of (buffer, opcode, arguments...).
def call(op, *args, buffer=0):
    return bytes([buffer, op]) + bytes(args)


def u16(v):
    return [v >> 8, v & 0xFF]


write_then_read = (
    call(15, *u16(1), *u16(2), *u16(20))       # header
    + call(8, 0, 0, 0, 0x7F)                   # CARD8
    + call(11, 0)                              # ARRAY8 from pool slot 0
    + call(17)                                 # read back what was written
    + call(7) + call(0) + call(3, 0, 0, 5))    # header, CARD8, ARRAY8 into slot 0
fill_and_flush = (
    call(15, 0, 1, 0, 2, 0, 0) + call(10, 1, 2, 3, 4)
    + call(18) + call(19, 1, buffer=1) + call(6, 1, 0, 9, buffer=1)
    + call(20, *u16(5), 1, 2, 3, 4, 5) + call(19, 3, 0, buffer=1))
storage = (
    call(21, 3, 0, 3) + call(22, 3, 0, 20) + call(23, 4, 0, 0, 1)
    + call(27, 1) + call(22, 3, 0, 5) + call(24, 0, 1, 0, 0) + call(25, 0, 1))
cut_list = (
    call(16, 12, 0x20, 0, 0) + call(6, 0, 1, 0)         # a list read from storage that ends
    + call(22, 3, 0, 40) + call(14, 0))
crypto = (
    call(26, 0, *range(8), 1) + call(26, 1, *range(16), 0, 0, 0, 1)
    + call(26, 2, *range(8), 20, *range(20), 3))
for name, data in {"write-then-read": write_then_read, "fill-and-flush": fill_and_flush,
                   "array-storage": storage, "cut-list": cut_list, "crypto": crypto}.items():
    (root / "api" / f"seed-{name}").write_bytes(data)
