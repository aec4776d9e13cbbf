// The mod transfer hooks of the tests, standing for the mod runtime's. A package is generated:
// the text "id@version\n", then bytes of a seeded generator up to the asked size. Export hands
// it out with its SHA-256 (or a wrong one when asked); install computes the digest of what it
// received on its own and installs only what matches and is the package asked for, recording it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ModTestHooks {
    // Export.
    uint32_t size = 4096;
    uint32_t seed = 1;
    bool wrong_digest = false;
    int export_result = 1;              // anything but 1 refuses, with `export_error`
    std::string export_error;           // may be empty
    std::vector<std::string> exported;  // "id@version" of each call
    // Install.
    struct Installed {
        std::string id, ver, digest;
        std::vector<uint8_t> bytes;
    };
    std::vector<Installed> installed;
    std::vector<std::string> install_digests;  // the digest of each call, as given
    std::vector<std::string> install_asked;    // "id@version" asked for, of each call
};

// The package export would hand out for `id` at `version`.
std::vector<uint8_t> mod_test_package(const std::string& id, const std::string& version, uint32_t size,
                                      uint32_t seed);
// Lower-case hex SHA-256.
std::string mod_test_sha256(const void* bytes, size_t length);
// Sets the lobby client's transfer hooks to these (null: removes them).
void mod_test_hooks_install(ModTestHooks* hooks);
// Packages released through the free hook since the start.
int mod_test_freed(void);
