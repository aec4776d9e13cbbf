/*
 * Turns a raw cartridge image into a loaded cartridge. plan_image parses the internal header at up
 * to four possible places, keeps the best-scoring one, steps over a copier header when the winning
 * place implies one, and has decide_board pick the board. Both cart_image_sram_size and
 * cart_load_image start from that plan, so they agree on the board and the SRAM size. The loader
 * then grows the image to a power of two in a temporary buffer, hands it to cart_load and frees
 * it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cart/cart.h"

static constexpr int COPIER_HEADER_SIZE = 512;
static constexpr int HEADER_COUNT = 4;
// LoROM, LoROM behind a copier header, HiROM, HiROM behind a copier header.
static constexpr int HEADER_PLACES[HEADER_COUNT] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
// Starting score of places 1 to 3. plan_image takes a place only when it scores above a floor of
// at least 0, so a place the image is too short to hold cannot win.
static constexpr int16_t UNPARSED_SCORE = -50;
static constexpr uint8_t EXTENDED_HEADER_MAKER = 0x33;
static constexpr uint8_t EX_COPROCESSOR_CX4 = 0x10;
static constexpr uint32_t SUPERFX_DEFAULT_SRAM = 0x10000;

// Titles of S-DD1 boards whose headers do not say so.
static const char* const SDD1_TITLE_PREFIXES[] = {"STAR OCEAN", "STREET FIGHTER ALPHA2",
                                                  "STREET FIGHTER ZERO2"};
// The one HiROM board with a DSP-1 that is modelled (fast HiROM, ROM + DSP + RAM + battery).
static const char DSP1_HIROM_TITLE[] = "SUPER MARIO KART     ";

static uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

static uint32_t kib_shift(uint8_t exponent_byte) {
    // The mask keeps the shift within 0 to 31, and the 64-bit operand keeps the shift itself
    // defined. A byte of 3 gives 8192 and a byte of 0 gives 1024, not 0; from 22 up the result no
    // longer fits 32 bits and becomes 0.
    return static_cast<uint32_t>(1024ull << (exponent_byte & 31));
}

// Adds up independent hints that a real header sits at this place. The total lies between -58 and
// 47, so the narrowing to int16_t loses nothing. The fields of h must already be filled in, which
// is why readHeader calls this last.
static int16_t score_header(const uint8_t* data, int length, int location, const CartHeader* h) {
    int score = 0;
    const bool fast_or_slow = h->speed == 2 || h->speed == 3;
    const bool known_map = h->mapType <= 3 || h->mapType == 5;
    if (fast_or_slow && known_map) {
        score += 10;
    } else if (fast_or_slow) {
        score += 3;
    } else if (known_map) {
        score += 1;
    } else {
        score -= 6;
    }
    score += (h->coprocessor >= 6 && h->coprocessor <= 13) ? -2 : 5;
    score += (h->chips <= 6 || h->chips == 9 || h->chips == 10) ? 5 : -2;
    score += h->region < 0x15 ? 5 : -2;
    // A valid pair adds up to 0xFFFF, for example 0x1234 and 0xEDCB. Filler of all zeros or all
    // 0xFF bytes fails the test.
    score += static_cast<uint16_t>(h->checksum + h->checksumComplement) == 0xFFFF ? 8 : -6;
    const uint16_t reset = le16(data + location + 0x3C);
    // The reset vector is an address in bank 0, where the ROM shows up from $8000, so a lower
    // value speaks strongly against this place.
    score += reset >= 0x8000 ? 8 : -20;
    // Turns the reset address into an image offset within the 32 KB block that holds the header.
    // With location 0x81C0 and reset 0x8000 it is 0x200, the first byte behind the copier header;
    // with 0xFFC0 it is 0x8000.
    const int first = location - 0x7FC0 + (reset & 0x7FFF);
    if (first < 0 || first >= length) {
        score -= 20;
    } else {
        switch (data[first]) {
            case 0x78:  // SEI
            case 0x18:  // CLC
                score += 6;
                break;
            case 0x4C:  // JMP abs
            case 0x5C:  // JML long
            case 0x9C:  // STZ abs
                score += 3;
                break;
            case 0x00:  // BRK
            case 0xFF:  // SBC long,X
            case 0xDB:  // STP
                score -= 6;
                break;
            default: break;
        }
    }
    return static_cast<int16_t>(score);
}

// Refused arguments leave *header untouched, so the caller has to preset it. Testing length before
// computing length - 0x40 keeps the bound from going negative.
void readHeader(const uint8_t* data, int length, int location, CartHeader* header) {
    // The extended header reaches 3 bytes before the title, the vectors $40 bytes after it.
    if (!data || !header || location < 3 || length < 0x40 || location > length - 0x40) return;
    const uint8_t* h = data + location;
    std::memset(header, 0, sizeof *header);
    header->maker = h[0x1A];
    if (header->maker == EXTENDED_HEADER_MAKER) {
        header->headerVersion = 3;
    } else if (h[0x14] == 0) {
        header->headerVersion = 2;
    } else {
        header->headerVersion = 1;
    }
    // The name always becomes 21 printable characters and a terminator, fit for printf and strcmp.
    // Trailing spaces stay, which is why the full-title comparison in decide_board needs a padded
    // string.
    for (int i = 0; i < 21; i++)
        header->name[i] = (h[i] >= 0x20 && h[i] <= 0x7E) ? static_cast<char>(h[i]) : '.';
    header->name[21] = '\0';
    // One byte holds both halves: 0x31 gives speed 3 and mapType 1.
    header->speed = h[0x15] >> 4;
    header->mapType = h[0x15] & 0x0F;
    header->coprocessor = h[0x16] >> 4;
    header->chips = h[0x16] & 0x0F;
    header->ramSize = kib_shift(h[0x18]);
    header->region = h[0x19];
    header->checksumComplement = le16(h + 0x1C);
    header->checksum = le16(h + 0x1E);
    // Older header versions have no such bytes, so the two extended fields keep the zeros from the
    // memset.
    if (header->headerVersion == 3) header->exRamSize = kib_shift(h[-3]);
    if (header->headerVersion >= 2) header->exCoprocessor = h[-1];
    // The limit falls between the second and third place: 0x7FC0 and 0x81C0 are LoROM, 0xFFC0 and
    // 0x101C0 are HiROM.
    header->cartType = location < 0x9000 ? CART_LOROM : CART_HIROM;
    header->score = score_header(data, length, location, header);
}

// The board from the chosen header; false (after printing why, with `report`) for an unsupported
// one.
static bool decide_board(const CartHeader* h, bool report, uint8_t* type) {
    *type = h->cartType;
    bool sdd1 = false;
    if (h->coprocessor == 1) {
        *type = CART_SUPERFX;
    } else if (h->coprocessor == 3) {
        *type = CART_SA1;
    } else if (h->coprocessor == 15) {
        // Any other sub-type keeps the plain LoROM or HiROM board from the header's place and
        // still loads, with just a warning.
        if (h->exCoprocessor == EX_COPROCESSOR_CX4) {
            *type = CART_CX4;
        } else if (report) {
            std::printf(
                "Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register window is "
                "unbacked; "
                "expect off-rails reads.\n",
                h->exCoprocessor);
        }
    } else if (h->coprocessor == 0 && (h->chips == 3 || h->chips == 5)) {
        // A DSP board is accepted in two exact forms only, this one by its header values and the
        // next by title as well. Everything else with these chips values ends in the one refusal
        // of this function.
        if (h->speed == 2 && h->mapType == 0 && h->chips == 3) {
            *type = CART_DSP1_LOROM;
        } else if (std::strcmp(h->name, DSP1_HIROM_TITLE) == 0 && h->speed == 3 && h->mapType == 1 &&
                   h->chips == 5) {
            *type = CART_DSP1_HIROM;
        } else {
            if (report)
                std::printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n",
                            h->speed << 4 | h->mapType, h->chips);
            return false;
        }
    } else if (h->coprocessor == 4 && (h->chips == 3 || h->chips == 5) && h->maker == EXTENDED_HEADER_MAKER) {
        sdd1 = true;
    }
    // The titles are checked last and override whatever board the coprocessor field selected.
    // Comparing only the prefix ignores the rest of the 21-character name.
    for (const char* prefix : SDD1_TITLE_PREFIXES) {
        if (std::strncmp(h->name, prefix, std::strlen(prefix)) == 0) sdd1 = true;
    }
    if (sdd1) *type = CART_SDD1;
    return true;
}

static uint32_t header_sram(uint32_t size) {
    // A header byte can claim up to 2 GB, so the claim is capped before it becomes an allocation
    // size.
    return size > CART_SRAM_MAX ? CART_SRAM_MAX : size;
}

static uint32_t decide_sram(const CartHeader* h, uint8_t type, uint32_t synthetic) {
    switch (type) {
        case CART_SUPERFX:
            // kib_shift yields powers of two, so this range admits 2 KB to 256 KB. A size of 1024
            // counts as "none given", as that is what a zero byte decodes to.
            if (h->headerVersion == 3 && h->exRamSize >= 1025 && h->exRamSize <= 262144) return h->exRamSize;
            return h->ramSize >= 1025 ? header_sram(h->ramSize) : SUPERFX_DEFAULT_SRAM;
        case CART_CX4: return synthetic;
        case CART_DSP1_LOROM:
        case CART_DSP1_HIROM:
        case CART_SA1:
        case CART_SDD1: return h->ramSize > 1024 ? header_sram(h->ramSize) : synthetic;
        // Without RAM among the chips the caller's size applies. Otherwise the header decides, and
        // a size byte of 0 means 1 KB here.
        default: return (h->chips == 0 || h->ramSize == 0) ? synthetic : header_sram(h->ramSize);
    }
}

// Grows an image to the next power of two (at least 32 KB) the way a board's address lines
// repeat a smaller chip: each set bit of the size, lowest first, repeats the part just filled.
static uint32_t mirrored_size_of(uint32_t length) {
    // The length must be at most 2^30, which image_too_large ensures; past 2^31 the doubling would
    // wrap to 0 and the loop would not end.
    uint32_t size = CART_ROM_MIN_BYTES;
    while (size < length) size <<= 1;
    return size;
}

// Null when the buffer cannot be allocated.
static uint8_t* mirror_image(const uint8_t* data, uint32_t length, uint32_t size) {
    // The caller owns the buffer and frees it. The size must be the one mirrored_size_of gives for
    // this length, or the loop below does not end on it.
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size));
    if (!out) return nullptr;
    std::memcpy(out, data, length);
    uint32_t filled = length;
    // For 5 MB growing to 8 MB, the 1 MB bit copies the fifth megabyte to make 6 MB, then the 2 MB
    // bit copies the last two to make 8 MB. Each addition carries upwards, so lower bits stay
    // clear and one pass is enough.
    for (uint32_t bit = 1; filled != size; bit <<= 1) {
        if (filled & bit) {
            std::memcpy(out + filled, out + filled - bit, bit);
            filled += bit;
        }
    }
    return out;
}

// What a load of an image goes by: the chosen header, the image behind any copier header and the
// board.
struct ImagePlan {
    CartHeader header;
    // Points into the caller's buffer, past any copier header, so the plan must not outlive that
    // buffer.
    const uint8_t* data;
    int length;
    uint8_t type;
};

// False (after printing why, with `report`) for an image the loader refuses before its size.
static bool plan_image(const uint8_t* data, int length, bool report, ImagePlan* plan) {
    // The cast keeps the comparison signed, so a negative length is refused instead of turning
    // into a huge one.
    if (!data || length < static_cast<int>(CART_ROM_MIN_BYTES)) {
        if (report) std::printf("Failed to load rom: rom to small (%d bytes)\n", data ? length : 0);
        return false;
    }
    CartHeader headers[HEADER_COUNT] = {};
    for (int i = 1; i < HEADER_COUNT; i++) headers[i].score = UNPARSED_SCORE;
    readHeader(data, length, HEADER_PLACES[0], &headers[0]);
    // Each threshold is the place plus 0x40, the end of the vectors: 0x81C0 + 0x40 = 0x8200.
    if (length >= 0x8200) readHeader(data, length, HEADER_PLACES[1], &headers[1]);
    if (length >= 0x10000) readHeader(data, length, HEADER_PLACES[2], &headers[2]);
    if (length >= 0x10200) readHeader(data, length, HEADER_PLACES[3], &headers[3]);

    int best = 0;
    // Place 0 is the fallback even with a negative score, and a tie keeps the earlier place. An
    // image where nothing scores above 0 is thus taken as LoROM without a copier header.
    int best_score = headers[0].score < 0 ? 0 : headers[0].score;
    for (int i = 1; i < HEADER_COUNT; i++) {
        if (headers[i].score > best_score) {
            best = i;
            best_score = headers[i].score;
        }
    }
    plan->header = headers[best];
    plan->data = data;
    plan->length = length;
    if (best == 1 || best == 3) {
        plan->data += COPIER_HEADER_SIZE;
        plan->length -= COPIER_HEADER_SIZE;
    }
    plan->type = CART_NONE;
    return decide_board(&plan->header, report, &plan->type);
}

// An int-sized image can mirror to 2 GB, one byte more than the cartridge's sizes hold.
static bool image_too_large(int length) {
    // Exactly 1 GB still passes, as it is a power of two and needs no growth.
    return static_cast<uint32_t>(length) > (1u << 30);
}

bool cart_image_sram_size(const uint8_t* data, int length, uint32_t synthetic_sram, uint32_t* sram_size) {
    ImagePlan plan;
    // The order matters: plan is filled in only once plan_image succeeds, and its length is
    // already reduced by the copier header. On failure *sram_size is left alone.
    if (!sram_size || !plan_image(data, length, false, &plan) || image_too_large(plan.length)) return false;
    *sram_size = decide_sram(&plan.header, plan.type, synthetic_sram);
    return true;
}

bool cart_load_image(Cart* cart, const uint8_t* data, int length, uint32_t synthetic_sram) {
    // A missing cartridge is reported only for an image that passes the first size test; otherwise
    // plan_image below prints its own reason.
    if (data && length >= static_cast<int>(CART_ROM_MIN_BYTES) && !cart) {
        std::printf("Failed to load rom: no cartridge to load it into\n");
        return false;
    }
    ImagePlan plan;
    if (!plan_image(data, length, true, &plan)) return false;
    const CartHeader* chosen = &plan.header;
    // From here on both names mean the image without its copier header; mirroring the original
    // pointer would shift the whole ROM by 512 bytes.
    data = plan.data;
    length = plan.length;
    const uint8_t type = plan.type;
    std::printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", chosen->name,
                chosen->coprocessor, chosen->chips, chosen->maker, type);

    if (image_too_large(length)) {
        std::printf("Failed to load rom: rom too large (%d bytes)\n", length);
        return false;
    }
    const uint32_t mirrored_size = mirrored_size_of(static_cast<uint32_t>(length));
    uint8_t* mirrored = mirror_image(data, static_cast<uint32_t>(length), mirrored_size);
    if (!mirrored) {
        std::printf("Failed to load rom: cannot allocate %u bytes to mirror the rom\n", mirrored_size);
        return false;
    }
    const uint32_t sram = decide_sram(chosen, type, synthetic_sram);
    const bool loaded =
        cart_load(cart, type, mirrored, static_cast<int>(mirrored_size), static_cast<int>(sram));
    // Freed before the result is tested, so success and failure both release the temporary copy.
    std::free(mirrored);
    if (!loaded) {
        std::printf(
            "Failed to load rom: cannot allocate the cartridge's rom (%u bytes) and sram (%u bytes)\n",
            mirrored_size, sram);
        return false;
    }
    // The size before mirroring and without the copier header, stored once cart_load has
    // succeeded.
    cart->romOriginalSize = static_cast<uint32_t>(length);
    return true;
}
