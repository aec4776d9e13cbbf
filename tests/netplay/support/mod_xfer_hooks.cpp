/*
 * Supplies export, free and install callbacks for mod packages and records what they were asked to
 * do. Export builds a package from the id, version, size and seed, so a test can build the same
 * bytes again and compare. Install trusts nothing it is told: it hashes the bytes, reads the id
 * and version out of them and compares both with the request. The callbacks reach the test's
 * ModTestHooks through the user pointer, while the count of freed packages is shared by the whole
 * process.
 */
#include "mod_xfer_hooks.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/vnet_lobby_client.h"

namespace {

// This is not reset between tests, so a test should compare the count before and after its own
// work.
int s_freed = 0;

void put_text(char* out, size_t capacity, const std::string& text) {
    if (!out || capacity == 0) return;
    std::snprintf(out, capacity, "%s", text.c_str());
}

int export_package(const char* id, const char* version, void** package, uint32_t* length, char* digest,
                   size_t digest_capacity, char* error, size_t error_capacity, void* user) {
    auto* h = static_cast<ModTestHooks*>(user);
    // Recorded before the refusal below, so refused exports appear in the list too.
    h->exported.push_back(std::string(id) + "@" + version);
    if (h->export_result != 1) {
        put_text(error, error_capacity, h->export_error);
        return h->export_result;
    }
    const std::vector<uint8_t> bytes = mod_test_package(id, version, h->size, h->seed);
    // The caller receives this copy and gives it back through free_package(), whose free() needs
    // memory from malloc.
    void* copy = std::malloc(bytes.size());
    if (!copy) return 0;
    std::memcpy(copy, bytes.data(), bytes.size());
    std::string sha = mod_test_sha256(bytes.data(), bytes.size());
    // Changing one hex digit leaves a digest of the right length and alphabet that cannot match: a
    // leading 7 becomes 0, a leading 0 becomes 1.
    if (h->wrong_digest) sha[0] = sha[0] == '0' ? '1' : '0';
    put_text(digest, digest_capacity, sha);
    *package = copy;
    *length = static_cast<uint32_t>(bytes.size());
    return 1;
}

void free_package(void* package) {
    s_freed++;
    std::free(package);
}

int install_package(const void* package, uint32_t length, const char* digest, const char* asked_id,
                    const char* asked_version, char* id, size_t id_capacity, char* version,
                    size_t version_capacity, char* error, size_t error_capacity, void* user) {
    auto* h = static_cast<ModTestHooks*>(user);
    h->install_digests.push_back(digest ? digest : "");
    h->install_asked.push_back(std::string(asked_id ? asked_id : "(null)") + "@" +
                               (asked_version ? asked_version : "(null)"));
    const std::string actual = mod_test_sha256(package, length);
    if (!digest || actual != digest) {
        put_text(error, error_capacity, "the package does not match its digest");
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(package);
    const std::string head(p, p + length);
    const size_t at = head.find('@');
    const size_t end = head.find('\n');
    // Binary bytes after the heading may contain '@' too; one found after the first newline does
    // not belong to the heading.
    if (at == std::string::npos || end == std::string::npos || at > end) {
        put_text(error, error_capacity, "not a package");
        return 0;
    }
    ModTestHooks::Installed record;
    record.id = head.substr(0, at);
    record.ver = head.substr(at + 1, end - at - 1);
    // back() is the entry pushed at the top of this same call.
    if (record.id + "@" + record.ver != h->install_asked.back()) {
        put_text(error, error_capacity, "not the package asked for");
        return 0;
    }
    record.digest = actual;
    record.bytes.assign(p, p + length);
    put_text(id, id_capacity, record.id);
    put_text(version, version_capacity, record.ver);
    h->installed.push_back(record);
    return 1;
}

}  // namespace

std::vector<uint8_t> mod_test_package(const std::string& id, const std::string& version, uint32_t size,
                                      uint32_t seed) {
    const std::string head = id + "@" + version + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    uint32_t x = seed * 2654435761u + 1;
    // A size smaller than the heading does not cut it: the loop adds nothing and the package is
    // just the heading.
    while (bytes.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.push_back(static_cast<uint8_t>(x));
    }
    return bytes;
}

std::string mod_test_sha256(const void* bytes, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes, length, digest, &n, EVP_sha256(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < n; i++) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

// `hooks` is passed on as a bare pointer, so it must outlive its use: remove the hooks before
// destroying it.
void mod_test_hooks_install(ModTestHooks* hooks) {
    if (hooks) {
        vnet_lobby_set_mod_transfer_hooks(export_package, free_package, install_package, hooks);
    } else {
        vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    }
}

int mod_test_freed(void) {
    return s_freed;
}
