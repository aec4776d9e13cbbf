#include "platform/platform_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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

// The steps of a path as the file system takes them: only '/' parts them, a backslash is part of
// a name.
std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// A path's steps joined by '/', without empty and "." steps: one text for every spelling of one
// path.
std::string path_key(const std::string& path) {
    std::string key;
    for (const std::string& part : split_components(path)) {
        if (part == ".") continue;
        if (!key.empty()) key += '/';
        key += part;
    }
    return key;
}

constexpr const char* kCancelled = "unpacking was cancelled";

// A name inside the archive that stays below the destination: relative, no "..".
bool safe_member_name(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (const std::string& part : split_components(name))
        if (part == "..") return false;
    return true;
}

// A symbolic link at `name` whose relative `target`, folded from the link's own folder, never
// climbs above the destination. Folding the text alone misses the links on the target's way,
// among them links unpacked after this one: links_stay_inside follows them once every entry is
// there.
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

// The kernel gives up on a path after following this many links.
constexpr int kMaxLinksFollowed = 40;

// Follows paths from a folder step by step as the kernel takes them: a link met on the way is
// replaced by its target (from "/" when that is absolute), ".." leaves the folder reached so far,
// and a step that is not there, or below something that is not a folder, is taken as a folder of
// that name, which the pack or its user may still make; a step that cannot be looked up ends the
// walk, unreadable. Each thing that is there is looked up once and kept as a node; a link's target
// is followed once, and where it ends and how many links its way passes (itself counted) are kept
// for every later path through it, as the kernel counts them anew on each: so a pack of 2,000
// links into one chain of 39 links whose targets each take 800 steps costs about 37,000 steps,
// where following each link afresh took 62 million file-system look-ups (half a minute). What is
// not there is looked up each time it is met; the budget of steps bounds that, and everything else.
class LinkWalk {
   public:
    enum class Result { Ok, TooManyLinks, OverBudget, Unreadable };

    // `real_root`: an absolute path without links, as std::filesystem::canonical gives it.
    explicit LinkWalk(const std::string& real_root) {
        m_nodes.push_back({0, Kind::Folder, false, false, false, 0, {}, "/", ""});
        std::string path;
        for (const std::string& name : split_components(real_root)) {
            path += '/' + name;
            const uint32_t parent = m_root;
            m_root = static_cast<uint32_t>(m_nodes.size());
            m_nodes.push_back({parent, Kind::Folder, false, false, false, 0, {}, path, ""});
            m_entries.emplace(key(parent, name), m_root);
        }
        m_nodes[m_root].inside = true;
    }

    // Follows `name`, a path below the root; `inside` tells whether it leads to the root or below.
    Result lead(const std::string& name, bool* inside) {
        Place at = {m_root, 0};
        int links = 0;
        const Result result = walk(at, name, links, 0);
        *inside = m_nodes[at.node].inside;
        return result;
    }

    const std::string& unreadable() const { return m_unreadable; }

   private:
    enum class Kind : uint8_t { Folder, Other, Link, Unreadable };
    // A place reached: a node, and below it `missing` folders that are not there.
    struct Place {
        uint32_t node;
        uint32_t missing;
    };
    struct Node {
        uint32_t parent;
        Kind kind;
        bool inside;     // the root or below it
        bool following;  // a link whose target is being followed
        bool followed;   // a link whose `end` and `links` hold
        int links;
        Place end;
        std::string path;    // a folder's, to look up what it holds
        std::string target;  // a link's
    };
    static constexpr uint32_t kNone = UINT32_MAX;

    static std::string key(uint32_t parent, std::string_view name) {
        std::string k(reinterpret_cast<const char*>(&parent), sizeof parent);
        k.append(name);
        return k;
    }

