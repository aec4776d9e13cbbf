// Unpacking a ZIP archive into a folder with libarchive, refusing every entry that could land
// outside it: absolute names, ".." components, symbolic links that lead out (followed as the
// kernel follows them, through the other links unpacked), links written through, device, pipe
// and socket entries.
#pragma once

#include <cstdint>
#include <string>

// ---- platform_archive.cpp -------------------------------------------------------------------
// Unpacks the ZIP file at `archive_path` into the existing folder `destination`. Entries keep
// their permission bits without set-id, sticky and group or other write bits, and always with
// the owner's read and write (and search, for folders). Entries packed with another method than
// stored, deflate or bzip2 are refused, named, before any entry is read: the rest size their
// buffers from the archive's own header. So are encrypted entries, an entry whose local header
// names another method than the central directory, archives spanning several disks, and archives
// with bytes in front of them that their offsets do not count (those whose offsets count them,
// as when an archive is added to another file, unpack). The end record is looked for among the
// file's last 65,557 bytes, as far back as its longest comment allows. ZIP64 archives (past
// 65,535 entries or 4 GiB, or written so by their zipper) unpack: their entries are checked in
// the directory the ZIP64 end record names, the one libarchive reads, with each entry's offset
// from its ZIP64 field; damaged ZIP64 records are refused. An entry whose bytes do not match its
// CRC-32, that ends before the size it names, or whose data cannot be decoded is damaged and
// refuses the archive; the CRC-32 of a symbolic link's target is not checked (libarchive does
// not check it). Fails on the first refused or unreadable entry, or when the entries' bytes add
// up to more than `max_bytes`, with the reason in `error`; the files and folders this call made
// are removed again, while a file that was there before and that an entry wrote over keeps what
// was written: unpack into a fresh folder to have nothing of a refused archive left.
bool platform_extract_zip(const char* archive_path, const char* destination, uint64_t max_bytes,
                          std::string* error);
