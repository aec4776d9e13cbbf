// Guards the S-DD1 against decoding faults (wrong context, plane or run bookkeeping), reads
// past the end of a compressed stream, bank registers that map the wrong ROM, DMA and bus-read
// streams that deliver the wrong number of bytes, and transfers that a snapshot cannot resume.
#include "hw/cart/sdd1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"

namespace {

// ---- an encoder for the chip's format, written from the decoder's description --------------
//
// It runs the same context model and probability estimator over the data it is given and
// records, in the order the decoder will ask for them, one codeword per Golomb run: "0" for a
// full run of 2^k most-probable symbols, "1" and k bits for a shorter run ended by the
// least-probable symbol.

struct EvolutionRow {
    int order, next_mps, next_lps;
};

const EvolutionRow kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

class Encoder {
   public:
    explicit Encoder(uint8_t header) : header_(header), planes_(header & 0xC0), contexts_(header & 0x30) {
        plane_ = planes_ == 0x00 ? 1 : planes_ == 0x40 ? 7 : planes_ == 0x80 ? 3 : 0;
    }

    std::vector<uint8_t> encode(const std::vector<uint8_t>& data) {
        const size_t n = data.size();
        if (planes_ == 0xC0) {
            for (size_t i = 0; i < n; i++)
                for (int b = 0; b < 8; b++) put((data[i] >> b) & 1);
        } else {
            for (size_t i = 0; i < n; i += 2) {
                const uint8_t second = i + 1 < n ? data[i + 1] : 0;  // decoded and dropped
                for (int b = 7; b >= 0; b--) {
                    put((data[i] >> b) & 1);
                    put((second >> b) & 1);
                }
            }
        }
        return serialise();
    }

   private:
    struct Token {
        int order;
        bool lps;
        int count;
    };

    void put(int value) {
        switch (planes_) {
            case 0x00: plane_ ^= 1; break;
            case 0x40:
                plane_ ^= 1;
                if ((bit_number_ & 0x7F) == 0) plane_ = (plane_ + 2) & 7;
                break;
            case 0x80:
                plane_ ^= 1;
                if ((bit_number_ & 0x7F) == 0) plane_ ^= 2;
                break;
            default: plane_ = bit_number_ & 7; break;
        }
        const unsigned p = previous_[plane_];
        int ctx = (plane_ & 1) << 4;
        if (contexts_ == 0x00) ctx |= ((p >> 5) & 0x0E) | (p & 1);
        if (contexts_ == 0x10) ctx |= ((p >> 5) & 0x0C) | (p & 1);
        if (contexts_ == 0x20) ctx |= ((p >> 5) & 0x06) | (p & 1);
        if (contexts_ == 0x30) ctx |= ((p >> 5) & 0x0C) | (p & 3);

        const int s = state_[ctx];
        const int k = kEvolution[s].order;
        const int symbol = value ^ mps_[ctx];
        if (open_[k] < 0) {
            open_[k] = static_cast<int>(tokens_.size());
            tokens_.push_back({k, false, 0});
        }
        Token& t = tokens_[open_[k]];
        bool ended = false;
        if (symbol) {
            t.lps = true;
            ended = true;
        } else if (++t.count == (1 << k)) {
            ended = true;
        }
        if (ended) {
            open_[k] = -1;
            if (symbol) {
                if (s <= 1) mps_[ctx] ^= 1;
                state_[ctx] = kEvolution[s].next_lps;
            } else {
                state_[ctx] = kEvolution[s].next_mps;
            }
        }
        previous_[plane_] = static_cast<uint16_t>(p << 1 | value);
        bit_number_++;
    }

    void emit(int bit) {
        if (bits_ % 8 == 0) out_.push_back(0);
        if (bit) out_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        bits_++;
    }

    std::vector<uint8_t> serialise() {
        out_.assign(1, static_cast<uint8_t>(header_ & 0xF0));
        bits_ = 4;  // the code stream starts in the header's low nibble
        for (const Token& t : tokens_) {
            if (!t.lps) {
                emit(0);
                continue;
            }
            emit(1);
            // Runs shorter than 2^k are coded as the bit-reversal of (2^k - 1 - run) in k bits.
            const int v = (1 << t.order) - 1 - t.count;
            for (int b = 0; b < t.order; b++) emit((v >> b) & 1);
        }
        return out_;
    }