    // The node for `name` in the folder `parent`, or kNone when it is not there.
    uint32_t entry(uint32_t parent, std::string_view name) {
        if (m_nodes[parent].kind != Kind::Folder) return kNone;
        std::string k = key(parent, name);
        const auto found = m_entries.find(k);
        if (found != m_entries.end()) return found->second;
        std::string path = m_nodes[parent].path;
        if (path != "/") path += '/';
        path.append(name);
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
        Node node = {parent, Kind::Other, m_nodes[parent].inside, false, false, 0, {}, "", ""};
        // Only "not there" may be taken as a folder still to be made: a step that cannot be looked
        // up (a name or whole path too long, no search access, a failing disk) may hold a link
        // that the kernel, on a relative way or for another user, follows out.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            node.kind = Kind::Unreadable;
            m_unreadable = "look up " + path + ": " + ec.message();
        } else if (ec || !std::filesystem::exists(status)) {
            return kNone;
        } else if (std::filesystem::is_symlink(status)) {
            node.target = std::filesystem::read_symlink(path, ec).string();
            node.kind = ec ? Kind::Unreadable : Kind::Link;
            if (ec) m_unreadable = "read " + path + ": " + ec.message();
        } else if (std::filesystem::is_directory(status)) {
            node.kind = Kind::Folder;
            node.path = std::move(path);
        }
        const uint32_t id = static_cast<uint32_t>(m_nodes.size());
        m_nodes.push_back(std::move(node));
        m_entries.emplace(std::move(k), id);
        return id;
    }

    // Follows `path` from `at`, adding the links met to `links`; `depth` links are being followed
    // around this walk, each of which counts once it is done.
    Result walk(Place& at, const std::string& path, int& links, int depth) {
        if (!path.empty() && path[0] == '/') at = {0, 0};
        for (size_t start = 0; start < path.size();) {
            size_t stop = path.find('/', start);
            if (stop == std::string::npos) stop = path.size();
            const std::string_view step(path.data() + start, stop - start);
            start = stop + 1;
            if (step.empty() || step == ".") continue;
            if (++m_steps > PLATFORM_LINK_CHECK_STEPS) return Result::OverBudget;
            if (step == "..") {
                if (at.missing > 0)
                    at.missing--;
                else
                    at.node = m_nodes[at.node].parent;
                continue;
            }
            if (at.missing > 0) {
                at.missing++;
                continue;
            }
            const uint32_t next = entry(at.node, step);
            if (next == kNone) {
                at.missing = 1;
                continue;
            }
            if (m_nodes[next].kind == Kind::Unreadable) return Result::Unreadable;
            if (m_nodes[next].kind != Kind::Link) {
                at.node = next;
                continue;
            }
            const Result followed = follow(next, depth + 1);
            if (followed != Result::Ok) return followed;
            links += m_nodes[next].links;
            if (links > kMaxLinksFollowed) return Result::TooManyLinks;
            at = m_nodes[next].end;
        }
        return Result::Ok;
    }

    // Follows the target of the link `link` once, from the folder that holds it.
    Result follow(uint32_t link, int depth) {
        Node& node = m_nodes[link];  // a deque's elements stay where they are as it grows
        if (node.followed) return Result::Ok;
        // A link met again on its own way never ends; the kernel gives up on it as on a long way.
        if (node.following || depth > kMaxLinksFollowed) return Result::TooManyLinks;
        node.following = true;
        Place end = {node.parent, 0};
        int links = 1;
        const Result result = walk(end, node.target, links, depth);
        node.following = false;
        if (result != Result::Ok) return result;
        node.followed = true;
        node.links = links;
        node.end = end;
        return Result::Ok;
    }

    std::deque<Node> m_nodes;                             // [0] is "/"
    std::unordered_map<std::string, uint32_t> m_entries;  // by key(folder, name)
    uint32_t m_root = 0;
    uint64_t m_steps = 0;
    std::string m_unreadable;  // what could not be looked up or read, and why
};

