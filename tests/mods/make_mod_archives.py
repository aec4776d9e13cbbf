#!/usr/bin/env python3
"""Crafted package archives for the archive installer's tests.

Usage: make_mod_archives.py OUT_DIR

Writes one .snesmod file per case into OUT_DIR and OUT_DIR/cases.json, a list of
{"file", "ok", "message"}: "ok" tells whether installing it must succeed, "message" is the exact
refusal ("" when any message will do). Records are written field by field, so every size,
offset, flag and name can be wrong in the one way a case wants.
"""
import json
import os
import struct
import sys
import zlib

ROM = "c" * 64


def manifest(version="1.0", pkg="demo.pack"):
    return (f'format_version = 1\nid = "{pkg}"\nversion = "{version}"\nname = "Demo"\n'
            f'[[target]]\ngame_id = "game"\nrom_sha256 = "{ROM}"\n'
            f'[[feature]]\nid = "f"\nname = "F"\n').encode()


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Entry:
    def __init__(self, name, data=b"", method=8, flags=0, **override):
        self.name = name.encode() if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.flags = flags
        self.payload = deflate(data) if method == 8 else data
        self.crc = zlib.crc32(data)
        self.csize = len(self.payload)
        self.usize = len(data)
        self.local_offset = None
        for key, value in override.items():
            setattr(self, key, value)


def build(entries, comment=b"", tail=b"", count=None, cd_offset=None, cd_size=None, cd_tail=b""):
    out = bytearray()
    for e in entries:
        offset = len(out)
        if e.local_offset is None:
            e.local_offset = offset
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.flags, e.method, 0, 0, e.crc,
                           len(e.payload), len(e.data), len(e.name), 0)
        out += e.name + e.payload
    start = len(out)
    for e in entries:
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, e.flags, e.method, 0, 0,
                           e.crc, e.csize, e.usize, len(e.name), 0, 0, 0, 0, 0, e.local_offset)
        out += e.name
    out += cd_tail
    size = len(out) - start
    n = len(entries) if count is None else count
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n & 0xFFFF, n & 0xFFFF,
                       size if cd_size is None else cd_size,
                       start if cd_offset is None else cd_offset, min(len(comment), 0xFFFF))
    return bytes(out + comment + tail)


def good():
    return [Entry("manifest.toml", manifest()), Entry("data/", method=0),
            Entry("data/text.txt", b"hello " * 300), Entry("stored.bin", bytes(range(256)), method=0)]


