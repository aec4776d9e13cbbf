/*
 * Reads a ZIP package wholly into memory, checks its directory, unpacks it into a staging folder
 * under the mods root and renames that folder to packages/ID/VERSION. Each stage runs only if the
 * one before succeeded, so a bad archive is refused before an installed copy is touched. A failure
 * after staging began removes the staging folder. The blob entry point at the end wraps the same
 * installer: it checks a digest, writes the bytes to a temporary archive, installs that in replace
 * mode, then rescans the catalog and selects the version. The rename function and the step hook
 * are process-wide and can be swapped.
 */
#include "mods/mod_archive.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mods/mod_inflate.h"
#include "mods/mod_manifest.h"
#include "mods/mod_store.h"
#include "mods/mod_toml.h"
#include "mods/mod_validation.h"
#include "platform/platform_fs.h"
#include "platform/platform_zip.h"
#include "runtime/checksum.h"

namespace fs = std::filesystem;

namespace Pellory {

namespace {

void default_rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
}

ArchivePublishRename publish_rename = default_rename;
ArchiveStepHook step_hook = nullptr;

// Marks the point before each change the installer makes on disk.
void step() {
    if (step_hook) step_hook();
}

// Always returns false, so a caller can record the message and leave in one statement. A null
// `error` drops the message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// The name's components after lexical normalisation; false when it normalises to nothing,
// climbs above its start or ends in a separator.
bool normal_components(std::string_view name, std::vector<std::string_view>& parts) {
    parts.clear();
    bool trailing = false;
    size_t start = 0;
    // The bound is <= so that a name ending in a separator yields one last empty part: "a/" has
    // size 2, the second round starts at 2, and the empty part sets `trailing`.
    while (start <= name.size()) {
        size_t stop = start;
        while (stop < name.size() && name[stop] != '/' && name[stop] != '\\') ++stop;
        const std::string_view part = name.substr(start, stop - start);
        const bool last = stop >= name.size();
        if (part.empty() || part == ".") {
            trailing = last && !parts.empty();
        } else if (part == "..") {
            if (parts.empty() || parts.back() == "..") return false;
            parts.pop_back();
            // A final ".." names a folder just as a final separator does, so "a/b/.." is refused
            // although "a" remains.
            trailing = last && !parts.empty();
        } else {
            parts.push_back(part);
            trailing = false;
        }
        start = stop + 1;
    }
    return !parts.empty() && !trailing;
}

// True only for a path strictly below `folder`. The '/' required after the prefix keeps a sibling
// such as "/mods/s12/x" from counting as inside "/mods/s1".
bool path_inside(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    return p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

// Creates or truncates a regular file without following a link at its place.
bool write_entry(const fs::path& target, const uint8_t* data, size_t size) {
    std::error_code ec;
    // symlink_status looks at the link itself, not its target. Two entries can normalise to one
    // path, such as "a" and "./a"; the earlier file is removed here and the later entry takes its
    // place.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::regular || status.type() == fs::file_type::symlink)
        fs::remove(target, ec);
    FILE* file = platform_create_exclusive(target.c_str());
    if (!file) return false;
    // On the disk before the folder is published, so that a package in place is whole.
    const bool written = (size == 0 || std::fwrite(data, 1, size, file) == size) && platform_file_sync(file);
    // The close comes first in the expression so that the file is closed even when the write or
    // the sync failed.
    return std::fclose(file) == 0 && written;
}

// Makes every folder below `staging`, and `staging` itself, durable with its entries.
bool sync_folders(const fs::path& staging) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staging, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !ec && !platform_folder_sync(it->path().c_str())) return false;
    }
    // The loop also ends on an iteration error, which `ec` still holds here, so a walk that was
    // cut short is not reported as synced.
    return !ec && platform_folder_sync(staging.c_str());
}

