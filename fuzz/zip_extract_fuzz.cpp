// ZIP archives from the player (the toolchain pack a player picks) unpacked into a folder: every
// entry that lands is below the destination, no symbolic link unpacked there leads out of it, a
// refusal says why and leaves the destination as empty as it was, and the entries' bytes never
// add up to more than the limit given. The destination sits four folders deep inside the
// temporary folder, beside a canary file: an entry that climbed out would show up next to it.
//
// Input: a byte choosing the byte limit (0: 64 KiB, else that many bytes times 64), then the
// archive's bytes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform_archive.h"

namespace fs = std::filesystem;

namespace {

bool below(const fs::path& path, const fs::path& root) {
    const std::string p = path.lexically_normal().string(), r = root.lexically_normal().string();
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

// Where links lead, step by step as the kernel follows them: a link on the way stands for its
// target, ".." goes up from the folder reached, and a step that is not there is a folder of that
// name, which may yet be made; only '/' parts steps. Each link's own way is followed once and kept,
// where it ends and how many links it passes, which count again on every way through it: a pack
// of many links into one long chain is checked in as many steps as its targets hold.
class Leads {
   public:
    // Where the link `link` leads; empty past 40 links.
    fs::path of(const fs::path& link) {
        std::error_code ec;
        fs::path at = fs::canonical(link.parent_path(), ec);
        int links = 0;
        if (ec || !walk(at, link.filename().string(), links, 0)) return {};
        return at;
    }

   private:
    struct End {
        fs::path at;
        int links;
    };

    bool walk(fs::path& at, const std::string& path, int& links, int depth) {
        if (!path.empty() && path[0] == '/') at = "/";
        std::vector<std::string> steps(1);
        for (char c : path) {
            if (c == '/')
                steps.emplace_back();
            else
                steps.back() += c;
        }
        for (const std::string& step : steps) {
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                at = at.parent_path();
                continue;
            }
            const fs::path next = at / step;
            std::error_code ec;
            if (!fs::is_symlink(fs::symlink_status(next, ec))) {
                at = next;
                continue;
            }
            auto known = m_known.find(next.string());
            if (known == m_known.end()) {
                if (depth >= 40 || !m_following.insert(next.string()).second) return false;
                End end = {at, 1};
                const bool ended = walk(end.at, fs::read_symlink(next, ec).string(), end.links, depth + 1);
                m_following.erase(next.string());
                if (!ended || ec) return false;
                known = m_known.emplace(next.string(), end).first;
            }
            links += known->second.links;
            if (links > 40) return false;
            at = known->second.at;
        }
        return true;
    }

    std::map<std::string, End> m_known;  // by the link's path
    std::set<std::string> m_following;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t pick = in.u8();
    const uint64_t limit = pick == 0 ? 65536 : uint64_t{pick} * 64;
    const std::vector<uint8_t> archive = in.rest();
    fuzz_temp_clear();
    const std::string zip = fuzz_temp_path("in.zip");
    FUZZ_CHECK(fuzz_write_file(zip, archive.data(), archive.size()));
    FUZZ_CHECK(fuzz_write_file(fuzz_temp_path("a/b/c/canary"), "x", 1));
    const fs::path dest = fuzz_temp_path("a/b/c/dest/x");
    const fs::path root = dest.parent_path();
    std::error_code ec;
    fs::create_directories(root, ec);

    std::string error;
    bool ok;
    {
        // libarchive's own buffers (a compression method's window among them) are its business:
        // only a reservation far beyond any of them is caught.
        FuzzGuard guard(size_t{64} << 20);
        ok = platform_extract_zip(zip.c_str(), root.c_str(), limit, &error);
    }
    if (!ok) FUZZ_CHECK(!error.empty());

    // Everything new in the temporary folder is below the destination, and no link there leads
    // out of it, whether or not its target is there.
    uint64_t bytes = 0;
    const fs::path temp = fuzz_temp_dir();
    const fs::path real_root = fs::canonical(root, ec);
    Leads leads;
    for (auto it = fs::recursive_directory_iterator(temp, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        const bool old = p == temp / "in.zip" || p == temp / "a" || p == temp / "a/b" ||
                         p == temp / "a/b/c" || p == temp / "a/b/c/canary" || p == root;
        if (old) continue;
        if (!below(p, root)) fuzz_fail("unpacked outside the destination: %s\n", p.c_str());
        if (!ok) fuzz_fail("%s stayed after the refusal (%s)\n", p.c_str(), error.c_str());
        if (it->is_symlink(ec)) {
            const fs::path target = leads.of(p);
            if (!target.empty() && target != real_root && !below(target, real_root))
                fuzz_fail("link %s leads out to %s\n", p.c_str(), target.c_str());
            it.disable_recursion_pending();
        } else if (it->is_regular_file(ec)) {
            bytes += it->file_size(ec);
            if (bytes > limit)
                std::fprintf(stderr, "%s: %ju bytes (%s: %s)\n", p.c_str(), it->file_size(ec),
                             ok ? "unpacked" : "refused", error.c_str());
        }
    }
    FUZZ_CHECK(bytes <= limit);
    // What unpacked passes the check of a folder's links, which the installer runs where it puts
    // a pack.
    std::string why;
    if (ok && !platform_links_stay_inside(root.c_str(), &why))
        fuzz_fail("unpacked, then refused: %s\n", why.c_str());
    // The files that were there before are as they were.
    std::string canary;
    FILE* f = std::fopen((temp / "a/b/c/canary").c_str(), "rb");
    FUZZ_CHECK(f != nullptr && !fs::is_symlink(temp / "a/b/c/canary"));
    canary.resize(4);
    canary.resize(std::fread(canary.data(), 1, canary.size(), f));
    std::fclose(f);
    FUZZ_CHECK(canary == "x");
    return 0;
}