    uint8_t header_;
    int planes_;
    int contexts_;
    int plane_ = 0;
    uint16_t bit_number_ = 0;
    uint16_t previous_[8] = {};
    uint8_t state_[32] = {};
    uint8_t mps_[32] = {};
    int open_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<Token> tokens_;
    std::vector<uint8_t> out_;
    int bits_ = 0;
};

// Data a graphics decompressor meets: long runs, repeated rows and some noise.
std::vector<uint8_t> tile_like_data(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) {
        const uint32_t r = rng();
        if (r % 4 == 0) {
            d[i] = static_cast<uint8_t>(r >> 8);
        } else if (i >= 2 && r % 4 == 1) {
            d[i] = d[i - 2];
        } else {
            d[i] = (r >> 12) % 3 == 0 ? 0xFF : 0x00;
        }
    }
    return d;
}

std::vector<uint8_t> decompress(const std::vector<uint8_t>& stream, uint32_t length) {
    std::vector<uint8_t> out(length ? length : 0x10000);
    sdd1_decompress(out.data(), stream.data(), static_cast<uint32_t>(stream.size()), length);
    return out;
}

// ---- the decoder ---------------------------------------------------------------------------

TEST(Sdd1Decoder, HandTracedStreams) {
    // Header $C8: one byte at a time, planes 0-7, code stream "1000 0000 ...". The first
    // codeword of order 0 is "1": bit 0 of byte 0 is the least probable symbol, which flips the
    // most probable bit of context 0. Every later codeword is "0", so even planes (context 0
    // again, now predicting 1) give 1 until the plane's history moves them to context 1.
    const std::vector<uint8_t> one_byte_mode = {0xC8, 0x00, 0x00, 0x00};
    EXPECT_EQ(decompress(one_byte_mode, 2), (std::vector<uint8_t>{0x55, 0x00}));

    // Header $08: byte pairs, plane 0 then plane 1 for each bit from the top; the same code
    // stream gives the same alternation on plane 0.
    const std::vector<uint8_t> pair_mode = {0x08, 0x00, 0x00, 0x00};
    EXPECT_EQ(decompress(pair_mode, 2), (std::vector<uint8_t>{0xAA, 0x00}));

    // Nothing but "0" codewords: every bit is the initial most probable symbol, 0.
    const std::vector<uint8_t> zeros = {0x00, 0x00, 0x00};
    EXPECT_EQ(decompress(zeros, 64), std::vector<uint8_t>(64, 0));
}

TEST(Sdd1Decoder, EveryModeDecodesWhatTheEncoderWrote) {
    const size_t lengths[] = {1, 2, 3, 17, 300, 4096};
    for (int planes = 0; planes < 4; planes++) {
        for (int contexts = 0; contexts < 4; contexts++) {
            const uint8_t header = static_cast<uint8_t>(planes << 6 | contexts << 4);
            for (size_t n : lengths) {
                SCOPED_TRACE(testing::Message()
                             << "header $" << std::hex << int(header) << std::dec << ", " << n << " bytes");
                const std::vector<uint8_t> data = tile_like_data(n, static_cast<uint32_t>(header * 131 + n));
                const std::vector<uint8_t> stream = Encoder(header).encode(data);
                ASSERT_EQ(decompress(stream, static_cast<uint32_t>(n)), data);
            }
        }
    }
}

