/*
 * Builds the catalog of installed mod packages from the folders "packages/ID/VERSION" under the
 * mods root, and reads and digests files for its callers. A scan empties the catalog, has the
 * leftovers of interrupted installs put back or removed, walks the two folder levels, and adds the
 * built-in diagnostics package last. Temporaries carry a mark in their names, written and parsed
 * here, which tells whether their maker may still be at work. A broken manifest costs one version,
 * while a folder that cannot be listed fails the whole scan.
 */
#include "mods/mod_store.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>

#include "mods/mod_manifest.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "shell/rom_resolve.h"

namespace Pellory {

namespace fs = std::filesystem;

namespace {

// Returns false so that a caller can report and leave in one statement; a null `error` drops the
// message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// The folders listed in `dir`, links to folders included, by name in byte order so the first
// problem reported does not depend on the file system's listing order. Other entries and
// dangling links are left out.
bool list_folders(const fs::path& dir, std::vector<fs::path>& folders, std::string& error) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A failed step sets `ec` and ends the loop, so the check after it tells a listing that broke
    // off from one that reached its end.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        fs::file_status status = it->symlink_status(status_ec);
        if (!status_ec &&
            (status.type() == fs::file_type::symlink || status.type() == fs::file_type::unknown)) {
            status = it->status(status_ec);
        }
        // Tested before `status_ec`, because a not-found result can come with an error code set. A
        // dangling link, or an entry deleted during the listing, is passed over instead of failing
        // the scan.
        if (status.type() == fs::file_type::not_found) continue;
        if (status_ec) {
            error = "cannot scan mods directory: " + it->path().string() + ": " + status_ec.message();
            return false;
        }
        if (fs::is_directory(status)) folders.push_back(it->path());
    }
    if (ec) {
        error = "cannot scan mods directory: " + ec.message();
        return false;
    }
    std::sort(folders.begin(), folders.end());
    return true;
}

}  // namespace

// The single target is filled from the runtime's current game and ROM, so the entry fits whatever
// those are at the time of the call. No folder is set, as nothing on the disk stands behind it.
Package builtin_coverage_package(const Runtime& runtime) {
    Package package;
    package.builtin = true;
    package.format_version = 0;
    package.id = kCoveragePackageId;
    package.version = "1.0.0";
    package.name = "Developer diagnostics";
    package.author = "pellory";
    package.description = "Local diagnostics shared by every SNES game.";
    package.targets.push_back(PackageTarget{runtime.game_id, runtime.rom_sha256});
    Feature capture;
    capture.id = "capture";
    capture.name = "Coverage Capture";
    capture.group = "Developer";
    capture.description =
        "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically "
        "during "
        "play and on exit.";
    package.features.push_back(std::move(capture));
    return package;
}

// Whether the text can serve as one path component. "1.0.0" passes; "..", "a/b" and "C:" do not,
// since joined to a path they could lead out of the folder meant for them.
bool package_folder_name(const std::string& text) {
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\:") == std::string::npos &&
           text.find('\0') == std::string::npos;
}

