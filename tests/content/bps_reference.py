#!/usr/bin/env python3
"""Writes BPS patch fixtures with an encoder of its own, built from the published format, so
that the C++ decoder is checked against bytes it did not help to make.

Usage: bps_reference.py FOLDER
Writes FOLDER/NAME.source, FOLDER/NAME.bps and, for patches that apply, FOLDER/NAME.target,
plus FOLDER/cases.json: a list of {"name", "status", "limit"} where status is what applying the
patch to the source within the limit must give (0 ok, 1 malformed, 2 wrong source, 3 target
checksum, 4 over the limit).
"""
import json
import os
import sys
import zlib

DEFAULT_LIMIT = 0x1000000


def number(value):
    """The format's variable-length number: seven bits a byte, lowest first, the top bit on the
    last byte, and each further byte standing for the next power of 128 (hence the decrement)."""
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | low)
            return bytes(out)
        out.append(low)
        value -= 1


def signed(delta):
    return number((abs(delta) << 1) | (1 if delta < 0 else 0))


def u32(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "little")


class Patch:
    """Emits actions and keeps the target they describe; the raw_* calls emit bytes that
    describe no valid target, for the malformed cases."""

    def __init__(self, source, metadata=b""):
        self.source = bytes(source)
        self.metadata = metadata
        self.body = bytearray()
        self.target = bytearray()
        self.source_rel = 0
        self.target_rel = 0

    def action(self, kind, length):
        self.body += number(((length - 1) << 2) | kind)

    def source_read(self, length):
        self.action(0, length)
        at = len(self.target)
        self.target += self.source[at:at + length]

    def target_read(self, data):
        self.action(1, len(data))
        self.body += data
        self.target += data

    def source_copy(self, length, at):
        self.action(2, length)
        self.body += signed(at - self.source_rel)
        self.target += self.source[at:at + length]
        self.source_rel = at + length

    def target_copy(self, length, at):
        self.action(3, length)
        self.body += signed(at - self.target_rel)
        for i in range(length):
            self.target.append(self.target[at + i])
        self.target_rel = at + length

    def raw(self, data):
        self.body += data

    def encode(self, source_size=None, target_size=None, target_crc=None, metadata_size=None):
        out = bytearray(b"BPS1")
        out += number(len(self.source) if source_size is None else source_size)
        out += number(len(self.target) if target_size is None else target_size)
        out += number(len(self.metadata) if metadata_size is None else metadata_size)
        out += self.metadata
        out += self.body
        out += u32(zlib.crc32(self.source))
        out += u32(zlib.crc32(self.target) if target_crc is None else target_crc)
        out += u32(zlib.crc32(out))
        return bytes(out)


def pattern(length, seed):
    return bytes((i * 37 + seed + (i >> 8)) & 0xFF for i in range(length))