TEST(Sdd1Decoder, PlaneSwitchAfter128BitsMattersInModes40And80) {
    // Bytes 16 onwards of the pair modes use planes 2 and 3: a decoder that stayed on planes 0
    // and 1 would use the wrong history. Data that differs between the halves shows it.
    for (uint8_t header : {0x40, 0x80}) {
        std::vector<uint8_t> data(64);
        for (size_t i = 0; i < data.size(); i++) data[i] = i < 16 ? 0xF0 : static_cast<uint8_t>(i * 37);
        const std::vector<uint8_t> stream = Encoder(header).encode(data);
        EXPECT_EQ(decompress(stream, 64), data) << std::hex << int(header);
        // The same stream read as mode $00 diverges after the first 16 bytes.
        std::vector<uint8_t> as_mode_00 = stream;
        as_mode_00[0] &= 0x3F;
        const std::vector<uint8_t> wrong = decompress(as_mode_00, 64);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, wrong.begin()));
        EXPECT_NE(wrong, data);
    }
}

TEST(Sdd1Decoder, NeverReadsPastItsInput) {
    // Three bytes of input asked for 65,536 bytes of output: the exact-size heap buffer makes
    // any read beyond it a sanitizer error, and the missing bytes read as 0.
    const std::vector<uint8_t> tiny = {0xC8, 0xFF, 0x37};
    std::vector<uint8_t> padded = tiny;
    padded.resize(0x10000 + 16, 0);
    const std::vector<uint8_t> out = decompress(tiny, 0);
    ASSERT_EQ(out.size(), 0x10000u);
    EXPECT_EQ(out, decompress(padded, 0));
    std::vector<uint8_t> none(16, 0xAA);
    sdd1_decompress(none.data(), nullptr, 0, 16);
    EXPECT_EQ(none, decompress(std::vector<uint8_t>{0x00}, 16)) << "no input at all reads as zeros";
}

TEST(Sdd1Decoder, LengthZeroIs65536AndOddLengthsStillConsumeTheLastPair) {
    const std::vector<uint8_t> data = tile_like_data(0x10000, 7);
    const std::vector<uint8_t> stream = Encoder(0x10).encode(data);
    std::vector<uint8_t> out(0x10001, 0xEE);
    sdd1_decompress(out.data(), stream.data(), static_cast<uint32_t>(stream.size()), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(out[0x10000], 0xEE) << "one byte too many written";

    struct Source {
        const std::vector<uint8_t>* bytes;
    } src{&stream};
    auto fetch = [](void* ctx, uint32_t a) -> uint8_t {
        const std::vector<uint8_t>& b = *static_cast<Source*>(ctx)->bytes;
        return a < b.size() ? b[a] : 0;
    };
    std::vector<uint8_t> three(3), four(4);
    const uint32_t end3 = sdd1_decode(fetch, &src, 0, three.data(), 3);
    const uint32_t end4 = sdd1_decode(fetch, &src, 0, four.data(), 4);
    EXPECT_EQ(end3, end4) << "the dropped fourth byte's bits are decoded all the same";
    EXPECT_TRUE(std::equal(three.begin(), three.end(), four.begin()));
}

// ---- the chip ------------------------------------------------------------------------------

constexpr uint32_t ROM_SIZE = 0x400000;

struct Chip {
    std::vector<uint8_t> rom;
    Sdd1* s;
    Chip() : rom(ROM_SIZE) {
        for (uint32_t i = 0; i < ROM_SIZE; i++) rom[i] = static_cast<uint8_t>(i * 11 + (i >> 16) * 3);
        s = sdd1_create(rom.data(), ROM_SIZE, nullptr, 0);
        sdd1_reset(s);
    }
    ~Chip() { sdd1_destroy(s); }
    void place(uint32_t offset, const std::vector<uint8_t>& bytes) {
        std::memcpy(&rom[offset], bytes.data(), bytes.size());
    }
};

TEST(Sdd1Chip, RegistersAndBankMapping) {
    Chip c;
    EXPECT_EQ(sdd1_read(c.s, 0x4805), 1);
    EXPECT_EQ(sdd1_read(c.s, 0x4807), 3);
    sdd1_write(c.s, 0x4804, 0x83);
    EXPECT_EQ(sdd1_read(c.s, 0x4804), 0x83);
    EXPECT_EQ(sdd1_mmc_offset(c.s, 0xC00000), 0x300000u) << "bit 7 is kept but does not map";
    EXPECT_EQ(sdd1_mmc_read(c.s, 0xC01234), c.rom[0x301234]);
    EXPECT_EQ(sdd1_mmc_offset(c.s, 0xF54321), 0x354321u) << "$F0-$FF through $4807";
    sdd1_write(c.s, 0x4806, 0xFF);
    EXPECT_EQ(sdd1_read(c.s, 0x4806), 0x8F);
    EXPECT_EQ(sdd1_mmc_offset(c.s, 0xE00000), SDD1_UNMAPPED) << "block 15 is past a 4 MiB ROM";
    EXPECT_EQ(sdd1_mmc_read(c.s, 0xE00000), 0);
    EXPECT_EQ(sdd1_mmc_offset(c.s, 0x808000), SDD1_UNMAPPED);
    EXPECT_EQ(sdd1_read(c.s, 0x4802), 0);
    sdd1_write(c.s, 0x4802, 0x55);
    EXPECT_EQ(sdd1_read(c.s, 0x4802), 0);

    EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0x20, 0x8000), 0x100000u);
    sdd1_write(c.s, 0x4805, 0x81);
    EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0x20, 0x8000), sdd1_lorom_window_offset(c.s, 0x00, 0x8000));
    EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0xA1, 0x9000), 0x109000u) << "$A0-$BF follow $4807 only";
    sdd1_write(c.s, 0x4807, 0x80);
    EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0xA1, 0x9000), 0x9000u);
    EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0x00, 0x7FFF), SDD1_UNMAPPED);
    EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0x40, 0x8000), SDD1_UNMAPPED);
}

