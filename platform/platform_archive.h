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
// stored, deflate or bzip2 are refused: the rest size their buffers from the archive's own
// header. Fails on the first
// refused or unreadable entry, or when the entries' bytes add up to more than `max_bytes`, with
// the reason in `error`; what was unpacked until then stays for the caller to remove.
bool platform_extract_zip(const char* archive_path, const char* destination, uint64_t max_bytes,
                          std::string* error);