// Checks the symbolic links at `links` (names below `root`), as the kernel follows them now that
// every entry is there: each leads to `root` or below it. The refusal, naming the first that does
// not, goes to `refusal`.
bool links_stay_inside(const std::string& root, const std::vector<std::string>& links,
                       const std::function<bool()>& stop, std::string* refusal) {
    std::error_code ec;
    const std::string real = std::filesystem::canonical(root, ec).string();
    if (ec) {
        *refusal = "cannot check the links: " + ec.message();
        return false;
    }
    LinkWalk walk(real);
    for (const std::string& name : links) {
        if (stop && stop()) {
            *refusal = kCancelled;
            return false;
        }
        bool inside = false;
        switch (walk.lead(name, &inside)) {
            case LinkWalk::Result::Ok: break;
            case LinkWalk::Result::TooManyLinks:
                *refusal = "refused link that runs through more than " + std::to_string(kMaxLinksFollowed) +
                           " links: " + name;
                return false;
            case LinkWalk::Result::OverBudget:
                *refusal = "refused links that take more than " + std::to_string(PLATFORM_LINK_CHECK_STEPS) +
                           " steps to follow; the check stopped at " + name;
                return false;
            case LinkWalk::Result::Unreadable:
                *refusal =
                    "cannot check the links: cannot " + walk.unreadable() + "; the check stopped at " + name;
                return false;
        }
        if (!inside) {
            *refusal = "refused link leading out of the folder: " + name;
            return false;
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
    uint32_t crc32;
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

// libarchive's seeking reader passes over a ZIP64 end record longer than 16 KiB, and would read
// the directory the end record names.
constexpr uint64_t LIBARCHIVE_ZIP64_END_MAX = 16384;

// The directory the ZIP64 end record names, found through `locator`, which starts at
// `locator_at`. The ZIP64 end record ends where the locator starts and the directory where the
// ZIP64 end record starts: libarchive takes the ZIP64 end record's directory offset alone and
// walks the directory until the next record is an end record.
bool zip64_directory(FILE* file, uint64_t locator_at, const PlatformZip64Locator& locator, Directory* out,
                     std::string* error) {
    const std::string unreadable = "not a readable ZIP archive: ";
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
// entries that record counts, at the offsets its records name: bytes in front of the archive
// that these offsets do not count refuse it. A central header's ZIP64 field gives its entry's
// local header offset where the header's own field is full. Two records naming one local header
// refuse the archive: libarchive would read the entry once. The archive is the `size` bytes of
// `file`; `crcs` gets the entries' CRC-32 values in the order libarchive's seeking reader reads
// the entries, that of their local headers, and `end_of_archive` where the end record ends,
// before any comment.
bool check_directory(FILE* file, uint64_t size, std::vector<uint32_t>* crcs, uint64_t* end_of_archive,
                     std::string* error) {
    const std::string unreadable = "not a readable ZIP archive: ";
    const size_t tail_size =
        size < PLATFORM_ZIP_END_WINDOW ? static_cast<size_t>(size) : PLATFORM_ZIP_END_WINDOW;
    const uint64_t tail_at = size - tail_size;
    std::vector<uint8_t> tail(tail_size);
    if (!read_at(file, tail_at, tail_size, tail.data())) return fail(error, unreadable + "it cannot be read");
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
    if (room && !read_at(file, locator_at, sizeof locator_bytes, locator_bytes))
        return fail(error, unreadable + "it cannot be read");
    if (room && platform_zip64_locator(locator_bytes, &locator)) {
        if (!zip64_directory(file, locator_at, locator, &directory, error)) return false;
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
        if (directory.end - at < sizeof header || !read_at(file, at, sizeof header, header) ||
            !platform_zip_central(header, &central))
            return fail(error, unreadable + "its central directory is damaged");
        const uint64_t record =
            uint64_t{sizeof header} + central.name_length + central.extra_length + central.comment_length;
        // The name, then the extra block.
        std::vector<uint8_t> named(size_t{central.name_length} + central.extra_length);
        PlatformZipSizes sizes;
        if (directory.end - at < record || !read_at(file, at + sizeof header, named.size(), named.data()) ||
            !platform_zip_sizes(&central, named.data() + central.name_length, &sizes))
            return fail(error, unreadable + "its central directory is damaged");
        std::string name(named.begin(), named.begin() + central.name_length);
        if (central.flags & (1u | 1u << 6)) return fail(error, "cannot unpack " + name + ": it is encrypted");
        if (!method_unpacked_here(central.method)) return refuse_method(error, name, central.method);
        listed.push_back({std::move(name), central.method, central.crc32, sizes.local_offset});
        at += record;
    }
    if (at != directory.end) return fail(error, unreadable + "its central directory is damaged");
    for (const Listed& entry : listed) {
        PlatformZipLocal local;
        if (entry.local_offset > directory.offset ||
            directory.offset - entry.local_offset < PLATFORM_ZIP_LOCAL_BYTES ||
            !read_at(file, entry.local_offset, PLATFORM_ZIP_LOCAL_BYTES, header) ||
            !platform_zip_local(header, &local))
            return fail(error, "cannot unpack " + entry.name + ": its local header is missing");
        if (local.flags & (1u | 1u << 6))
            return fail(error, "cannot unpack " + entry.name + ": it is encrypted");
        if (local.method != entry.method)
            return fail(error,
                        "cannot unpack " + entry.name +
                            ": its local header names another packing method than the archive's directory");
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.local_offset < b.local_offset; });
    crcs->clear();
    for (size_t i = 0; i < listed.size(); ++i) {
        if (i > 0 && listed[i].local_offset == listed[i - 1].local_offset)
            return fail(
                error, "cannot unpack " + listed[i].name + ": the archive's directory names its entry twice");
        crcs->push_back(listed[i].crc32);
    }
    *end_of_archive = end_at + PLATFORM_ZIP_END_BYTES;
    return true;
}

// libarchive reads the archive through this window onto the file that was checked. The window
// ends with the end record checked: libarchive looks for an end record among the last 16 KiB
// only (a longer comment would hide it) and takes the last it finds there.
struct Window {
    FILE* file;
    uint64_t size;
    uint64_t at;
    bool failed;  // reading the file failed
    std::vector<uint8_t> buffer;
};

la_ssize_t window_read(archive* a, void* data, const void** block) {
    Window* w = static_cast<Window*>(data);
    *block = w->buffer.data();
    if (w->at >= w->size) return 0;
    const size_t length =
        w->size - w->at < w->buffer.size() ? static_cast<size_t>(w->size - w->at) : w->buffer.size();
    if (!read_at(w->file, w->at, length, w->buffer.data())) {
        w->failed = true;
        archive_set_error(a, EIO, "the archive could not be read");
        return -1;
    }
    w->at += length;
    return static_cast<la_ssize_t>(length);
}

la_int64_t window_seek(archive*, void* data, la_int64_t offset, int whence) {
    Window* w = static_cast<Window*>(data);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? w->at : w->size;
    if (offset < 0 ? uint64_t{0} - static_cast<uint64_t>(offset) > base
                   : static_cast<uint64_t>(offset) > static_cast<uint64_t>(INT64_MAX) - base)
        return ARCHIVE_FATAL;
    w->at = base + static_cast<uint64_t>(offset);
    return static_cast<la_int64_t>(w->at);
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
                          std::string* error, const std::function<bool()>& stop) {
    if (!archive_path || !*archive_path || !destination || !*destination)
        return fail(error, "no archive or destination given");
    uint64_t size = 0;
    const std::unique_ptr<FILE, FileCloser> file(platform_open_regular(archive_path, &size));
    if (!file) return fail(error, std::string("not a readable ZIP archive: ") + std::strerror(errno));
    std::vector<uint32_t> crcs;  // by the order in which libarchive reads the entries
    Window window = {file.get(), 0, 0, false, std::vector<uint8_t>(size_t{1} << 16)};
    if (!check_directory(file.get(), size, &crcs, &window.size, error)) return false;
    if (crcs.empty()) return true;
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
    archive_read_set_seek_callback(in.get(), window_seek);
    if (archive_read_open2(in.get(), &window, nullptr, window_read, nullptr, nullptr) != ARCHIVE_OK)
        return fail(error, "not a readable ZIP archive: " + archive_text(in.get(), "open failed"));

    std::string root = destination;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // What this call created in the destination, each with everything below it, removed again
    // when the archive is refused part-way. What was there before stays, and a file there that an
    // entry wrote over keeps what was written.
    std::vector<std::string> created;
    std::vector<std::string> links;  // the symbolic links unpacked, by name
    // Every name unpacked, as the file system takes it: the writer would write a second entry of
    // one name over the first.
    std::unordered_set<std::string> unpacked;
    const auto refuse = [&](const std::string& text) {
        archive_write_close(out.get());
        std::error_code ec;
        for (auto it = created.rbegin(); it != created.rend(); ++it) std::filesystem::remove_all(*it, ec);
        return fail(error, text);
    };
    uint64_t total = 0;
    for (size_t index = 0;; ++index) {
        if (stop && stop()) return refuse(kCancelled);
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return refuse("not a readable ZIP archive: " + archive_text(in.get(), "bad entry"));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        if (!safe_member_name(name)) return refuse("refused archive entry outside the folder: " + name);
        if (index >= crcs.size())
            return refuse("not a readable ZIP archive: it holds more entries than its directory lists");
        if (!unpacked.insert(path_key(name)).second)
            return refuse("cannot unpack " + name + ": the archive holds two entries of that name");
        const mode_t type = archive_entry_filetype(entry);
        const char* hard = archive_entry_hardlink(entry);
        if (hard) {
            if (!safe_member_name(hard)) return refuse("refused link leading out of the folder: " + name);
            archive_entry_set_hardlink(entry, (root + "/" + hard).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target))
                return refuse("refused link leading out of the folder: " + name);
            // libarchive reads a link's target with its header and checks no CRC-32 of it.
            if (crc32(0, reinterpret_cast<const Bytef*>(target), static_cast<uInt>(std::strlen(target))) !=
                crcs[index])
                return refuse("cannot unpack " + name +
                              ": it is damaged (its target does not match its CRC-32)");
            links.push_back(name);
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
            if (stop && stop()) return refuse(kCancelled);
            const int r = archive_read_data_block(in.get(), &block, &length, &offset);
            if (r == ARCHIVE_EOF) break;
            // libarchive warns of an entry whose bytes do not match its CRC-32 or that ends
            // before the size it names, and fails on a stream it cannot decode.
            if (r != ARCHIVE_OK)
                return refuse(window.failed ? "cannot read " + name + " from the archive: " +
                                                  archive_text(in.get(), "read failed")
                                            : "cannot unpack " + name + ": it is damaged (" +
                                                  archive_text(in.get(), "read failed") + ")");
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
    std::string refusal;
    if (!links_stay_inside(root, links, stop, &refusal)) return refuse(refusal);
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return refuse("cannot finish unpacking: " + archive_text(out.get(), "close failed"));
    return true;
}

bool platform_links_stay_inside(const char* folder, std::string* refusal) {
    std::string ignored;
    if (!refusal) refusal = &ignored;
    if (!folder || !*folder) {
        *refusal = "no folder given";
        return false;
    }
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(root, ec);
    if (ec || !std::filesystem::is_directory(status)) {
        *refusal = std::filesystem::is_symlink(status)
                       ? "refused link leading out of the folder: " + root
                       : "cannot check the links: " + root + " is not a folder";
        return false;
    }
    std::vector<std::string> links;
    const size_t skip = root == "/" ? 1 : root.size() + 1;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec)) links.push_back(it->path().string().substr(skip));
    }
    if (ec) {
        *refusal = "cannot check the links: " + ec.message();
        return false;
    }
    return links_stay_inside(root, links, nullptr, refusal);
}