// Puts an encoded stream at $C1:2345 (ROM $012345 with the power-on banks).
struct StreamChip : Chip {
    std::vector<uint8_t> data;
    uint32_t address = 0xC12345;
    explicit StreamChip(size_t n, uint8_t header = 0x90) : data(tile_like_data(n, 99)) {
        place(0x012345, Encoder(header).encode(data));
    }
};

TEST(Sdd1Chip, DmaHandOffDeliversTheStreamThenFinishes) {
    StreamChip c(500);
    sdd1_dma_init(c.s, 2, c.address, 500);
    EXPECT_FALSE(sdd1_dma_active(c.s, 2)) << "channel not enabled";
    sdd1_write(c.s, 0x4800, 0x04);
    sdd1_write(c.s, 0x4801, 0x04);
    sdd1_dma_init(c.s, 2, c.address, 500);
    sdd1_dma_init(c.s, 8, c.address, 500);
    ASSERT_TRUE(sdd1_dma_active(c.s, 2));
    EXPECT_EQ(sdd1_dma_src_addr(c.s, 2), c.address);
    std::vector<uint8_t> got;
    while (sdd1_dma_active(c.s, 2)) got.push_back(sdd1_dma_get_byte(c.s, 2));
    EXPECT_EQ(got, c.data);
    EXPECT_EQ(sdd1_read(c.s, 0x4801), 0x00) << "the finished channel's trigger bit is cleared";
    EXPECT_EQ(sdd1_dma_get_byte(c.s, 2), 0);
    EXPECT_GT(c.s->dma[2].streamAddress, c.address);
}

TEST(Sdd1Chip, DmaSizeZeroDelivers65536Bytes) {
    StreamChip c(0x10000);
    sdd1_write(c.s, 0x4800, 0x01);
    sdd1_write(c.s, 0x4801, 0x01);
    sdd1_dma_init(c.s, 0, c.address, 0);
    std::vector<uint8_t> got;
    while (sdd1_dma_active(c.s, 0) && got.size() <= 0x10000) got.push_back(sdd1_dma_get_byte(c.s, 0));
    EXPECT_EQ(got.size(), 0x10000u);
    EXPECT_EQ(got, c.data);
}

