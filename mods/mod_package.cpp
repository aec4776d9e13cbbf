/*
 * Turns an installed package folder into a deterministic ZIP byte stream and hashes or exports it.
 * The central path is pack_tree, which walks, sorts and reads the files and pushes bytes into a
 * sink: one sink collects the archive, the other feeds SHA-256, so both see the same sequence for
 * the same tree. Digests are memoized in the runtime's digest_cache, which the allowlist check and
 * the C digest call reach through package_digest. The C export call packs afresh and hands out a
 * malloc'd copy that must go back through the matching free function.
 */
#include "mods/mod_package.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "mods/mod_archive.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_selection.h"
#include "mods/mod_store.h"
#include "runtime/checksum.h"

namespace Pellory {

namespace fs = std::filesystem;

namespace {

// Returns false so that callers can report and leave in one statement; a null `error` drops the
// message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into UTF-16
// code units; false for anything else.
bool utf16_units(std::string_view text, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text is refused instead of read past.
        if (text.size() - i < n) return false;
        for (size_t k = 1; k < n; k++) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        // Above U+FFFF one code point becomes a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction: the top ten bits 0x3D give D83D, the low ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return true;
}

// The sort key is converted once per file and kept beside the path, so the sort compares
// ready-made units and a bad name is refused before sorting starts.
struct WalkedFile {
    fs::path path;                      // as the walk met it
    std::vector<std::u16string> order;  // its components below the root, as UTF-16
};

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Little-endian, low half first, as ZIP requires: 0x04034B50 comes out as the bytes 50 4B 03 04.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// What the central directory must repeat about an entry, kept until all file data has been
// emitted.
struct Written {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
};

// The fields that local and central headers share, from "version needed" to "extra length".
void put_common(std::vector<uint8_t>& out, const Written& w) {
    put16(out, 20);  // version needed to extract
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put16(out, 0);   // time
    put16(out, 0);   // date
    put32(out, w.crc);
    // Compressed and uncompressed size are equal because entries are stored. Both precede the
    // data, so a file has to be read in full before its header can be built.
    put32(out, w.size);
    put32(out, w.size);
    put16(out, static_cast<uint32_t>(w.name.size()));
    put16(out, 0);  // extra field length
}

// Packs `folder` into the bytes handed to `sink` in order, `reserve` told the expected size
// first. The digest streams them into the hash; the archive keeps them.
template <typename Sink>
bool pack_tree(const fs::path& folder, Sink& sink, std::string* error) {
    std::vector<WalkedFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (!ec) {
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            fs::file_status status = it->symlink_status(type_ec);
            // symlink_status does not follow links, so a link, or an entry whose type is unclear,
            // is asked again through status() and judged by its target.
            if (!type_ec && (status.type() == fs::file_type::symlink ||
                             status.type() == fs::file_type::unknown || status.type() == fs::file_type::none))
                status = it->status(type_ec);
            if (!type_ec && fs::is_regular_file(status)) files.push_back({it->path(), {}});
        }
        // Catches a folder that could not be opened as well as a walk that broke off midway; going
        // on with a partial list would yield a digest for a partial package.
        if (ec) return fail(error, "cannot walk the package: " + ec.message());
    }
    if (files.empty()) return fail(error, "package directory is empty");

    // A name that is not UTF-8 has no UTF-16 order, and could not be created on every peer.
    for (WalkedFile& file : files) {
        for (const fs::path& part : file.path.lexically_relative(folder)) {
            std::u16string units;
            if (!utf16_units(part.native(), units))
                return fail(error, "unsafe path in package: " +
                                       file.path.lexically_relative(folder).generic_string());
            file.order.push_back(std::move(units));
        }
    }
    // Component by component, a component that is a prefix of the other first: 'a/b' before
    // 'a.txt', which plain byte order of the joined texts would reverse.
    std::sort(files.begin(), files.end(),
              [](const WalkedFile& a, const WalkedFile& b) { return a.order < b.order; });
    if (files.size() > kPackageMaxFiles) return fail(error, "package has too many files");

