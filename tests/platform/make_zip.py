"""Writes a ZIP file for the unpacking tests with Python's own zipfile module.

Usage: make_zip.py OUT.zip ENTRIES_JSON [OUT.zip ENTRIES_JSON ...]
Each ENTRIES_JSON is a list of objects: {"name": ..., "data": text} for a file, with an optional
"mode" (octal text, default "644"); {"name": ..., "link": target} for a symbolic link;
{"name": ..., "dir": true} for a folder; {"name": ..., "device": true} for a character device.
A file may name its "method": "stored", "deflate" (the default), "bzip2" or "lzma"; a link too
(stored by default). "local_method" writes another method into the entry's local header only,
its data and central directory record as they were.
Names are stored as given, "../" and absolute ones included.
"""
import json
import stat
import struct
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}


def write(out, entries):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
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


for i in range(1, len(sys.argv) - 1, 2):
    write(sys.argv[i], json.loads(sys.argv[i + 1]))