TEST(Sdd1Chip, BusReadsOfTheSourceAddressStreamAndRestartWhenRearmed) {
    std::vector<uint8_t> rom(ROM_SIZE);
    const std::vector<uint8_t> data = tile_like_data(40, 5);
    const std::vector<uint8_t> stream = Encoder(0xC0).encode(data);
    std::memcpy(&rom[0x028000], stream.data(), stream.size());
    Cart* cart = cart_init(nullptr);
    ASSERT_TRUE(cart_load(cart, CART_SDD1, rom.data(), ROM_SIZE, 0x2000));
    ASSERT_NE(cart->sdd1, nullptr);
    cart_reset(cart);  // banks 0-3: $C2:8000 is ROM $028000
    // The program's DMA register writes for channel 1: source $C2:8000, 40 bytes.
    const uint8_t regs[][2] = {{0x2, 0x00}, {0x3, 0x80}, {0x4, 0xC2}, {0x5, 40}, {0x6, 0}};
    for (const auto& r : regs) sdd1_dma_channel_write(cart->sdd1, static_cast<uint16_t>(0x4310 | r[0]), r[1]);
    sdd1_dma_channel_write(cart->sdd1, 0x4405, 0xFF);  // outside $4300-$437F: ignored
    EXPECT_EQ(cart_read(cart, 0xC2, 0x8000), stream[0]) << "not armed: plain ROM";
    cart_write(cart, 0x00, 0x4800, 0x02);
    cart_write(cart, 0x00, 0x4801, 0x02);

    std::vector<uint8_t> got;
    for (int i = 0; i < 10; i++) got.push_back(cart_read(cart, 0xC2, 0x8000));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // Disarming drops the half-read stream; arming again starts it over.
    cart_write(cart, 0x00, 0x4801, 0x00);
    EXPECT_EQ(cart_read(cart, 0xC2, 0x8000), stream[0]);
    cart_write(cart, 0x00, 0x4801, 0x02);
    got.clear();
    for (int i = 0; i < 40; i++) got.push_back(cart_read(cart, 0xC2, 0x8000));
    EXPECT_EQ(got, data);
    EXPECT_EQ(cart_read(cart, 0x00, 0x4801), 0x00) << "the stream's end clears the trigger bit";
    EXPECT_EQ(cart_read(cart, 0xC2, 0x8000), stream[0]);
    cart_free(cart);
}

TEST(Sdd1Chip, DecompressEntryPointsForGeneratedCode) {
    StreamChip c(0x10000, 0x60);
    std::vector<uint8_t> out(100000);
    EXPECT_EQ(sdd1_decompress_to_buf(c.s, c.address, 100000, out.data(), 100000), 0xFFFFu);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 0xFFFF, c.data.begin()));
    std::vector<uint8_t> copy(1000);
    EXPECT_EQ(sdd1_test_decompress(c.s, c.address, 5000, copy.data(), 1000), 1000u);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), c.data.begin()));
    EXPECT_EQ(sdd1_decompress_to_buf(c.s, c.address, 0, out.data(), 10), 0u);
    EXPECT_EQ(sdd1_decompress_to_buf(nullptr, c.address, 10, out.data(), 10), 0u);
    EXPECT_EQ(sdd1_test_decompress(c.s, 0x008000, 10, out.data(), 10), 0u) << "not a bank-mapped address";
}

// ---- snapshots -------------------------------------------------------------------------------

std::vector<uint8_t> save_sdd1(Sdd1* s) {
    std::vector<uint8_t> image(SDD1_SNAPSHOT_BYTES);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    sdd1_saveload(s, &ms.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    EXPECT_EQ(ms.cursor, SDD1_SNAPSHOT_BYTES);
    return image;
}

bool load_sdd1(Sdd1* s, const std::vector<uint8_t>& image) {
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image.data(), image.size());
    sdd1_saveload(s, &ms.hdr);
    return !snapshot_stream_failed(&ms.hdr);
}

