"""Writes a ZIP file for the unpacking tests with Python's own zipfile module.

Usage: make_zip.py OUT.zip ENTRIES_JSON [OUT.zip ENTRIES_JSON ...]
Each ENTRIES_JSON is a list of objects: {"name": ..., "data": text} for a file, with an optional
"mode" (octal text, default "644"); {"name": ..., "link": target} for a symbolic link;
{"name": ..., "dir": true} for a folder; {"name": ..., "device": true} for a character device.
A file may name its "method": "stored", "deflate" (the default), "bzip2" or "lzma"; a link too
(stored by default). "local_method" writes another method into the entry's local header only,
its data and central directory record as they were.
Names are stored as given, "../" and absolute ones included.
ENTRIES_JSON may also be an object, {"entries": [...], "zip64": true}, which writes every size
and offset into ZIP64 records, as zippers do for archives past 4 GiB or 65,535 entries: ZIP64
fields in the local and central headers, the ZIP64 end record and its locator. Besides,
"decoy": true puts one more central header (the first entry's again) in front of the directory,
and the end record names it alone: its comment runs over the real directory and the ZIP64
records, so only a reader that follows the ZIP64 end record sees the other entries;
"damage" spoils one record: "extra_overrun" (the first central header's ZIP64 field names one
byte more than its extra block holds), "extra_short" (that field lacks the local header offset
its header marks as held there), "local_offset_outside" (that offset points past the file),
"locator_outside" (the locator points past the file);
"comment_bytes": N gives the archive a comment of N bytes.
"""
import json
import stat
import struct
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}


def write(out, entries, comment=b""):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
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
                z.writestr(info, e.get("data", ""))
    with zipfile.ZipFile(out) as z:
        offsets = {info.filename: info.header_offset for info in z.infolist()}
    with open(out, "r+b") as f:
        for e in entries:
            if "local_method" in e:
                f.seek(offsets[e["name"]] + 8)
                f.write(struct.pack("<H", METHODS[e["local_method"]]))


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
        write(sys.argv[i], spec)
    else:
        write_zip64(sys.argv[i], spec)
