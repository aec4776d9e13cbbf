#include "platform/platform_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/platform_fs.h"
#include "platform/platform_zip.h"

namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// A name inside the archive that stays below the destination: relative, no "..".
bool safe_member_name(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    for (const std::string& part : split_components(name))
        if (part == "..") return false;
    return true;
}

// A symbolic link at `name` whose relative `target`, folded from the link's own folder, never
// climbs above the destination. Every folder on the way is a real folder (links are not written
// through), so folding the text is the same as following it.
bool link_stays_inside(const std::string& name, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> at = split_components(name);
    if (!at.empty()) at.pop_back();
    for (const std::string& part : split_components(target)) {
        if (part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
        } else {
            at.push_back(part);
        }
    }
    return true;
}

std::string archive_text(archive* a, const char* fallback) {
    const char* s = archive_error_string(a);
    return s && *s ? s : fallback;
}

// Names of the packing methods an archive may name, for the refusal.
std::string method_name(uint16_t method) {
    switch (method) {
        case 9: return "deflate64";
        case 14: return "lzma";
        case 93: return "zstd";
        case 95: return "xz";
        case 98: return "ppmd";
        default: return "method " + std::to_string(method);
    }
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool read_at(FILE* file, uint64_t at, size_t size, uint8_t* out) {
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
}

// Stored, deflate and bzip2 need a few megabytes at most; the others (LZMA, XZ, zstd) take their
// window size from the archive itself, so a few bytes could make the process reserve gigabytes.
bool method_unpacked_here(uint16_t method) {
    return method == 0 || method == 8 || method == 12;
}

bool refuse_method(std::string* error, const std::string& name, uint16_t method) {
    return fail(error, "cannot unpack " + name +
                           ": it is packed with a method this program does not unpack (" +
                           method_name(method) + "); stored, deflate and bzip2 entries are unpacked");
}

struct Listed {
    std::string name;
    uint16_t method;
    uint64_t local_offset;
};

// Where the central directory lies and how many entries it counts, as the end record libarchive
// follows names them, and where the record after the directory starts.
struct Directory {
    uint64_t offset;
    uint64_t size;
    uint64_t entries;
    uint64_t end;
};

// libarchive's seeking reader looks for the end record among the file's last 16 KiB, and takes
// the ZIP64 locator before it only when the locator lies inside them too; it passes over a ZIP64
// end record longer than 16 KiB. Either time it would read the directory the end record names.
constexpr uint64_t LIBARCHIVE_TAIL_BYTES = 16384;
constexpr uint64_t LIBARCHIVE_ZIP64_END_MAX = 16384;

// The directory the ZIP64 end record names, found through `locator`, which starts at
// `locator_at` in a file of `size` bytes. The ZIP64 end record ends where the locator starts and
// the directory where the ZIP64 end record starts: libarchive takes the ZIP64 end record's
// directory offset alone and walks the directory until the next record is an end record.
bool zip64_directory(FILE* file, uint64_t size, uint64_t locator_at, const PlatformZip64Locator& locator,
                     Directory* out, std::string* error) {
    const std::string unreadable = "not a readable ZIP archive: ";
    if (size - locator_at > LIBARCHIVE_TAIL_BYTES)
        return fail(error, unreadable + "its ZIP64 records lie too far from the end of the file");
    if (locator.end_disk != 0 || locator.disks != 1)
        return fail(error, unreadable + "it spans several disks");
    uint8_t bytes[PLATFORM_ZIP64_END_BYTES];
    PlatformZip64End end;
    const uint64_t span = locator.end_offset <= locator_at ? locator_at - locator.end_offset : 0;
    if (span < sizeof bytes || span > LIBARCHIVE_ZIP64_END_MAX ||
        !read_at(file, locator.end_offset, sizeof bytes, bytes) || !platform_zip64_end(bytes, &end) ||
        end.record_size != span - PLATFORM_ZIP64_END_LEAD_BYTES)
        return fail(error, unreadable + "its ZIP64 end record is damaged");
    if (end.disk != 0 || end.directory_disk != 0 || end.disk_entries != end.entries)
        return fail(error, unreadable + "it spans several disks");
    if (end.directory_size > locator.end_offset ||
        end.directory_offset != locator.end_offset - end.directory_size)
        return fail(error, unreadable + "its central directory is not where its end record says");
    *out = {end.directory_offset, end.directory_size, end.entries, locator.end_offset};
    return true;
}

// Checks every entry the central directory lists before libarchive reads any of them: libarchive
// decodes an entry's data while it reads its header (a link's target), with the method the local
// header names. So each entry's method is one unpacked here and its local header names the same,
// and no entry is encrypted. The directory is the one libarchive's seeking reader walks: the one
// the ZIP64 end record names when its locator stands before the (last) end record, else the one
// the end record names. It must end where the record that names it starts and hold exactly the
// entries that record counts, with no data before the archive; a central header's ZIP64 field
// gives its entry's local header offset where the header's own field is full.
// `count` gets their number.
bool check_directory(const char* path, size_t* count, std::string* error) {
    const std::string unreadable = "not a readable ZIP archive: ";
    uint64_t size = 0;
    const std::unique_ptr<FILE, FileCloser> file(platform_open_regular(path, &size));
    if (!file) return fail(error, unreadable + std::strerror(errno));
    const size_t tail_size =
        size < PLATFORM_ZIP_END_WINDOW ? static_cast<size_t>(size) : PLATFORM_ZIP_END_WINDOW;
    const uint64_t tail_at = size - tail_size;
    std::vector<uint8_t> tail(tail_size);
    if (!read_at(file.get(), tail_at, tail_size, tail.data()))
        return fail(error, unreadable + "it cannot be read");
    const size_t found = platform_zip_find_end(tail.data(), tail_size);
    PlatformZipEnd end;
    if (found == tail_size || !platform_zip_end(tail.data() + found, &end))
        return fail(error, unreadable + "it has no end record");
    const uint64_t end_at = tail_at + found;
    Directory directory = {end.directory_offset, end.directory_size, end.entries, end_at};
    uint8_t locator_bytes[PLATFORM_ZIP64_LOCATOR_BYTES];
    PlatformZip64Locator locator;
    const bool room = end_at >= sizeof locator_bytes;
    const uint64_t locator_at = room ? end_at - sizeof locator_bytes : 0;
    if (room && !read_at(file.get(), locator_at, sizeof locator_bytes, locator_bytes))
        return fail(error, unreadable + "it cannot be read");
    if (room && platform_zip64_locator(locator_bytes, &locator)) {
        if (!zip64_directory(file.get(), size, locator_at, locator, &directory, error)) return false;
    } else {
        if (end.disk != 0 || end.directory_disk != 0 || end.disk_entries != end.entries)
            return fail(error, unreadable + "it spans several disks");
        if (directory.offset + directory.size != end_at)
            return fail(error, unreadable + "its central directory is not where its end record says");
    }

    std::vector<Listed> listed;
    uint64_t at = directory.offset;
    uint8_t header[PLATFORM_ZIP_CENTRAL_BYTES];
    for (uint64_t i = 0; i < directory.entries; ++i) {
        PlatformZipCentral central;
        if (directory.end - at < sizeof header || !read_at(file.get(), at, sizeof header, header) ||
            !platform_zip_central(header, &central))
            return fail(error, unreadable + "its central directory is damaged");
        const uint64_t record =
            uint64_t{sizeof header} + central.name_length + central.extra_length + central.comment_length;
        // The name, then the extra block.
        std::vector<uint8_t> named(size_t{central.name_length} + central.extra_length);
        PlatformZipSizes sizes;
        if (directory.end - at < record ||
            !read_at(file.get(), at + sizeof header, named.size(), named.data()) ||
            !platform_zip_sizes(&central, named.data() + central.name_length, &sizes))
            return fail(error, unreadable + "its central directory is damaged");
        std::string name(named.begin(), named.begin() + central.name_length);
        if (central.flags & (1u | 1u << 6)) return fail(error, "cannot unpack " + name + ": it is encrypted");
        if (!method_unpacked_here(central.method)) return refuse_method(error, name, central.method);
        listed.push_back({std::move(name), central.method, sizes.local_offset});
        at += record;
    }
    if (at != directory.end) return fail(error, unreadable + "its central directory is damaged");
    for (const Listed& entry : listed) {
        PlatformZipLocal local;
        if (entry.local_offset > directory.offset ||
            directory.offset - entry.local_offset < PLATFORM_ZIP_LOCAL_BYTES ||
            !read_at(file.get(), entry.local_offset, PLATFORM_ZIP_LOCAL_BYTES, header) ||
            !platform_zip_local(header, &local))
            return fail(error, "cannot unpack " + entry.name + ": its local header is missing");
        if (local.flags & (1u | 1u << 6))
            return fail(error, "cannot unpack " + entry.name + ": it is encrypted");
        if (local.method != entry.method)
            return fail(error,
                        "cannot unpack " + entry.name +
                            ": its local header names another packing method than the archive's directory");
    }
    *count = listed.size();
    return true;
}

// The first folder or file on the way from `root` to its entry `name` that is not there yet:
// what unpacking the entry creates first, the rest below it. Empty when every step is there.
// Only '/' parts the steps here, as it does for the writer: a backslash is part of a name.
std::string first_missing(const std::string& root, const std::string& name) {
    size_t start = 0;
    while (start < name.size()) {
        size_t stop = name.find('/', start);
        if (stop == std::string::npos) stop = name.size();
        if (stop > start) {
            const std::string path = root + "/" + name.substr(0, stop);
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
        }
        start = stop + 1;
    }
    return "";
}

}  // namespace

