/*
 * Fills the CX4's table of 1,024 24-bit constants by arithmetic, then lets a dump on disk overrule
 * it. cx4_load_firmware is the entry point: it synthesizes the table first, because the
 * verification step compares the dump with whatever data_rom holds, and then tries candidate paths
 * until one yields a full dump. Finding none is a normal outcome, since the synthesized table
 * stands by itself.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cart/cx4.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

static constexpr int ENTRIES = 1024;
static constexpr uint32_t DUMP_BYTES = ENTRIES * 3;

// Newton's iteration starts at or above the root and falls until it stops shrinking; the two loops
// after it settle the last unit. Integer arithmetic keeps the floor exact whatever the maths
// library does.
static uint64_t isqrt_newton(uint64_t n) {
    if (n == 0) return 0;
    uint64_t r = (n + 1) / 2;
    for (;;) {
        const uint64_t next = (r + n / r) / 2;
        if (next >= r) break;
        r = next;
    }
    while ((r + 1) * (r + 1) <= n) r++;
    while (r * r > n) r--;
    return r;
}

static uint32_t floor24(double v) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::floor(v))) & 0xFFFFFF;
}

void cx4_synthesize_data_rom(Cx4* cx4) {
    if (!cx4) return;
    uint32_t* t = cx4->data_rom;
    // Reciprocals: $800000 / i.
    t[0] = 0xFFFFFF;
    // Index 0 has no reciprocal and holds the largest value instead; index 3 gives $800000 / 3 =
    // $2AAAAA.
    for (int i = 1; i < 256; i++) t[i] = (0x800000u / static_cast<uint32_t>(i)) & 0xFFFFFF;
    // Square roots of n x 2^40.
    t[256] = 0;
    // The shift by 40 leaves 20 fraction bits in the root: index 260 is n = 4 and gives $200000.
    // The largest n, 255, stays below 16 x 2^20, so 24 bits are enough.
    for (int i = 257; i < 512; i++)
        t[i] = static_cast<uint32_t>(isqrt_newton(static_cast<uint64_t>(i - 256) << 40)) & 0xFFFFFF;
    // A quarter circle in 128 steps: sine, arcsine, tangent and cosine.
    const double pi = 3.141592653589793;
    for (int i = 0; i < 128; i++) {
        const double angle = i * pi / 256.0;
        t[512 + i] = floor24(std::sin(angle) * 16777216.0);
        // The scale is 2^24 / pi, so asin(0.5) = pi/6 comes out near 2^24 / 6.
        t[640 + i] = floor24(std::asin(i / 128.0) * 5340353.715440872);
        t[768 + i] = floor24(std::tan(angle) * 65536.0);
        const double c = std::floor(std::cos(angle) * 16777216.0);
        // cos(0) scales to $1000000, which the 24-bit mask would turn into 0, so it is held at
        // $FFFFFF.
        t[896 + i] = c > 16777215.0 ? 0xFFFFFF : floor24(c);
    }
    // tan(pi/4) lands a hair under 1 in double precision.
    t[832] = 0x010000;
    cx4->data_rom_ready = 1;
}

int cx4_verify_against_file(Cx4* cx4, const char* path) {
    if (!cx4 || !path) return 0;
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) return 0;
    uint8_t buf[DUMP_BYTES];
    const size_t got = std::fread(buf, 1, sizeof(buf), f);
    std::fclose(f);
    if (got < DUMP_BYTES) {
        platform_diag(nullptr, "[cx4] %s is %u bytes, expected 3072 \u2014 ignoring\n", path,
                      static_cast<unsigned>(got));
        return 0;
    }
    uint32_t file[ENTRIES];
    uint32_t differ = 0, first = 0;
    for (int i = 0; i < ENTRIES; i++) {
        file[i] = buf[i * 3] | buf[i * 3 + 1] << 8 | static_cast<uint32_t>(buf[i * 3 + 2]) << 16;
        if (file[i] != cx4->data_rom[i]) {
            if (differ == 0) first = static_cast<uint32_t>(i);
            differ++;
        }
    }
    if (differ == 0) {
        platform_diag(nullptr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
        return 1;
    }
    platform_diag(
        nullptr,
        "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at "
        "%u:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
        differ, path, first, cx4->data_rom[first], file[first]);
    platform_diag(
        nullptr,
        "[cx4] The closed forms disagree with this platform's maths library for these entries.\n"
        "[cx4] Please report this with the two values above so the closed forms can be corrected.\n");
    // A difference still counts as success: the dump replaces the whole table and the caller stops
    // searching.
    std::memcpy(cx4->data_rom, file, sizeof(file));
    cx4->data_rom_ready = 1;
    return 1;
}

int cx4_load_firmware(Cx4* cx4, const char* rom_path) {
    if (!cx4) return 0;
    cx4_synthesize_data_rom(cx4);
    const char* env = platform_env_get("PELLORY_CX4_ROM");
    if (env && *env && cx4_verify_against_file(cx4, env)) return 1;
    static const char* const NEARBY[] = {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"};
    for (const char* name : NEARBY) {
        if (cx4_verify_against_file(cx4, name)) return 1;
    }
    if (rom_path && *rom_path && std::strlen(rom_path) <= 1007) {
        size_t folder = 0;
        for (size_t i = 0; rom_path[i]; i++) {
            if (rom_path[i] == '/' || rom_path[i] == '\\') folder = i + 1;
        }
        char path[1024];
        // The folder part runs through the last separator: games/a.sfc gives 6 characters and so
        // games/cx4.rom. Without a separator it is empty and the name is looked up in the working
        // directory.
        std::snprintf(path, sizeof(path), "%.*scx4.rom", static_cast<int>(folder), rom_path);
        if (cx4_verify_against_file(cx4, path)) return 1;
    }
    platform_diag(
        nullptr,
        "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
        "required)\n");
    return 1;
}
