// Writes the internal checksum and its complement into a LoROM or HiROM image in place.
// Used by the build to finish the test ROMs assembled from tests/roms.
#include <cstdint>
#include <cstdio>
#include <vector>

static bool looks_like_hirom(const std::vector<uint8_t>& rom) {
    if (rom.size() < 0x10000) return false;
    return (rom[0xFFD5] & 0xEF) == 0x21;  // $21 or $31: HiROM, slow or fast
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: snes_rom_fixup <image.sfc>\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> rom;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
    if (rom.size() < 0x8000 || (rom.size() & (rom.size() - 1)) != 0) {
        std::fprintf(stderr, "snes_rom_fixup: %s: size %zu is not a power of two of at least 32 KiB\n",
                     argv[1], rom.size());
        return 1;
    }
    const size_t hdr = looks_like_hirom(rom) ? 0xFFC0 : 0x7FC0;
    // With complement $FFFF and checksum $0000 in place, the byte sum equals the final checksum.
    rom[hdr + 0x1C] = 0xFF;
    rom[hdr + 0x1D] = 0xFF;
    rom[hdr + 0x1E] = 0x00;
    rom[hdr + 0x1F] = 0x00;
    uint32_t sum = 0;
    for (uint8_t b : rom) sum += b;
    const uint16_t checksum = static_cast<uint16_t>(sum);
    const uint16_t complement = static_cast<uint16_t>(~checksum);
    rom[hdr + 0x1C] = complement & 0xFF;
    rom[hdr + 0x1D] = complement >> 8;
    rom[hdr + 0x1E] = checksum & 0xFF;
    rom[hdr + 0x1F] = checksum >> 8;
    f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "snes_rom_fixup: cannot rewrite %s\n", argv[1]);
        return 1;
    }
    return 0;
}