TEST(Sdd1Snapshot, TransferCaughtHalfwayResumesWithTheSameBytes) {
    StreamChip a(3000);
    sdd1_write(a.s, 0x4800, 0x81);
    sdd1_write(a.s, 0x4801, 0x81);
    sdd1_write(a.s, 0x4806, 0x05);
    sdd1_dma_init(a.s, 7, a.address, 3000);
    for (int i = 0; i < 1234; i++) sdd1_dma_get_byte(a.s, 7);
    const std::vector<uint8_t> image = save_sdd1(a.s);

    StreamChip b(3000);
    ASSERT_TRUE(load_sdd1(b.s, image));
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    sdd1_saveload(b.s, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr)) << "differs at " << verify.mismatch_at;
    EXPECT_EQ(sdd1_read(b.s, 0x4806), 0x05);
    EXPECT_EQ(sdd1_read(b.s, 0x4801), 0x81);

    std::vector<uint8_t> rest;
    while (sdd1_dma_active(b.s, 7)) rest.push_back(sdd1_dma_get_byte(b.s, 7));
    ASSERT_EQ(rest.size(), 3000u - 1234);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), a.data.begin() + 1234));
    EXPECT_EQ(sdd1_read(b.s, 0x4801), 0x01);

    // Loading into the chip that is itself halfway resumes it the same way.
    ASSERT_TRUE(load_sdd1(a.s, image));
    EXPECT_EQ(sdd1_dma_get_byte(a.s, 7), a.data[1234]);
}

TEST(Sdd1Snapshot, HostileBlockIsMaskedAndAShortOneChangesNothing) {
    StreamChip c(100);
    std::vector<uint8_t> image = save_sdd1(c.s);
    image[2] = 0xFF;                  // $4804
    uint8_t* ch0 = image.data() + 6;  // active, source, stream, remaining, bufferValid
    ch0[0] = 7;
    std::memset(ch0 + 1, 0xFF, 8);                                  // addresses with every top bit set
    ch0[9] = 0xFF, ch0[10] = 0xFF, ch0[11] = 0xFF, ch0[12] = 0xFF;  // remaining
    ch0[13] = 3;
    ASSERT_TRUE(load_sdd1(c.s, image));
    EXPECT_EQ(c.s->bank[0], 0x8F);
    EXPECT_EQ(c.s->dma[0].active, 1);
    EXPECT_EQ(c.s->dma[0].sourceAddress, 0xFFFFFFu);
    EXPECT_EQ(c.s->dma[0].remaining, 0x10000u);
    EXPECT_LE(c.s->dma[0].position + c.s->dma[0].remaining, 0x10000u);
    // The restored transfer decodes within bounds whatever the block said.
    sdd1_write(c.s, 0x4800, 0x01);
    sdd1_write(c.s, 0x4801, 0x01);
    for (int i = 0; i < 10; i++) sdd1_dma_get_byte(c.s, 0);

    sdd1_reset(c.s);
    sdd1_write(c.s, 0x4805, 0x42);
    EXPECT_FALSE(load_sdd1(c.s, std::vector<uint8_t>(image.begin(), image.end() - 1)));
    EXPECT_EQ(sdd1_read(c.s, 0x4805), 0x02);
}

TEST(Sdd1Snapshot, CartridgeBlockFollowsTheSram) {
    std::vector<uint8_t> rom(0x100000, 0x11);
    Cart* cart = cart_init(nullptr);
    ASSERT_TRUE(cart_load(cart, CART_SDD1, rom.data(), 0x100000, 0x800));
    cart_reset(cart);
    cart_write(cart, 0x00, 0x4807, 0x0A);
    cart->ram[5] = 0x66;
    std::vector<uint8_t> image(0x800 + SDD1_SNAPSHOT_BYTES);
    SnapshotMemoryStream out;
    snapshot_memory_stream_init_save(&out, image.data(), image.size());
    cart_saveload(cart, &out.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&out.hdr));
    EXPECT_EQ(out.cursor, image.size());
    EXPECT_EQ(image[0x800 + 5], 0x0A);

    Cart* other = cart_init(nullptr);
    ASSERT_TRUE(cart_load(other, CART_SDD1, rom.data(), 0x100000, 0x800));
    SnapshotMemoryStream in;
    snapshot_memory_stream_init_load(&in, image.data(), image.size());
    cart_saveload(other, &in.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&in.hdr));
    EXPECT_EQ(cart_read(other, 0x80, 0x4807), 0x0A);
    EXPECT_EQ(other->ram[5], 0x66);
    cart_free(other);
    cart_free(cart);
}

}  // namespace