bool read_directory(const std::vector<uint8_t>& bytes, std::vector<ArchiveEntry>& entries,
                    std::string* error) {
    const size_t size = bytes.size();
    if (size < PLATFORM_ZIP_END_BYTES) return fail(error, "not a ZIP archive");
    const size_t end = platform_zip_find_end(bytes.data(), size);
    PlatformZipEnd record;
    // An offset equal to `size` is the finder's answer for no end record.
    if (end == size || !platform_zip_end(bytes.data() + end, &record))
        return fail(error, "ZIP end record is missing");
    const uint32_t count = record.entries;
    const uint64_t directory_size = record.directory_size, directory_offset = record.directory_offset;
    // The sum is taken in 64 bits and cannot wrap. It also guarantees that `at` starts no further
    // than `size`, which the subtractions below rely on.
    if (count > kArchiveMaxEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");
    if (count == 0) return fail(error, "archive has no root manifest.toml");

    uint64_t total = 0;
    size_t at = directory_offset;
    entries.clear();
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        PlatformZipCentral central;
        // `at` never passes `size`, so `size - at` cannot wrap: the check on the three variable
        // lengths below covers the whole advance made at the end of the round.
        if (size - at < PLATFORM_ZIP_CENTRAL_BYTES || !platform_zip_central(bytes.data() + at, &central))
            return fail(error, "ZIP entry record is invalid");
        // Bit 0 of the ZIP flags marks an encrypted entry.
        if (central.flags & 1) return fail(error, "encrypted ZIP entries are not supported");
        ArchiveEntry e;
        e.method = central.method;
        // 0 is stored and 8 is deflate; unpack treats whatever is not 0 as deflate, so other
        // methods must be stopped here.
        if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
        const size_t n = central.name_length, m = central.extra_length, k = central.comment_length;
        if (size - at - PLATFORM_ZIP_CENTRAL_BYTES < n + m + k)
            return fail(error, "ZIP entry name is truncated");
        e.crc32 = central.crc32;
        e.compressed_size = central.compressed_size;
        e.uncompressed_size = central.uncompressed_size;
        e.local_offset = central.local_offset;
        e.name.assign(reinterpret_cast<const char*>(bytes.data() + at + PLATFORM_ZIP_CENTRAL_BYTES), n);
        // Done before the tests that follow, so that a directory written as "data\" is recognised
        // by its last character.
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.is_directory = !e.name.empty() && e.name.back() == '/';
        // The marker '/' of a directory is taken off first, since safe_archive_name refuses a
        // trailing separator. Only one is removed: "a//" is still refused, and "/" alone becomes
        // the empty name, refused too.
        const std::string_view checked =
            e.is_directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : std::string_view(e.name);
        if (!safe_archive_name(checked)) return fail(error, "unsafe ZIP path: " + e.name);
        // Sums the declared sizes, before anything is unpacked. With at most 4096 entries of
        // 32-bit sizes the 64-bit total cannot overflow.
        total += e.uncompressed_size;
        if (total > kArchiveMaxExpanded) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(e));
        at += PLATFORM_ZIP_CENTRAL_BYTES + n + m + k;
    }
    // The name is compared as written, after the backslash change only: "./manifest.toml" does not
    // count, though it would unpack to the same place.
    for (const ArchiveEntry& e : entries)
        if (!e.is_directory && e.name == "manifest.toml") return true;
    return fail(error, "archive has no root manifest.toml");
}