namespace {

// The decimal number at `at` of `name`, moving `at` past it; false when there is none or it
// does not fit.
bool decimal_at(const std::string& name, size_t* at, uint64_t limit, uint64_t* value) {
    const size_t start = *at;
    uint64_t v = 0;
    for (; *at < name.size() && name[*at] >= '0' && name[*at] <= '9'; ++*at) {
        const uint64_t digit = static_cast<uint64_t>(name[*at] - '0');
        // Checks before multiplying, so `v` cannot wrap. With a limit of 255 and `v` at 25, a
        // digit 5 gives 250 / 10 = 25 and is taken, while a 6 gives 249 / 10 = 24 and is refused.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return *at > start;
}

// A temporary's mark after `prefix`: when it was made and, when the name records it, the process
// that made it. False when the name has no mark.
struct TemporaryMark {
    int64_t made = 0;
    bool has_maker = false;
    int64_t pid = 0;
    // Kept with the pid because systems reuse pids: the pair names one process, the pid alone does
    // not.
    uint64_t start = 0;
};
// After the prefix, "1700-42-9" gives made 1700, pid 42 and start 9. "1700-42" still counts as a
// mark, but without a maker. Text after the parsed part is ignored, and `mark` is written only on
// success.
bool temporary_mark_of(const std::string& name, const char* prefix, TemporaryMark* mark) {
    const size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0) return false;
    size_t at = length;
    uint64_t made = 0;
    if (!decimal_at(name, &at, INT64_MAX, &made)) return false;
    *mark = TemporaryMark{};
    mark->made = static_cast<int64_t>(made);
    uint64_t pid = 0, start = 0;
    // Relies on left-to-right evaluation: each `++at` steps over a dash that was just checked. The
    // maker is recorded only when both numbers parse and the pid is above zero.
    if (at < name.size() && name[at] == '-' && decimal_at(name, &++at, INT64_MAX, &pid) && pid > 0 &&
        at < name.size() && name[at] == '-' && decimal_at(name, &++at, UINT64_MAX, &start)) {
        mark->has_maker = true;
        mark->pid = static_cast<int64_t>(pid);
        mark->start = start;
    }
    return true;
}

// An installed version moved aside by an installer that stopped: back to its place when that
// is free and its manifest names one.
bool put_back(const fs::path& root, const fs::path& aside) {
    const fs::path manifest = aside / "manifest.toml";
    Package package;
    if (!platform_regular_file_size(manifest.c_str(), nullptr) || !read_manifest(manifest, package, nullptr))
        return false;
    // Both names come from the manifest's text and become path components below, so each must be a
    // single folder name.
    if (!package_folder_name(package.id) || !package_folder_name(package.version)) return false;
    const fs::path destination = root / "packages" / package.id / package.version;
    std::error_code ec;
    // The link itself is looked at, so even a dangling link counts as occupying the place.
    if (fs::exists(fs::symlink_status(destination, ec))) return false;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return false;
    fs::rename(aside, destination, ec);
    if (ec) return false;
    platform_folder_sync(destination.parent_path().c_str());
    platform_diag(nullptr,
                  "mods: %s %s was being replaced when the program stopped; the installed copy is back\n",
                  package.id.c_str(), package.version.c_str());
    return true;
}

}  // namespace

// The text that follows a temporary's prefix, in the form `temporary_mark_of` parses; the two must
// change together. When the start time cannot be had, only the time is written, and recovery goes
// by age alone.
std::string temporary_mark() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::string mark = std::to_string(ns.count());
    const int64_t pid = platform_process_id();
    uint64_t start = 0;
    if (platform_process_start_time(pid, &start))
        mark += "-" + std::to_string(pid) + "-" + std::to_string(start);
    return mark;
}

// `before_ns` is compared with the time in the mark, so it must count nanoseconds on the same
// clock. It matters only for marks without a maker: with 2000, one made at 1000 is settled and one
// made at 2000 or later stays.
void recover_store(const fs::path& root, int64_t before_ns) {
    std::error_code ec;
    // Collected first and acted on afterwards, since a directory iterator need not cope
    // predictably with entries renamed or removed under it.
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        TemporaryMark mark;
        if (!temporary_mark_of(name, kStagingPrefix, &mark) &&
            !temporary_mark_of(name, kReplacedPrefix, &mark) &&
            !temporary_mark_of(name, kIncomingPrefix, &mark))
            continue;
        // A maker that still runs may be about to finish with its temporary.
        const bool settled =
            mark.has_maker ? !platform_process_running(mark.pid, mark.start) : mark.made < before_ns;
        if (settled) leftovers.push_back(it->path());
    }
    // Only a replaced version is worth restoring; staging and incoming folders are removed
    // outright. A replaced one that does not go back, for instance because its place is taken, is
    // removed too.
    for (const fs::path& path : leftovers) {
        const std::string name = path.filename().string();
        if (name.compare(0, std::strlen(kReplacedPrefix), kReplacedPrefix) == 0 && put_back(root, path))
            continue;
        fs::remove_all(path, ec);
    }
}