    // An archive is built in one buffer sized from the files' sizes up front: growing it file by
    // file copied and faulted in the whole archive again at every step (seconds for 64 MiB).
    uint64_t expected = 22;
    for (const WalkedFile& file : files) {
        std::error_code size_ec;
        const uintmax_t bytes = fs::file_size(file.path, size_ec);
        expected += 76 + 2 * file.path.native().size() + (size_ec ? 0 : bytes);
    }
    // The cap keeps an oversized package from reserving its whole size before the limit check
    // below refuses it.
    sink.reserve(std::min<uint64_t>(expected, kPackageMaxArchive + (uint64_t{1} << 20)));
    std::vector<Written> written;
    written.reserve(files.size());
    std::vector<uint8_t> bytes, header;
    uint64_t length = 0;
    // The running length is counted here because a sink need not know its position; offsets are
    // taken from it.
    auto emit = [&](const uint8_t* data, size_t size) {
        sink.put(data, size);
        length += size;
    };
    for (const WalkedFile& file : files) {
        std::error_code rel_ec;
        const fs::path relative = fs::relative(file.path, folder, rel_ec);
        if (rel_ec || relative.empty()) return fail(error, "cannot relativize " + file.path.string());
        Written w;
        w.name = relative.generic_string();
        if (!safe_archive_name(w.name)) return fail(error, "unsafe path in package: " + w.name);
        if (!read_file(file.path, bytes, error)) return false;
        // Tested before anything of this file is emitted. The limit also keeps sizes and offsets
        // well inside the 32-bit ZIP fields.
        if (length + bytes.size() > kPackageMaxArchive)
            return fail(error, "package exceeds the archive size limit");
        w.crc = crc32_compute(bytes.data(), bytes.size());
        w.size = static_cast<uint32_t>(bytes.size());
        // Must be taken before the header is emitted, since a directory record points at the
        // entry's local header, not at its data.
        w.offset = static_cast<uint32_t>(length);
        header.clear();
        put32(header, 0x04034B50);
        put_common(header, w);
        header.insert(header.end(), w.name.begin(), w.name.end());
        emit(header.data(), header.size());
        emit(bytes.data(), bytes.size());
        written.push_back(std::move(w));
    }
    // All entries are out, so the current length is where the central directory starts.
    const uint32_t directory = static_cast<uint32_t>(length);
    // Reuses the header buffer. The directory is gathered in memory first because the end record
    // after it states its size.
    std::vector<uint8_t>& out = header;
    out.clear();
    for (const Written& w : written) {
        put32(out, 0x02014B50);
        put16(out, 20);  // version made by
        put_common(out, w);
        put16(out, 0);  // comment length
        put16(out, 0);  // disk number
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, w.offset);
        out.insert(out.end(), w.name.begin(), w.name.end());
    }
    // Measured before the end record is appended to the same buffer, which would otherwise be
    // counted in.
    const uint32_t directory_size = static_cast<uint32_t>(out.size());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // Entries on this disk and entries in total, equal for a single-part archive; kPackageMaxFiles
    // keeps them within 16 bits.
    put16(out, static_cast<uint32_t>(written.size()));
    put16(out, static_cast<uint32_t>(written.size()));
    put32(out, directory_size);
    put32(out, directory);
    put16(out, 0);
    emit(out.data(), out.size());
    return true;
}

struct VectorSink {
    std::vector<uint8_t>& out;
    void reserve(uint64_t size) { out.reserve(static_cast<size_t>(size)); }
    void put(const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }
};

// SHA-256 of the archive without holding it: the lobby waits on the first digest of a package,
// and a 64 MiB archive buffer costs more in fresh pages than the hash itself.
struct DigestSink {
    // Declared before `ok`, whose initializer uses it; members are initialized in declaration
    // order.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    ~DigestSink() { EVP_MD_CTX_free(ctx); }
    void reserve(uint64_t) {}
    // A failure sticks: later data is skipped, and the packer learns nothing of it until finish()
    // returns false.
    void put(const uint8_t* data, size_t size) { ok = ok && EVP_DigestUpdate(ctx, data, size) == 1; }
    // To be called once, after the last put. `digest` is left untouched on failure.
    bool finish(std::string& digest) {
        uint8_t sum[32];
        unsigned int length = 0;
        ok = ok && EVP_DigestFinal_ex(ctx, sum, &length) == 1 && length == 32;
        if (ok) digest = hex32(sum);
        return ok;
    }
};

}  // namespace

bool zip_store_tree(const fs::path& folder, std::vector<uint8_t>& out, std::string* error) {
    // The sink only appends, so leftovers from the caller would end up in front of the archive.
    out.clear();
    VectorSink sink{out};
    return pack_tree(folder, sink, error);
}