bool platform_extract_zip(const char* archive_path, const char* destination, uint64_t max_bytes,
                          std::string* error) {
    if (!archive_path || !*archive_path || !destination || !*destination)
        return fail(error, "no archive or destination given");
    size_t count = 0;
    if (!check_directory(archive_path, &count, error)) return false;
    if (count == 0) return true;
    std::unique_ptr<archive, ReaderDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
    if (!in || !out) return fail(error, "libarchive could not start");
    // The seeking reader follows the central directory checked above; the streaming one would
    // walk whatever local headers it meets.
    archive_read_support_format_zip_seekable(in.get());
    // Names were checked above and are written below the destination's absolute path, so only
    // the refusal to write through a link already unpacked is left to the writer.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archive_path, 1 << 16) != ARCHIVE_OK)
        return fail(error, "not a readable ZIP archive: " + archive_text(in.get(), "open failed"));

    std::string root = destination;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // What this call created in the destination, each with everything below it, removed again
    // when the archive is refused part-way; what was there before stays.
    std::vector<std::string> created;
    const auto refuse = [&](const std::string& text) {
        archive_write_close(out.get());
        std::error_code ec;
        for (auto it = created.rbegin(); it != created.rend(); ++it) std::filesystem::remove_all(*it, ec);
        return fail(error, text);
    };
    uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return refuse("not a readable ZIP archive: " + archive_text(in.get(), "bad entry"));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        if (!safe_member_name(name)) return refuse("refused archive entry outside the folder: " + name);
        const mode_t type = archive_entry_filetype(entry);
        const char* hard = archive_entry_hardlink(entry);
        if (hard) {
            if (!safe_member_name(hard)) return refuse("refused link leading out of the folder: " + name);
            archive_entry_set_hardlink(entry, (root + "/" + hard).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target))
                return refuse("refused link leading out of the folder: " + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return refuse("refused special file in the archive: " + name);
        }
        // The writer makes a file as long as its entry says, whatever data follows: the size an
        // entry names counts at once, and its data only where it reaches past that size.
        uint64_t declared = 0;
        if (archive_entry_size_is_set(entry)) {
            const int64_t size = archive_entry_size(entry);
            if (size < 0 || static_cast<uint64_t>(size) > max_bytes - total)
                return refuse("the archive unpacks to more than " + std::to_string(max_bytes) + " bytes");
            declared = static_cast<uint64_t>(size);
            total += declared;
        }
        // Archives made without Unix modes may carry none at all; the owner keeps access.
        const mode_t owner = type == AE_IFDIR ? 0700 : 0600;
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | owner);
        archive_entry_set_pathname(entry, (root + "/" + name).c_str());
        std::string missing = first_missing(root, name);
        if (!missing.empty()) created.push_back(std::move(missing));
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return refuse("cannot unpack " + name + ": " + archive_text(out.get(), "write failed"));
        uint64_t reached = declared;  // the file's length so far, as counted in `total`
        for (;;) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(in.get(), &block, &length, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return refuse("cannot read " + name +
                              " from the archive: " + archive_text(in.get(), "read failed"));
            const uint64_t start = offset > 0 ? static_cast<uint64_t>(offset) : 0;
            if (start > max_bytes || length > max_bytes - start)
                return refuse("the archive unpacks to more than " + std::to_string(max_bytes) + " bytes");
            const uint64_t end = start + length;
            const uint64_t grows = end > reached ? end - reached : 0;
            if (grows > max_bytes - total)
                return refuse("the archive unpacks to more than " + std::to_string(max_bytes) + " bytes");
            total += grows;
            if (end > reached) reached = end;
            if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK)
                return refuse("cannot unpack " + name + ": " + archive_text(out.get(), "write failed"));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return refuse("cannot unpack " + name + ": " + archive_text(out.get(), "write failed"));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return refuse("cannot finish unpacking: " + archive_text(out.get(), "close failed"));
    return true;
}
