#include "mods/mod_store.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "host/rom_resolve.h"
#include "mods/mod_manifest.h"
#include "runtime/checksum.h"

namespace Pellory {

namespace fs = std::filesystem;

namespace {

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
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        fs::file_status status = it->symlink_status(status_ec);
        if (!status_ec &&
            (status.type() == fs::file_type::symlink || status.type() == fs::file_type::unknown)) {
            status = it->status(status_ec);
        }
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

bool scan(Runtime& runtime, std::string& error) {
    runtime.catalog.clear();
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
            if (status.type() == fs::file_type::not_found) continue;
            if (ec) {
                error = "cannot scan mods directory: " + manifest_path.string() + ": " + ec.message();
                return false;
            }
            if (!fs::is_regular_file(status)) continue;

            Package package;
            if (!read_manifest(manifest_path, package, &error)) return false;
            if (package.id != package_dir.filename().string() ||
                package.version != version_dir.filename().string()) {
                error = "package directory does not match manifest: " + manifest_path.string();
                return false;
            }
            if (package.id == kCoveragePackageId) {
                error = "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";
                return false;
            }
            package.folder = version_dir;
            std::string id = package.id;
            std::string version = package.version;
            runtime.catalog[id].insert_or_assign(std::move(version), std::move(package));
        }
    }
    runtime.catalog[kCoveragePackageId].insert_or_assign("1.0.0", builtin_coverage_package(runtime));
    return true;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& bytes, std::string* error) {
    // Opening a FIFO for reading would wait for a writer; only regular files are opened.
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) return fail(error, "cannot open " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return fail(error, "cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > kReadFileLimit) return fail(error, "archive is too large");
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in || in.gcount() != size) return fail(error, "cannot read " + path.string());
    return true;
}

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
