// Unpacking a ZIP archive into a folder with libarchive, refusing every entry that could land
// outside it: absolute names, ".." components, symbolic links that lead out (followed as the
// kernel follows them, through the other links unpacked), links written through, device, pipe
// and socket entries; and checking that the links in a folder stay inside it.
#pragma once

#include <cstdint>
#include <functional>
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
// CRC-32 (a symbolic link's target too), that ends before the size it names, or whose data
// cannot be decoded is damaged and refuses the archive; so does an archive naming one entry twice
// (one path, however spelled, or one local header in two directory records). The links are
// checked as platform_links_stay_inside checks them. Fails on the first refused or unreadable
// entry, when the entries' bytes add up to more than `max_bytes`, or once `stop` (when given,
// asked before each entry, each block of data and each link checked) answers true, with the
// reason in `error`; the files and folders this call made are removed again, while a file that
// was there before and that an entry wrote over keeps what was written: unpack into a fresh
// folder to have nothing of a refused archive left.
bool platform_extract_zip(const char* archive_path, const char* destination, uint64_t max_bytes,
                          std::string* error, const std::function<bool()>& stop = nullptr);

// True when `folder` is a folder, not a symbolic link, and every symbolic link below it, followed
// as the kernel follows it (through the other links, a step that is not there taken as a folder
// that may yet be made), leads to the folder or below it; else false with the reason in
// `refusal`, naming the first link that does not, or whose way holds a step that cannot be looked
// up (only a step that is not there is taken as missing). The kernel's own limit holds: a link
// whose way passes more than 40 links is refused. What is there is looked up once and each link's
// target followed once, and the whole check takes at most PLATFORM_LINK_CHECK_STEPS steps (one
// path component each), past which the links are refused with that said.
inline constexpr uint64_t PLATFORM_LINK_CHECK_STEPS = uint64_t{1} << 20;
bool platform_links_stay_inside(const char* folder, std::string* refusal);
