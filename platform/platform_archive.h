// Unpacking a ZIP archive into a folder with libarchive, refusing every entry that could land
// outside it: absolute names, ".." components, symbolic links whose target leads out, links
// written through, device, pipe and socket entries.
#pragma once

#include <cstdint>
#include <string>

// ---- platform_archive.cpp -------------------------------------------------------------------
// Unpacks the ZIP file at `archive_path` into the existing folder `destination`. Entries keep
// their permission bits without set-id, sticky and group or other write bits, and always with
// the owner's read and write (and search, for folders). Entries packed with another method than
// stored, deflate or bzip2 are refused, named, before any entry is read: the rest size their
// buffers from the archive's own header. So are encrypted entries, an entry whose local header
// names another method than the central directory, archives with data before them and archives
// spanning several disks. ZIP64 archives (past 65,535 entries or 4 GiB, or written so by their
// zipper) unpack: their entries are checked in the directory the ZIP64 end record names, the
// one libarchive reads, with each entry's offset from its ZIP64 field; damaged ZIP64 records
// are refused. Fails on the first refused or unreadable entry, or when the entries' bytes add up
// to more than `max_bytes`, with the reason in `error`; whatever this call unpacked until then
// is removed again, and what was in the folder before stays.
bool platform_extract_zip(const char* archive_path, const char* destination, uint64_t max_bytes,
                          std::string* error);