// Writes every entry below `staging`, each at its normalised name.
bool unpack(const std::vector<uint8_t>& bytes, const std::vector<ArchiveEntry>& entries,
            const fs::path& staging, std::string* error) {
    std::vector<std::string_view> parts;
    std::vector<uint8_t> inflated;
    for (const ArchiveEntry& e : entries) {
        const std::string_view name =
            e.is_directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : std::string_view(e.name);
        fs::path target = staging;
        if (!normal_components(name, parts)) return fail(error, "unsafe ZIP path: " + e.name);
        for (std::string_view p : parts) target /= fs::path(std::string(p));
        // A second check on the joined path, independent of the component rule above.
        if (!path_inside(target, staging)) return fail(error, "unsafe ZIP path: " + e.name);
        std::error_code ec;
        step();
        if (e.is_directory) {
            fs::create_directories(target, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        const size_t size = bytes.size(), local = e.local_offset;
        PlatformZipLocal header;
        // `local > size` is tested first, as the subtraction after it would otherwise wrap.
        if (local > size || size - local < PLATFORM_ZIP_LOCAL_BYTES ||
            !platform_zip_local(bytes.data() + local, &header))
            return fail(error, "ZIP local entry is invalid");
        // The lengths come from the local header, because its extra field may differ in length
        // from the central one. A header at 1000 with a name of 8 and an extra of 4 puts the data
        // at 1000 + PLATFORM_ZIP_LOCAL_BYTES + 12.
        const uint64_t data =
            uint64_t(local) + PLATFORM_ZIP_LOCAL_BYTES + header.name_length + header.extra_length;
        if (data + e.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
        const uint8_t* content = bytes.data() + data;
        if (e.method == 0) {
            // Only `compressed_size` bytes were checked against the archive's end, while the
            // checksum and the write below read `uncompressed_size` bytes; for stored data the two
            // must agree.
            if (e.compressed_size != e.uncompressed_size)
                return fail(error, "stored ZIP entry has inconsistent size");
        } else {
            if (!inflate_deflate(content, e.compressed_size, e.uncompressed_size, inflated))
                return fail(error, "cannot inflate ZIP entry: " + e.name);
            // Points into the buffer shared by all entries, so it holds only until the next entry
            // is inflated.
            content = inflated.data();
        }
        // Checked before the write, so content that does not match never reaches the staging
        // folder.
        if (crc32_compute(content, e.uncompressed_size) != e.crc32)
            return fail(error, "ZIP entry checksum failed: " + e.name);
        // An archive need not list its folders, nor list them before the files in them.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        if (!write_entry(target, content, e.uncompressed_size))
            return fail(error, "cannot extract archive entry: " + e.name);
    }
    return true;
}

// Moves the unpacked folder to `destination`. In replace mode whatever is there is first moved
// aside into the mods root as ".replaced-" and the time, and moved back when the new folder
// cannot take its place; an installer stopped between the two renames leaves the aside folder,
// which the next scan puts back (recover_store).
bool publish(const fs::path& root, const fs::path& staging, const fs::path& destination,
             const Package& package, bool replace, std::string* error) {
    std::error_code ec;
    // Does not follow links, so a dangling link at the destination also counts as something
    // installed.
    const fs::file_status existing = fs::symlink_status(destination, ec);
    fs::path aside;
    if (fs::exists(existing)) {
        if (!replace) return fail(error, package.id + " " + package.version + " is already installed");
        aside = root / (kReplacedPrefix + temporary_mark());
        step();
        fs::rename(destination, aside, ec);
        if (ec) return fail(error, "cannot replace the installed package: " + ec.message());
    }
    fs::create_directories(destination.parent_path(), ec);
    if (!ec) {
        step();
        publish_rename(staging, destination, ec);
    }
    if (ec) {
        if (!aside.empty()) {
            // A separate code, so that moving the old copy back does not overwrite the error
            // reported below.
            std::error_code back;
            fs::rename(aside, destination, back);
        }
        return fail(error, "cannot publish installed package: " + ec.message());
    }
    // From here on the new folder is in place, and the results of syncing and of deleting the old
    // copy do not change the outcome. The old copy is deleted last, after both folders were
    // synced.
    platform_folder_sync(destination.parent_path().c_str());
    if (!aside.empty()) {
        platform_folder_sync(root.c_str());
        step();
        fs::remove_all(aside, ec);
    }
    return true;
}

}  // namespace

void set_archive_publish_rename(ArchivePublishRename rename) {
    publish_rename = rename ? rename : default_rename;
}

void set_archive_step_hook(ArchiveStepHook hook) {
    step_hook = hook;
}

// Applied to the central directory names before anything is written; unpack later repeats the
// normalisation to build the target.
bool safe_archive_name(std::string_view name) {
    if (name.empty() || name.size() > 512) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const unsigned char c0 = static_cast<unsigned char>(name[0]);
    // Setting bit 0x20 folds upper case onto lower: 'C' (0x43) becomes 'c' (0x63), so "C:x" and
    // "c:x" are both refused, while "ab:c" passes.
    if (name.size() >= 2 && name[1] == ':' && ((c0 | 0x20) >= 'a' && (c0 | 0x20) <= 'z')) return false;
    std::vector<std::string_view> parts;
    return normal_components(name, parts);
}

// Does not rescan the catalog or change a selection; the caller does that. Failures up to the
// creation of the staging folder return directly, later ones run through `ok` to the shared
// cleanup.
bool install_archive(Runtime& runtime, const fs::path& archive, std::string* id_out, std::string* version_out,
                     std::string* error, bool replace, const ArchiveExpectation* expected) {
    const std::string file_name = archive.filename().string();
    const size_t dot = file_name.rfind('.');
    // The comparison is case-sensitive and uses the last dot: "a.b.snesmod" passes, "a.SNESMOD"
    // does not. A dot at 0 means the name is nothing but an extension.
    if (dot == std::string::npos || dot == 0 || file_name.compare(dot, std::string::npos, ".snesmod") != 0)
        return fail(error, "SNES mod archives must use the .snesmod extension");
    std::vector<uint8_t> bytes;
    if (!read_file(archive, bytes, error)) return false;
    std::vector<ArchiveEntry> entries;
    if (!read_directory(bytes, entries, error)) return false;

    const fs::path staging = runtime.root / (kStagingPrefix + temporary_mark());
    std::error_code ec;
    step();
    fs::create_directories(runtime.root, ec);
    if (!ec) fs::create_directory(staging, ec);
    if (ec) return fail(error, "cannot create staging directory: " + ec.message());

    Package package;
    // The manifest is read from the unpacked file, so unpack must have finished; && skips the read
    // when it failed.
    bool ok =
        unpack(bytes, entries, staging, error) && read_manifest(staging / "manifest.toml", package, error);
    // An archive that holds another package than the one asked for would take that package's
    // place: refused before anything is moved.
    if (ok && expected && (package.id != expected->id || package.version != expected->version)) {
        ok = fail(error, "the archive holds " + package.id + " " + package.version + ", not the " +
                             expected->id + " " + expected->version +
                             " that was asked for; nothing was installed");
    }
    fs::path destination;
    if (ok) {
        // The manifest's rule keeps id and version to one folder name each; checked again here,
        // as the destination is created and, in replace mode, removed.
        const fs::path packages = runtime.root / "packages";
        // The check below expects exactly two components under `packages`. A version "1/2" would
        // give packages/ID/1/2, whose grandparent is packages/ID, and is refused.
        destination = packages / package.id / package.version;
        if (!package_folder_name(package.id) || !package_folder_name(package.version) ||
            destination.parent_path().parent_path() != packages) {
            ok = fail(error,
                      "cannot publish installed package: the version folder would lie outside its package");
        }
    }
    // Whatever the scan would refuse is refused before anything is published: a package in
    // place always reads back.
    if (ok && package.id == kCoveragePackageId) ok = fail(error, kEngineOwnedMessage);
    // Must come before the rename in publish, or a folder could be in place while its entries are
    // not yet on the disk.
    if (ok && !sync_folders(staging))
        ok = fail(error, "cannot publish installed package: the unpacked files could not be synced");
    ok = ok && publish(runtime.root, staging, destination, package, replace, error);
    if (!ok) {
        // Still the right folder after a failed publish, since the staging folder leaves its place
        // only when the final rename succeeds.
        fs::remove_all(staging, ec);
        return false;
    }
    // Both memos are keyed "ID@VERSION". In replace mode the same key now stands for other files,
    // so what was remembered about the old ones must go.
    const std::string key = package.id + "@" + package.version;
    runtime.digest_cache.erase(key);
    runtime.claim_memo.erase(key);
    if (id_out) *id_out = package.id;
    if (version_out) *version_out = package.version;
    return true;
}

}  // namespace Pellory

namespace {

void put_text(char* out, uint32_t cap, const std::string& text) {
    // The text goes through "%s", so a percent sign in a message is copied as it is. A capacity of
    // 1 leaves just the terminator.
    if (out && cap) std::snprintf(out, cap, "%s", text.c_str());
}

int blob_fail(char* error_out, uint32_t error_cap, const std::string& message) {
    put_text(error_out, error_cap, message);
    return 0;
}

}  // namespace

// A failure after install_archive succeeded also returns 0, with the package left in place; the id
// and version outputs are filled only on full success.
int snes_mod_runtime_install_blob_c(const uint8_t* bytes, uint64_t size, const char* expected_digest,
                                    const char* expected_id, const char* expected_version, char* id_out,
                                    uint32_t id_cap, char* version_out, uint32_t version_cap, char* error_out,
                                    uint32_t error_cap) {
    using namespace Pellory;
    // Emptied before the first check, so that every failure leaves an empty id and version rather
    // than what the caller's buffers held.
    put_text(id_out, id_cap, "");
    put_text(version_out, version_cap, "");
    put_text(error_out, error_cap, "");
    if (!bytes || size == 0) return blob_fail(error_out, error_cap, "nothing was received");
    if (!expected_digest || !*expected_digest)
        return blob_fail(error_out, error_cap, "refusing to install without a digest to check against");
    if (!expected_id || !*expected_id || !expected_version || !*expected_version)
        return blob_fail(error_out, error_cap, "refusing to install without the package that was asked for");
    Runtime& runtime = state();
    if (!runtime.initialized) return blob_fail(error_out, error_cap, "mod runtime is not initialized");

    uint8_t digest[32];
    sha256_compute(bytes, static_cast<size_t>(size), digest);
    std::string expected(expected_digest);
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Compared before anything is written to disk.
    if (hex32(digest) != expected)
        return blob_fail(
            error_out, error_cap,
            "the package that arrived is not the one the host sent (digest mismatch); nothing was installed");

    std::error_code ec;
    fs::create_directories(runtime.root, ec);
    // The suffix is required: install_archive refuses a file name without it.
    const fs::path incoming = runtime.root / (kIncomingPrefix + temporary_mark() + ".snesmod");
    FILE* file = std::fopen(incoming.c_str(), "wb");
    if (!file) return blob_fail(error_out, error_cap, "cannot write the incoming package");
    const bool written = std::fwrite(bytes, 1, static_cast<size_t>(size), file) == size;
    // The close is tested as well, because buffered bytes may fail to be written only then. It
    // stands first so that it runs even after a short write.
    if (std::fclose(file) != 0 || !written) {
        fs::remove(incoming, ec);
        return blob_fail(error_out, error_cap, "cannot write the incoming package");
    }
    std::string id, version, error;
    const ArchiveExpectation asked{expected_id, expected_version};
    // The `true` allows an installed copy of this version to be replaced.
    const bool installed = install_archive(runtime, incoming, &id, &version, &error, true, &asked);
    // Removed whether or not the install succeeded; the archive is needed only while
    // install_archive runs.
    fs::remove(incoming, ec);
    if (!installed)
        return blob_fail(error_out, error_cap, error.empty() ? "the package could not be installed" : error);
    error.clear();
    if (!scan(runtime, error))
        return blob_fail(error_out, error_cap,
                         error.empty() ? "installed, but the mod catalog could not be re-read" : error);
    // Adds a selection when the package had none. Nothing here enables a feature or saves the
    // state; the validation is refreshed afterwards because the selection has changed.
    runtime.selections[id].version = version;
    refresh_validation();
    put_text(id_out, id_cap, id);
    put_text(version_out, version_cap, version);
    return 1;
}
