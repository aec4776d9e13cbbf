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
// names another method than the central directory, ZIP64 archives and archives with data before
// them. Fails on the first refused or unreadable entry, or when the entries' bytes add up to
// more than `max_bytes`, with the reason in `error`; whatever this call unpacked until then is
// removed again, and what was in the folder before stays.
bool platform_extract_zip(const char* archive_path, const char* destination, uint64_t max_bytes,
                          std::string* error);