// On false the catalog may be partly filled and lacks the built-in package. On true, `skipped` may
// still hold messages about versions left out.
bool scan(Runtime& runtime, std::string& error) {
    runtime.catalog.clear();
    runtime.skipped.clear();
    // Runs before the listing, so that a version put back now is found by this same scan.
    recover_store(runtime.root, platform_process_started_ns());
    const fs::path packages_dir = runtime.root / "packages";
    std::error_code ec;
    fs::create_directories(packages_dir, ec);
    if (!ec && !fs::is_directory(packages_dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        error = "cannot create mods directory: " + ec.message();
        return false;
    }

    std::vector<fs::path> package_dirs;
    if (!list_folders(packages_dir, package_dirs, error)) return false;
    for (const fs::path& package_dir : package_dirs) {
        std::vector<fs::path> version_dirs;
        if (!list_folders(package_dir, version_dirs, error)) return false;
        for (const fs::path& version_dir : version_dirs) {
            const fs::path manifest_path = version_dir / "manifest.toml";
            const fs::file_status status = fs::status(manifest_path, ec);
            // A version folder without a manifest is passed over silently and does not appear in
            // `skipped`. As in `list_folders`, this comes before the error check.
            if (status.type() == fs::file_type::not_found) continue;
            if (ec) {
                error = "cannot scan mods directory: " + manifest_path.string() + ": " + ec.message();
                return false;
            }
            if (!fs::is_regular_file(status)) continue;

            // One broken version switches off that version alone.
            Package package;
            std::string problem;
            if (!read_manifest(manifest_path, package, &problem)) {
                if (problem.empty()) problem = "cannot read " + manifest_path.string();
            } else if (package.id != package_dir.filename().string() ||
                       package.version != version_dir.filename().string()) {
                // The catalog's keys come from the manifest, so they must agree with the path:
                // "packages/foo/1.2" with a manifest saying 1.3 is switched off.
                problem = "package directory does not match manifest: " + manifest_path.string();
            } else if (package.id == kCoveragePackageId) {
                problem = kEngineOwnedMessage;
            }
            if (!problem.empty()) {
                const std::string message =
                    "the mod package in " + version_dir.string() + " is off: " + problem;
                platform_diag(nullptr, "mods: %s\n", message.c_str());
                runtime.skipped.push_back(message);
                continue;
            }
            package.folder = version_dir;
            // The keys are copied out first because the package itself is moved into the map in
            // the same call.
            std::string id = package.id;
            std::string version = package.version;
            runtime.catalog[id].insert_or_assign(std::move(version), std::move(package));
        }
    }
    runtime.catalog[kCoveragePackageId].insert_or_assign("1.0.0", builtin_coverage_package(runtime));
    return true;
}

// `bytes` holds the file's content only when this returns true.
bool read_file(const fs::path& path, std::vector<uint8_t>& bytes, std::string* error) {
    // Opening a FIFO for reading would wait for a writer; only regular files are opened.
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) return fail(error, "cannot open " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return fail(error, "cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Checked before the resize, so an oversized file costs no memory; exactly `kReadFileLimit`
    // bytes are accepted. A failed `tellg` gives -1 and leaves here as well.
    if (size < 0 || static_cast<uint64_t>(size) > kReadFileLimit) return fail(error, "archive is too large");
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // A file that shrank after it was measured gives a short read and fails; an empty file
    // succeeds with no bytes.
    if (!in || in.gcount() != size) return fail(error, "cannot read " + path.string());
    return true;
}

// Digests the file without its copier header, whose size is judged from the file's length alone.
// If that is 512 for a file of 524800 bytes, the last 524288 are hashed. The file is held in
// memory whole, so `read_file`'s limit applies.
bool sha256_file(const fs::path& path, std::string& digest, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    const size_t header = rom_image_copier_header_size(bytes.size());
    uint8_t sum[32];
    sha256_compute(bytes.data() + header, bytes.size() - header, sum);
    digest = hex32(sum);
    return true;
}

}  // namespace Pellory
