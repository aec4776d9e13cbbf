// Writes a header with the identity of ROM images (SHA-256 and CRC-32 as the program's
// descriptor takes them, the SHA-256 once more as bytes, and the size), for the build of a
// program that names its game from an image assembled at build time. The header is replaced
// only when its text changes, so what includes it is not rebuilt for nothing.
//
//   rom_identity OUT.h NAME=IMAGE...
//
// defines NAME_SHA256 ("64 lower-case hex digits"), NAME_SHA256_BYTES (32 initialisers),
// NAME_CRC32 ("8 upper-case hex digits") and NAME_SIZE for every image.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "runtime/checksum.h"

namespace {

bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool is_name(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              c == '_'))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rom_identity OUT.h NAME=IMAGE...\n");
        return 2;
    }
    std::ostringstream text;
    text << "// Written by rom_identity at build time; not kept in the source tree.\n#pragma once\n";
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string name = eq == std::string::npos ? "" : arg.substr(0, eq);
        if (!is_name(name)) {
            std::fprintf(stderr, "rom_identity: '%s' is not NAME=IMAGE with an upper-case NAME\n", argv[i]);
            return 2;
        }
        std::string image;
        if (!read_file(arg.substr(eq + 1), &image) || image.empty()) {
            std::fprintf(stderr, "rom_identity: cannot read %s\n", arg.substr(eq + 1).c_str());
            return 1;
        }
        uint8_t digest[32];
        sha256_compute(image.data(), image.size(), digest);
        char hex[65], bytes[32 * 6 + 1], crc[9];
        for (int k = 0; k < 32; k++) {
            std::snprintf(hex + 2 * k, 3, "%02x", digest[k]);
            std::snprintf(bytes + 6 * k, 7, "0x%02x%s", digest[k], k == 31 ? "" : ", ");
        }
        std::snprintf(crc, sizeof crc, "%08X", crc32_compute(image.data(), image.size()));
        text << "#define " << name << "_SHA256 \"" << hex << "\"\n";
        text << "#define " << name << "_SHA256_BYTES " << bytes << "\n";
        text << "#define " << name << "_CRC32 \"" << crc << "\"\n";
        text << "#define " << name << "_SIZE " << image.size() << "u\n";
    }
    const std::string out = text.str();
    std::string old;
    if (read_file(argv[1], &old) && old == out) return 0;
    if (!platform_write_file_atomic(argv[1], out.data(), out.size())) {
        std::fprintf(stderr, "rom_identity: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