namespace {

std::string archive_digest(const std::vector<uint8_t>& archive) {
    uint8_t sum[32];
    sha256_compute(archive.data(), archive.size(), sum);
    return hex32(sum);
}

// Exact version match, null when absent. The pointer refers into the catalog and lasts only as
// long as that entry does.
const Package* installed(const Runtime& runtime, std::string_view id, std::string_view version) {
    const auto versions = runtime.catalog.find(std::string(id));
    if (versions == runtime.catalog.end()) return nullptr;
    const auto it = versions->second.find(std::string(version));
    return it == versions->second.end() ? nullptr : &it->second;
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool package_digest(Runtime& runtime, std::string_view package_id, std::string_view version,
                    std::string& digest) {
    const std::string key = std::string(package_id) + "@" + std::string(version);
    const auto memo = runtime.digest_cache.find(key);
    if (memo != runtime.digest_cache.end()) {
        digest = memo->second;
        // An empty string is the remembered mark of an earlier failure.
        return !digest.empty();
    }
    // The empty entry is created before the work starts, so each failing return below leaves the
    // failure mark behind without further code.
    std::string& entry = runtime.digest_cache[key];
    const Package* package = installed(runtime, package_id, version);
    DigestSink sink;
    if (package == nullptr || !pack_tree(package->folder, sink, nullptr) || !sink.finish(entry)) return false;
    digest = entry;
    return true;
}

bool cosmetic_allowed(Runtime& runtime, const Package& package) {
    if (runtime.cosmetic_allow.empty() || package.id.empty() || package.version.empty()) return false;
    const std::string wanted = package.id + "@" + package.version;
    const std::string& list = runtime.cosmetic_allow;
    size_t start = 0;
    // With "a@1;b@2" (size 7) the first entry stops at 3 and the next starts at 4; that one stops
    // at 7, start becomes 8 and the loop ends. A start equal to the size is still valid for substr
    // and gives an empty entry, which is skipped.
    while (start <= list.size()) {
        size_t stop = list.find(';', start);
        if (stop == std::string::npos) stop = list.size();
        const std::string entry = trim(std::string_view(list).substr(start, stop - start));
        start = stop + 1;
        if (entry.empty()) continue;
        const size_t hash = entry.find('#');
        if (trim(std::string_view(entry).substr(0, hash)) != wanted) continue;
        const std::string given =
            hash == std::string::npos ? std::string() : trim(std::string_view(entry).substr(hash + 1));
        // An entry without a digest accepts the version whatever its contents, and saves packing
        // it.
        if (given.empty()) return true;
        std::string digest;
        // A package that cannot be packed ends the search: no later entry may vouch for it.
        if (!package_digest(runtime, package.id, package.version, digest)) return false;
        // Sizes are compared first because this form of std::equal would read past a shorter
        // digest. Letter case is ignored, and a mismatch moves on to the next entry.
        if (given.size() == digest.size() && std::equal(given.begin(), given.end(), digest.begin(),
                                                        [](char a, char b) { return fold(a) == fold(b); }))
            return true;
    }
    return false;
}

}  // namespace Pellory

namespace {

// Truncates to fit and always terminates; a null or zero-sized buffer is skipped.
void put_text(char* out, unsigned cap, const std::string& text) {
    if (out && cap) std::snprintf(out, cap, "%s", text.c_str());
}

int export_fail(char* error_out, unsigned error_cap, const std::string& message) {
    put_text(error_out, error_cap, message);
    return 0;
}

}  // namespace

int snes_mod_runtime_package_digest_c(const char* id, const char* version, char* dst, unsigned cap) {
    using namespace Pellory;
    if (dst && cap) dst[0] = '\0';
    Runtime& runtime = state();
    if (!id || !runtime.initialized) return 0;
    std::string wanted = version ? version : "";
    // A null or empty version means the currently selected one.
    if (wanted.empty()) {
        const Package* selected = selected_package(runtime, id);
        if (!selected) return 0;
        wanted = selected->version;
    }
    std::string digest;
    if (!package_digest(runtime, id, wanted, digest)) return 0;
    // Without a buffer the call just tells whether a digest can be had.
    if (!dst || !cap) return 1;
    // 64 digits plus the terminator; a smaller buffer keeps the empty string set at the start.
    if (cap < 65) return 0;
    std::memcpy(dst, digest.c_str(), 65);
    return 1;
}

int snes_mod_runtime_export_package_c(const char* id, const char* version, uint8_t** blob, int* size,
                                      char* digest_out, unsigned digest_cap, char* error_out,
                                      unsigned error_cap) {
    using namespace Pellory;
    // Outputs are cleared before any check, so every failing return leaves a null blob and zero
    // size.
    if (blob) *blob = nullptr;
    if (size) *size = 0;
    put_text(digest_out, digest_cap, "");
    put_text(error_out, error_cap, "");
    if (!id || !version || !blob || !size) return export_fail(error_out, error_cap, "bad arguments");
    Runtime& runtime = state();
    if (!runtime.initialized) return export_fail(error_out, error_cap, "mod runtime is not initialized");
    const auto versions = runtime.catalog.find(id);
    if (versions == runtime.catalog.end())
        return export_fail(error_out, error_cap, std::string("not installed: ") + id);
    const auto it = versions->second.find(version);
    if (it == versions->second.end())
        return export_fail(error_out, error_cap, std::string(id) + " is not installed at version " + version);
    std::vector<uint8_t> archive;
    std::string error;
    if (!zip_store_tree(it->second.folder, archive, &error))
        return export_fail(error_out, error_cap, error.empty() ? "could not pack the package" : error);
    // Hashes the very bytes being exported instead of asking the cache, so digest and blob belong
    // together even if the folder changed since the cached value was computed.
    const std::string digest = archive_digest(archive);
    if (digest_out) {
        // Checked before the blob is allocated, so this return has nothing to release.
        if (digest_cap < 65) return export_fail(error_out, error_cap, "digest buffer too small");
        std::memcpy(digest_out, digest.c_str(), 65);
    }
    // malloc pairs with the free() in snes_mod_runtime_free_blob_c. Asking for at least one byte
    // avoids malloc(0), whose null result would look like running out of memory.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(archive.empty() ? 1 : archive.size()));
    if (!copy) return export_fail(error_out, error_cap, "out of memory packing the package");
    if (!archive.empty()) std::memcpy(copy, archive.data(), archive.size());
    *blob = copy;
    *size = static_cast<int>(archive.size());
    return 1;
}

void snes_mod_runtime_free_blob_c(uint8_t* blob) {
    std::free(blob);
}
