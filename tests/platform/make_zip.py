"""Writes a ZIP file for the unpacking tests with Python's own zipfile module.

Usage: make_zip.py OUT.zip ENTRIES_JSON [OUT.zip ENTRIES_JSON ...]
Each ENTRIES_JSON is a list of objects: {"name": ..., "data": text} for a file, with an optional
"mode" (octal text, default "644"); {"name": ..., "link": target} for a symbolic link;
{"name": ..., "dir": true} for a folder; {"name": ..., "device": true} for a character device.
A file with "zeros": N instead of "data" holds N zero bytes.
A file may name its "method": "stored", "deflate" (the default), "bzip2" or "lzma"; a link too
(stored by default). "local_method" writes another method into the entry's local header only,
its data and central directory record as they were. "spoil" damages an entry after it was
written: "byte" changes the middle byte of its packed data under the check value written for it,
"crc" changes that check value in its local header and its central directory record alike,
"size" names one byte more than it unpacks to in both.
Names are stored as given, "../" and absolute ones included. An entry with "count": N stands for
N entries, numbered from 0: in each, "{i}" in its name, "link" and "data" becomes its number and
"{next}" the number after it.
ENTRIES_JSON may also be an object, {"entries": [...]}, with "comment_bytes": N, which gives the
archive a comment of N bytes, and "prefix": text, which writes the text in front of the archive
(whose offsets count it, as zipfile writes them when it adds an archive to another file), and
"record_twice": true, which writes the first entry's central directory record twice.
"zip64": true (without a "prefix") writes every size and offset into ZIP64 records, as zippers
do for archives past 4 GiB or 65,535 entries: ZIP64 fields in the local and central headers, the
ZIP64 end record and its locator. Besides,
"decoy": true puts one more central header (the first entry's again) in front of the directory,
and the end record names it alone: its comment runs over the real directory and the ZIP64
records, so only a reader that follows the ZIP64 end record sees the other entries;
"damage" spoils one record: "extra_overrun" (the first central header's ZIP64 field names one
byte more than its extra block holds), "extra_short" (that field lacks the local header offset
its header marks as held there), "local_offset_outside" (that offset points past the file),
"locator_outside" (the locator points past the file).
"""
import json
import stat
import struct
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}


def expand(entries):
    for e in entries:
        if "count" not in e:
            yield e
            continue
        for i in range(e["count"]):
            copy = dict(e)
            del copy["count"]
            for key in ("name", "link", "data"):
                if key in copy:
                    copy[key] = copy[key].replace("{i}", str(i)).replace("{next}", str(i + 1))
            yield copy


