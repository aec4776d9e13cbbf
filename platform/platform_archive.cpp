#include "platform/platform_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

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

// The packing method of the entry just read, from the reader's format name ("ZIP 2.0 (deflation)"),
// and whether it is one unpacked here. Stored, deflate and bzip2 need a few megabytes at most; the
// others (LZMA, XZ, zstd) take their window size from the archive itself, so a few bytes could
// make the process reserve gigabytes.
bool method_unpacked_here(archive* a, std::string* method) {
    const char* format = archive_format_name(a);
    const std::string text = format ? format : "";
    const size_t open = text.rfind('(');
    *method = open == std::string::npos ? text : text.substr(open + 1, text.size() - open - 2);
    return *method == "uncompressed" || *method == "deflation" || *method == "bzip";
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool platform_extract_zip(const char* archive_path, const char* destination, uint64_t max_bytes,
                          std::string* error) {
    if (!archive_path || !*archive_path || !destination || !*destination)
        return fail(error, "no archive or destination given");
    std::unique_ptr<archive, ReaderDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
    if (!in || !out) return fail(error, "libarchive could not start");
    archive_read_support_format_zip(in.get());
    // Names were checked above and are written below the destination's absolute path, so only
    // the refusal to write through a link already unpacked is left to the writer.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archive_path, 1 << 16) != ARCHIVE_OK)
        return fail(error, "not a readable ZIP archive: " + archive_text(in.get(), "open failed"));

    std::string root = destination;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail(error, "not a readable ZIP archive: " + archive_text(in.get(), "bad entry"));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        if (!safe_member_name(name)) return fail(error, "refused archive entry outside the folder: " + name);
        std::string method;
        if (!method_unpacked_here(in.get(), &method))
            return fail(error, "cannot unpack " + name +
                                   ": it is packed with a method this program does not unpack (" + method +
                                   "); stored, deflate and bzip2 entries are unpacked");
        const mode_t type = archive_entry_filetype(entry);
        const char* hard = archive_entry_hardlink(entry);
        if (hard) {
            if (!safe_member_name(hard))
                return fail(error, "refused link leading out of the folder: " + name);
            archive_entry_set_hardlink(entry, (root + "/" + hard).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target))
                return fail(error, "refused link leading out of the folder: " + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail(error, "refused special file in the archive: " + name);
        }
        // The writer makes a file as long as its entry says, whatever data follows: the size an
        // entry names counts at once, and its data only where it reaches past that size.
        uint64_t declared = 0;
        if (archive_entry_size_is_set(entry)) {
            const int64_t size = archive_entry_size(entry);
            if (size < 0 || static_cast<uint64_t>(size) > max_bytes - total)
                return fail(error,
                            "the archive unpacks to more than " + std::to_string(max_bytes) + " bytes");
            declared = static_cast<uint64_t>(size);
            total += declared;
        }
        // Archives made without Unix modes may carry none at all; the owner keeps access.
        const mode_t owner = type == AE_IFDIR ? 0700 : 0600;
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | owner);
        archive_entry_set_pathname(entry, (root + "/" + name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(error, "cannot unpack " + name + ": " + archive_text(out.get(), "write failed"));
        uint64_t reached = declared;  // the file's length so far, as counted in `total`
        for (;;) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(in.get(), &block, &length, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return fail(error, "cannot read " + name +
                                       " from the archive: " + archive_text(in.get(), "read failed"));
            const uint64_t start = offset > 0 ? static_cast<uint64_t>(offset) : 0;
            if (start > max_bytes || length > max_bytes - start)
                return fail(error,
                            "the archive unpacks to more than " + std::to_string(max_bytes) + " bytes");
            const uint64_t end = start + length;
            const uint64_t grows = end > reached ? end - reached : 0;
            if (grows > max_bytes - total)
                return fail(error,
                            "the archive unpacks to more than " + std::to_string(max_bytes) + " bytes");
            total += grows;
            if (end > reached) reached = end;
            if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK)
                return fail(error, "cannot unpack " + name + ": " + archive_text(out.get(), "write failed"));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(error, "cannot unpack " + name + ": " + archive_text(out.get(), "write failed"));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return fail(error, "cannot finish unpacking: " + archive_text(out.get(), "close failed"));
    return true;
}
