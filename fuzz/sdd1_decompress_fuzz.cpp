// S-DD1 compressed streams as a cartridge holds them: every way the program decodes one (the
// memory decoder, decoding through the chip's bank registers, from a copy of the ROM, a DMA
// transfer and plain reads of an armed channel) reads nothing outside its source, writes nothing
// outside its output, and gives the same bytes.
//
// Input: the output length (u16, taken as 1 to 512), then the stream. Longer transfers (up to
// the 65,536 bytes a length of 0 stands for) decode the same way and cost tens of milliseconds
// each under the sanitizers; the unit tests hold them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hw/cart/sdd1.h"

namespace {

constexpr uint32_t ROM_BYTES = 0x100000;
constexpr uint32_t STREAM_AT = 0x8000;  // $C0:8000 through bank register 0
constexpr uint32_t SOURCE = 0xC00000 | STREAM_AT;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint16_t length_field = static_cast<uint16_t>(in.u16() % 512 + 1);
    const uint32_t length = length_field;
    const std::vector<uint8_t> stream = in.rest();
    if (stream.size() > ROM_BYTES - STREAM_AT) return 0;

    // The ROM stays zero except for the stream, as the memory decoder reads past its end.
    static std::vector<uint8_t> rom(ROM_BYTES + 16);
    static Sdd1* chip = sdd1_create(rom.data(), ROM_BYTES, nullptr, 0);
    std::copy(stream.begin(), stream.end(), rom.begin() + STREAM_AT);
    sdd1_reset(chip);

    FuzzGuard guard(2 * 0x10000 + 4096);
    std::vector<uint8_t> expected(length);
    sdd1_decompress(expected.data(), stream.empty() ? nullptr : stream.data(),
                    static_cast<uint32_t>(stream.size()), length_field);

    std::vector<uint8_t> out(length);
    const uint32_t n = sdd1_decompress_to_buf(chip, SOURCE, length, out.data(), length);
    FUZZ_CHECK(n == (length > 0xFFFF ? 0xFFFF : length));
    FUZZ_CHECK(std::memcmp(out.data(), expected.data(), n) == 0);
    std::vector<uint8_t> copy(length);
    FUZZ_CHECK(sdd1_test_decompress(chip, SOURCE, length, copy.data(), length) == n);
    FUZZ_CHECK(std::memcmp(copy.data(), expected.data(), n) == 0);

    // A DMA transfer of the same length on channel 3.
    sdd1_write(chip, 0x4800, 0x08);
    sdd1_write(chip, 0x4801, 0x08);
    sdd1_dma_init(chip, 3, SOURCE, length_field);
    for (uint32_t i = 0; i < length; i++) {
        FUZZ_CHECK(sdd1_dma_active(chip, 3));
        FUZZ_CHECK(sdd1_dma_get_byte(chip, 3) == expected[i]);
    }
    FUZZ_CHECK(!sdd1_dma_active(chip, 3));

    // Plain reads of channel 5's source address, its size from the shadowed DMA registers.
    sdd1_dma_channel_write(chip, 0x4352, static_cast<uint8_t>(SOURCE));
    sdd1_dma_channel_write(chip, 0x4353, static_cast<uint8_t>(SOURCE >> 8));
    sdd1_dma_channel_write(chip, 0x4354, static_cast<uint8_t>(SOURCE >> 16));
    sdd1_dma_channel_write(chip, 0x4355, static_cast<uint8_t>(length_field));
    sdd1_dma_channel_write(chip, 0x4356, static_cast<uint8_t>(length_field >> 8));
    sdd1_write(chip, 0x4800, 0x20);
    sdd1_write(chip, 0x4801, 0x20);
    const uint32_t reads = length < 512 ? length : 512;
    for (uint32_t i = 0; i < reads; i++) {
        uint8_t byte = 0;
        FUZZ_CHECK(sdd1_cpu_read(chip, SOURCE, &byte));
        FUZZ_CHECK(byte == expected[i]);
    }

    sdd1_reset(chip);
    std::fill_n(rom.begin() + STREAM_AT, stream.size(), 0);
    return 0;
}