def write(out, entries, comment=b"", prefix=b"", record_twice=False):
    entries = list(expand(entries))
    with open(out, "wb") as f:
        f.write(prefix)
    with zipfile.ZipFile(out, "a" if prefix else "w", zipfile.ZIP_DEFLATED) as z:
        z.comment = comment
        for e in entries:
            info = zipfile.ZipInfo(e["name"])
            info.create_system = 3
            if "link" in e:
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                info.compress_type = METHODS[e.get("method", "stored")]
                z.writestr(info, e["link"])
            elif e.get("dir"):
                info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10
                z.writestr(info, "")
            elif e.get("device"):
                info.external_attr = (stat.S_IFCHR | 0o644) << 16
                z.writestr(info, "")
            else:
                info.external_attr = (stat.S_IFREG | int(e.get("mode", "644"), 8)) << 16
                info.compress_type = METHODS[e.get("method", "deflate")]
                z.writestr(info, b"\0" * e["zeros"] if "zeros" in e else e.get("data", ""))
    with zipfile.ZipFile(out) as z:
        infos = {info.filename: info for info in z.infolist()}
    with open(out, "rb") as f:
        b = bytearray(f.read())
    for e in entries:
        local = infos[e["name"]].header_offset
        if "local_method" in e:
            struct.pack_into("<H", b, local + 8, METHODS[e["local_method"]])
        spoil = e.get("spoil")
        if spoil == "byte":
            name_length, extra_length = struct.unpack_from("<HH", b, local + 26)
            b[local + 30 + name_length + extra_length + infos[e["name"]].compress_size // 2] ^= 0x55
        elif spoil in ("crc", "size"):
            # The field's place in the local header; the central record holds it 2 bytes further.
            field = 14 if spoil == "crc" else 22
            central = central_header(b, e["name"])
            for at in (local + field, central + field + 2):
                struct.pack_into("<I", b, at, struct.unpack_from("<I", b, at)[0] + 1)
    if record_twice:
        end = b.rfind(b"PK\x05\x06")
        count, size, directory = struct.unpack_from("<HII", b, end + 10)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", b, directory + 28)
        record = b[directory:directory + 46 + name_length + extra_length + comment_length]
        b[directory:directory] = record
        end += len(record)
        struct.pack_into("<HHI", b, end + 8, count + 1, count + 1, size + len(record))
    with open(out, "wb") as f:
        f.write(b)


def central_header(b, name):
    """Where the central directory record of the entry named `name` starts."""
    end = b.rfind(b"PK\x05\x06")
    at = struct.unpack_from("<I", b, end + 16)[0]
    while b[at:at + 4] == b"PK\x01\x02":
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", b, at + 28)
        if b[at + 46:at + 46 + name_length].decode() == name:
            return at
        at += 46 + name_length + extra_length + comment_length
    raise KeyError(name)


def zip64_records(b):
    """Where the end record, the locator, the ZIP64 end record and the directory start."""
    end = b.rfind(b"PK\x05\x06")
    locator = end - 20
    assert b[locator:locator + 4] == b"PK\x06\x07"
    end64 = struct.unpack_from("<Q", b, locator + 8)[0]
    return end, locator, end64, struct.unpack_from("<Q", b, end64 + 48)[0]


def write_zip64(out, spec):
    # Past these limits zipfile writes ZIP64 records; below zero, it writes them for everything.
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = -1, -1
    try:
        write(out, spec["entries"], b"x" * spec.get("comment_bytes", 0))
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
    with open(out, "rb") as f:
        b = bytearray(f.read())
    end, locator, end64, directory = zip64_records(b)
    name_length, extra_length = struct.unpack_from("<HH", b, directory + 28)
    field = directory + 46 + name_length  # the first central header's ZIP64 field
    assert struct.unpack_from("<HH", b, field) == (1, 24)  # sizes and local header offset
    damage = spec.get("damage")
    if damage == "extra_overrun":
        struct.pack_into("<H", b, field + 2, 25)
    elif damage == "extra_short":
        # 16 bytes of sizes, then the last 8 bytes as a field of another kind.
        struct.pack_into("<H", b, field + 2, 16)
        struct.pack_into("<HH", b, field + 4 + 16, 0xCAFE, 4)
    elif damage == "local_offset_outside":
        struct.pack_into("<Q", b, field + 4 + 16, len(b) + 4096)
    elif damage == "locator_outside":
        struct.pack_into("<Q", b, locator + 8, len(b) + 4096)
    if spec.get("decoy"):
        header = bytearray(b[directory:directory + 46 + name_length + extra_length])
        struct.pack_into("<H", header, 32, end - directory)  # its comment
        b[directory:directory] = header
        shift = len(header)
        struct.pack_into("<Q", b, end64 + shift + 48, directory + shift)
        struct.pack_into("<Q", b, locator + shift + 8, end64 + shift)
        end += shift
        struct.pack_into("<HHII", b, end + 8, 1, 1, end - directory, directory)
    with open(out, "wb") as f:
        f.write(b)


for i in range(1, len(sys.argv) - 1, 2):
    spec = json.loads(sys.argv[i + 1])
    if isinstance(spec, list):
        spec = {"entries": spec}
    if spec.get("zip64"):
        write_zip64(sys.argv[i], spec)
    else:
        write(sys.argv[i], spec["entries"], b"x" * spec.get("comment_bytes", 0),
              spec.get("prefix", "").encode(), spec.get("record_twice", False))
