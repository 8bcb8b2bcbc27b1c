#!/usr/bin/env python3
"""Writes the seeds of fuzz_pe_signature into DIR: small PE32 and PE32+ programs, unsigned and
signed (one record, a nested signature's longer record, two records), with an archive's last
bytes in front of the table, and with bytes added after signing.

  make_seeds.py DIR
"""
import os
import struct
import sys


def program(plus):
    b = bytearray(1024)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 60, 64)
    b[64:68] = b"PE\0\0"
    optional_size = (112 if plus else 96) + 16 * 8
    struct.pack_into("<HHIIIHH", b, 68, 0x8664 if plus else 0x14C, 1, 0, 0, 0, optional_size, 2)
    struct.pack_into("<H", b, 88, 0x20B if plus else 0x10B)
    struct.pack_into("<I", b, 88 + 60, 512)
    struct.pack_into("<I", b, 88 + (108 if plus else 92), 16)
    section = 88 + optional_size
    b[section:section + 5] = b".text"
    struct.pack_into("<II", b, section + 16, 512, 512)
    b[512:] = bytes((k * 7 + 1) & 0xFF for k in range(512, 1024))
    return b


def with_archive(b, n):
    return b + bytes(k % 251 + 1 for k in range(n - 2)) + b"JQ"


def sign(b, records=(1432,)):
    plus = b[88:90] == b"\x0b\x02"
    b = b + bytes(-len(b) % 8)
    table = len(b)
    for length in records:
        record = bytearray(b"\x30" * ((length + 7) // 8 * 8))
        struct.pack_into("<IHH", record, 0, length, 0x200, 2)
        b += record
    struct.pack_into("<II", b, 88 + (112 if plus else 96) + 32, table, len(b) - table)
    return b


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "unsigned-pe32": with_archive(program(False), 301),
        "unsigned-pe32plus": with_archive(program(True), 64),
        "signed-pe32": sign(with_archive(program(False), 301)),
        "signed-pe32plus": sign(with_archive(program(True), 40)),
        "signed-nested": sign(with_archive(program(False), 77), (2896,)),
        "signed-two-records": sign(with_archive(program(True), 301), (1431, 900)),
        "signed-then-appended": sign(with_archive(program(False), 301)) + b"added later",
        "signed-bare-program": sign(program(False)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
