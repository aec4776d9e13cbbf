// Synthetic ROM file images for the cartridge tests: a byte pattern that differs from bank to
// bank, one internal header at a chosen place, and every other header place blanked so that
// only the chosen one scores well.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct RomSpec {
    uint32_t size = 0x8000;    // bytes after any copier header
    uint32_t header = 0x7FC0;  // title offset within the image (copier header not counted)
    uint32_t copier = 0;       // 512 puts a copier header in front
    const char* title = "PELLORY TEST";
    uint8_t map = 0x20;        // $xxD5: speed << 4 | map type
    uint8_t cart_type = 0x00;  // $xxD6: coprocessor << 4 | chips
    uint8_t ram = 0x00;        // $xxD8: 1 KiB << ram
    uint8_t region = 0x01;     // $xxD9
    uint8_t maker = 0x00;      // $xxDA; $33 makes the header extended
    uint8_t ex_ram = 0x00;     // $xxBD in an extended header
    uint8_t ex_coproc = 0x00;  // $xxBF
    uint16_t reset = 0x8000;   // $xxFC
    uint8_t first_op = 0x78;   // byte at the reset vector's file position (SEI)
    bool good_checksum = true;
};

inline uint8_t rom_pattern(uint32_t offset) {
    // Differs between neighbouring bytes and between banks of 32 and 64 KiB.
    return static_cast<uint8_t>(offset * 7 + (offset >> 15) * 29 + (offset >> 16) * 53 + 1);
}

// Writes a header into `image` at title offset `at` (relative to the image body).
inline void rom_put_header(std::vector<uint8_t>& file, const RomSpec& s, uint32_t at) {
    uint8_t* h = file.data() + s.copier + at;
    std::memset(h, ' ', 21);
    std::memcpy(h, s.title, std::min<size_t>(std::strlen(s.title), 21));
    h[0x15] = s.map;
    h[0x16] = s.cart_type;
    h[0x17] = 0x0A;
    h[0x18] = s.ram;
    h[0x19] = s.region;
    h[0x1A] = s.maker;
    h[0x1B] = 0;
    h[-3] = s.ex_ram;
    h[-1] = s.ex_coproc;
    h[0x3C] = static_cast<uint8_t>(s.reset);
    h[0x3D] = static_cast<uint8_t>(s.reset >> 8);
    // The file position the scorer looks at: title place in the file - $7FC0 + (reset & $7FFF).
    const size_t first = s.copier + at - 0x7FC0 + (s.reset & 0x7FFF);
    if (first < file.size()) file[first] = s.first_op;
}

// The image's internal checksum over the body, with complement $FFFF and checksum 0 in place.
inline void rom_fix_checksum(std::vector<uint8_t>& file, const RomSpec& s, uint32_t at, bool good) {
    uint8_t* h = file.data() + s.copier + at;
    h[0x1C] = 0xFF;
    h[0x1D] = 0xFF;
    h[0x1E] = 0x00;
    h[0x1F] = 0x00;
    uint32_t sum = 0;
    for (size_t i = s.copier; i < file.size(); i++) sum += file[i];
    const uint16_t checksum = static_cast<uint16_t>(sum);
    const uint16_t complement = good ? static_cast<uint16_t>(~checksum) : static_cast<uint16_t>(checksum + 1);
    h[0x1C] = static_cast<uint8_t>(complement);
    h[0x1D] = static_cast<uint8_t>(complement >> 8);
    h[0x1E] = static_cast<uint8_t>(checksum);
    h[0x1F] = static_cast<uint8_t>(checksum >> 8);
}

// Blanks the 3 bytes before and the 64 bytes of every header place that lies inside the file.
inline void rom_blank_header_places(std::vector<uint8_t>& file) {
    for (uint32_t place : {0x7FC0u, 0x81C0u, 0xFFC0u, 0x101C0u}) {
        if (place + 0x40 <= file.size()) std::memset(file.data() + place - 3, 0, 0x43);
    }
}

inline std::vector<uint8_t> make_rom(const RomSpec& s) {
    std::vector<uint8_t> file(s.copier + s.size);
    for (uint32_t i = 0; i < s.size; i++) file[s.copier + i] = rom_pattern(i);
    for (uint32_t i = 0; i < s.copier; i++) file[i] = 0;
    rom_blank_header_places(file);
    rom_put_header(file, s, s.header);
    rom_fix_checksum(file, s, s.header, s.good_checksum);
    return file;
}