def build_cases():
    src = pattern(64, 11)
    cases = []

    def add(name, status, patch, encoded, source=None, limit=DEFAULT_LIMIT):
        cases.append((name, status, limit, source if source is not None else patch.source, encoded,
                      bytes(patch.target) if status == 0 else None))

    # Every action: a source read, literals, source copies forwards and backwards, and a
    # target copy overlapping its own output, behind metadata.
    p = Patch(src, metadata=b"<meta/>")
    p.source_read(8)
    p.target_read(b"patched!")
    p.source_copy(6, 40)
    p.source_copy(4, 2)
    p.target_read(b"Z")
    p.target_copy(8, len(p.target) - 1)
    p.target_copy(5, 8)
    p.source_read(3)
    add("every_action", 0, p, p.encode())

    p = Patch(src)
    add("empty_target", 0, p, p.encode())

    # A negated zero is zero: the cursor stays at 0.
    p = Patch(src)
    p.action(2, 4)
    p.raw(number(1))
    p.target += src[0:4]
    add("negated_zero_offset", 0, p, p.encode())

    # A target past 32 KiB, so the working buffer grows more than once.
    big_source = pattern(40000, 3)
    p = Patch(big_source)
    p.source_read(40000)
    p.target_read(b"\x01\x02\x03")
    p.target_copy(60000, 39990)
    p.source_copy(5000, 100)
    add("grows_past_32k", 0, p, p.encode())

    # The target size equal to the limit applies; one byte less of limit refuses it.
    p = Patch(src)
    p.source_read(64)
    add("target_at_limit", 0, p, p.encode(), limit=64)
    add("target_over_limit", 4, p, p.encode(), limit=63)
    # Refused from the header alone: no action could supply 16 MiB + 1 bytes.
    p = Patch(src)
    add("declared_target_over_16mib", 4, p, p.encode(target_size=DEFAULT_LIMIT + 1))
    # The largest 9-byte number, past 2^63, is a valid number and only too large.
    p = Patch(src)
    largest_nine_byte = sum(128 ** i for i in range(1, 10)) - 1
    assert len(number(largest_nine_byte)) == 9 and largest_nine_byte > 1 << 63
    add("nine_byte_target_size", 4, p, p.encode(target_size=largest_nine_byte))

    p = Patch(src)
    p.source_read(64)
    add("wrong_target_crc", 3, p, p.encode(target_crc=0x12345678))
    add("source_size_differs", 2, p, p.encode(source_size=63))
    add("source_shorter_than_header", 2, p, p.encode(), source=src[:63])

    # Malformed action streams.
    def bad(name, build, **encode_args):
        q = Patch(src)
        build(q)
        add(name, 1, q, q.encode(**encode_args))

    bad("source_copy_before_start", lambda q: (q.action(2, 4), q.raw(signed(-1))), target_size=4)
    bad("source_copy_past_end", lambda q: (q.action(2, 4), q.raw(signed(61))), target_size=4)
    bad("source_copy_offset_near_2_63", lambda q: (q.action(2, 4), q.raw(signed(1 << 62))), target_size=4)
    bad("source_copy_back_near_2_63", lambda q: (q.action(2, 4), q.raw(signed(-(1 << 62)))), target_size=4)
    bad("target_copy_at_output_position",
        lambda q: (q.target_read(b"ab"), q.action(3, 2), q.raw(signed(2))), target_size=4)
    bad("target_copy_before_start",
        lambda q: (q.target_read(b"ab"), q.action(3, 2), q.raw(signed(-1))), target_size=4)
    bad("target_copy_offset_near_2_63",
        lambda q: (q.target_read(b"ab"), q.action(3, 2), q.raw(signed(1 << 62))), target_size=4)
    bad("source_read_past_source", lambda q: q.source_read(65), target_size=65)
    bad("action_longer_than_target", lambda q: q.source_read(8), target_size=4)
    bad("action_length_near_2_63", lambda q: q.raw(number(((1 << 61) - 1) << 2)), target_size=4)
    bad("target_read_into_footer", lambda q: (q.action(1, 32), q.raw(b"short")), target_size=32)
    bad("output_short_of_target", lambda q: q.source_read(4), target_size=8)
    bad("action_after_target_full", lambda q: (q.source_read(4), q.source_read(1)), target_size=4)
    bad("ten_byte_action", lambda q: q.raw(bytes(9) + b"\x80"), target_size=4)
    bad("copy_offset_cut_by_footer", lambda q: (q.action(2, 4), q.raw(b"\x00")), target_size=4)
    bad("metadata_past_footer", lambda q: None, metadata_size=1000)

    # A ten-byte number in the header.
    p = Patch(src)
    encoded = bytearray(b"BPS1") + number(64) + bytes(9) + b"\x80" + number(0)
    encoded += u32(zlib.crc32(src)) + u32(zlib.crc32(b""))
    encoded += u32(zlib.crc32(encoded))
    add("ten_byte_target_size", 1, p, bytes(encoded))
    return cases


def main():
    folder = sys.argv[1]
    listing = []
    for name, status, limit, source, encoded, target in build_cases():
        with open(os.path.join(folder, name + ".source"), "wb") as f:
            f.write(source)
        with open(os.path.join(folder, name + ".bps"), "wb") as f:
            f.write(encoded)
        if target is not None:
            with open(os.path.join(folder, name + ".target"), "wb") as f:
                f.write(target)
        listing.append({"name": name, "status": status, "limit": limit})
    with open(os.path.join(folder, "cases.json"), "w", encoding="utf-8") as f:
        json.dump(listing, f)


main()