def main():
    out = sys.argv[1]
    cases = []

    def case(name, data, ok, message=""):
        with open(os.path.join(out, name + ".snesmod"), "wb") as f:
            f.write(data)
        cases.append({"file": name + ".snesmod", "ok": ok, "message": message})

    case("good", build(good()), True)
    case("comment_65535", build(good(), comment=b"\0" * 65535), True)
    case("comment_65536", build(good(), comment=b"\0" * 65535, tail=b"\0"), False, "ZIP end record is missing")
    dirs = [Entry(f"d{i:04}/", method=0) for i in range(4095)]
    case("entries_4096", build([Entry("manifest.toml", manifest())] + dirs), True)
    case("entries_4097", build([Entry("manifest.toml", manifest())] + dirs + [Entry("e/", method=0)]), False,
         "ZIP central directory is invalid")
    m = manifest()
    case("declared_limit", build([Entry("manifest.toml", m), Entry("big/", method=0, usize=(1 << 28) - len(m))]), True)
    case("declared_limit_plus_1",
         build([Entry("manifest.toml", m), Entry("big/", method=0, usize=(1 << 28) - len(m) + 1)]), False,
         "expanded archive exceeds the size limit")
    case("directory_offset_past_end", build(good(), cd_offset=0x7FFFFFF0), False, "ZIP central directory is invalid")
    case("directory_size_past_end", build(good(), cd_size=0x7FFFFFF0), False, "ZIP central directory is invalid")
    case("count_beyond_headers", build(good(), count=5), False, "ZIP entry record is invalid")
    # The directory starts 30 bytes before the end of the file, inside the comment: a header with
    # its signature but fewer than 46 bytes.
    comment = b"PK\x01\x02" + b"\0" * 26
    size = len(build(good(), comment=comment))
    case("header_cut_short", build(good(), comment=comment, cd_offset=size - 30, cd_size=0), False,
         "ZIP entry record is invalid")
    # A name length pointing beyond the end of the file.
    bad_name = Entry("manifest.toml", m)
    data = bytearray(build([bad_name]))
    cd = data.rfind(b"PK\x01\x02")
    struct.pack_into("<H", data, cd + 28, 0xFFFF)
    case("name_truncated", bytes(data), False, "ZIP entry name is truncated")
    case("local_offset_out_of_range", build([Entry("manifest.toml", m, local_offset=0x7FFFFFF0)]), False,
         "ZIP local entry is invalid")
    case("payload_past_end", build([Entry("manifest.toml", m, method=0, csize=len(m) + 100000, usize=len(m) + 100000)]),
         False, "ZIP entry payload is invalid")
    case("stored_size_mismatch", build([Entry("manifest.toml", m, method=0, usize=len(m) - 1)]), False,
         "stored ZIP entry has inconsistent size")
    case("crc_mismatch", build([Entry("manifest.toml", m, crc=zlib.crc32(m) ^ 1)]), False,
         "ZIP entry checksum failed: manifest.toml")
    case("encrypted_unneeded_entry", build(good() + [Entry("extra.bin", b"x", flags=1)]), False,
         "encrypted ZIP entries are not supported")
    for method in (9, 12, 14):
        odd = Entry("x.bin", b"xyz", method=0)
        odd.method = method
        case(f"method_{method}", build([Entry("manifest.toml", m), odd]), False,
             "ZIP compression method is not supported")
    for i, (name, shown) in enumerate([("../x", "../x"), ("/x", "/x"), ("\\x", "/x"), ("C:x", "C:x"),
                                       ("a/../../x", "a/../../x"), (".", "."), ("a" * 513, "a" * 513),
                                       ("a/..", "a/.."), ("a/./", "a/./"), ("..\\x", "../x")]):
        case(f"name_{i}", build([Entry("manifest.toml", m), Entry(name, b"x")]), False, "unsafe ZIP path: " + shown)
    case("manifest_in_subfolder", build([Entry("sub/manifest.toml", m)]), False, "archive has no root manifest.toml")
    case("manifest_as_directory", build([Entry("manifest.toml/", method=0), Entry("a.txt", b"a")]), False,
         "archive has no root manifest.toml")
    case("no_entries", build([]), False, "archive has no root manifest.toml")
    case("version_escapes", build([Entry("manifest.toml", manifest("../../escape"))]), False, "")
    case("small_entry_declaring_256_mib",
         build([Entry("manifest.toml", m), Entry("huge.bin", b"\0" * 1024, usize=(1 << 28) - len(m))]), False,
         "cannot inflate ZIP entry: huge.bin")
    case("inflates_one_more", build([Entry("manifest.toml", m), Entry("t.bin", b"abc" * 100, usize=299)]), False,
         "cannot inflate ZIP entry: t.bin")
    case("inflates_one_less", build([Entry("manifest.toml", m), Entry("t.bin", b"abc" * 100, usize=301)]), False,
         "cannot inflate ZIP entry: t.bin")
    case("file_over_its_own_folder", build([Entry("manifest.toml", m), Entry("a", b"1"), Entry("a/b", b"2")]), False,
         "")
    case("accepted_names", build([Entry("manifest.toml", m), Entry("a/./b", b"dot"), Entry("a/../c", b"up"),
                                  Entry("dir\\file", b"back"), Entry("d//e", b"twice")]), True)
    case("later_entry_overwrites", build([Entry("manifest.toml", m), Entry("x.txt", b"first"),
                                          Entry("x.txt", b"second", method=0)]), True)

    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump(cases, f)


if __name__ == "__main__":
    main()
