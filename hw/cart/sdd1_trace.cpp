// The S-DD1's diagnostic lines. Nothing here changes what the chip does.
#include "hw/cart/sdd1_trace.h"

#include "platform/platform_diag.h"

PlatformEnvSwitch g_sdd1_debug{"PELLORY_SDD1_DEBUG"};

static uint32_t s_mmc_map_generation = 0;
static bool s_mmc_map = false;

// Set to a value that is not empty and does not begin with "0".
static bool mmc_map_on() {
    // The variable is read again only when the platform reports the cached answer stale, as this
    // test runs for each mapped address. A value of "1" turns the lines on; "0" and "01" leave
    // them off.
    if (platform_env_stale(&s_mmc_map_generation)) {
        const char* v = platform_env_get("PELLORY_MMC_MAP");
        s_mmc_map = v && v[0] && v[0] != '0';
    }
    return s_mmc_map;
}

static bool mmc_page_traced(uint32_t address24) {
    // Compares whole 4 KB pages: $C2D7FF belongs to $C2D000 and is traced, $C2E000 is not.
    const uint32_t page = address24 & 0xFFF000;
    return page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000;
}

// The first 16 bytes as "%02X " each, after a line's own text.
static void add_first16(PlatformDiagLine* line, const uint8_t* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size && i < 16; i++) line->add("%02X ", bytes[i]);
}

// Depends on its own variable and not on sdd1_trace_on. An unmapped address shows as off=FFFFFFFF,
// because %06X sets a minimum width and does not cut.
void sdd1_trace_mmc_map(uint32_t address24, uint32_t offset, const uint8_t bank[4]) {
    if (!mmc_map_on() || !mmc_page_traced(address24)) return;
    platform_diag(nullptr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address24,
                  offset, bank[0], bank[1], bank[2], bank[3]);
}

void sdd1_trace_mmc_read(uint32_t address24, uint32_t offset, uint32_t rom_size, uint8_t byte,
                         const uint8_t bank[4]) {
    // The site is static so that its count lasts across calls, and each function has its own.
    // Testing the switch first means calls made while tracing is off do not reach the site.
    static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 50};
    if (!sdd1_trace_on()) return;
    platform_diag_limited(&s_site, nullptr,
                          "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X "
                          "r4805=%02X r4806=%02X r4807=%02X)\n",
                          address24, offset, rom_size, byte, bank[0], bank[1], bank[2], bank[3]);
}

void sdd1_trace_register_write(int reg, uint8_t value, uint16_t addr) {
    static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 30};
    if (!sdd1_trace_on()) return;
    // The single digit after $480 works because sdd1_write passes only registers 0 and 1. The raw
    // address tells mirrors apart: a write to $4811 prints as $4801 with raw=$4811.
    platform_diag_limited(&s_site, nullptr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", reg, value, addr);
}

void sdd1_trace_channel_write(int channel, uint16_t addr, uint8_t value) {
    static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 30};
    if (!sdd1_trace_on()) return;
    platform_diag_limited(&s_site, nullptr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", channel, addr, value);
}

void sdd1_trace_cpu_decompress(int channel, uint32_t address24, uint32_t size, const uint8_t* bytes) {
    static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 10};
    // This line is put together in pieces, so the limit is asked for before the work starts and
    // the text is then printed without a second check. The switch comes first so that a disabled
    // trace does not ask the limiter.
    if (!sdd1_trace_on() || !platform_diag_allow(&s_site)) return;
    PlatformDiagLine line;
    line.add("[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", channel, address24, size);
    add_first16(&line, bytes, size);
    platform_diag(nullptr, "%s", line.text);
}

// Called before the byte is taken, so the last read of a stream still shows its trigger bit set.
void sdd1_trace_cpu_read(uint32_t address24, uint8_t live, uint8_t enable, uint8_t trigger) {
    static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 20};
    if (!sdd1_trace_on()) return;
    platform_diag_limited(&s_site, nullptr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n",
                          address24, live, enable, trigger);
}

// remaining and size agree for a fresh transfer and differ for one resumed from a snapshot, for
// instance 1280 left out of 2048 decoded. The bytes shown are the start of the buffer, not the
// point of resumption.
void sdd1_trace_dma_decompress(int channel, uint32_t source24, uint32_t remaining, uint32_t size,
                               const uint8_t* bytes) {
    static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 10};
    if (!sdd1_trace_on() || !platform_diag_allow(&s_site)) return;
    PlatformDiagLine line;
    line.add("[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, source24, remaining, size);
    add_first16(&line, bytes, size);
    platform_diag(nullptr, "%s", line.text);
}

void sdd1_trace_test_decompress(uint32_t length, const uint8_t* bytes) {
    static PlatformDiagSite s_site{PLATFORM_DIAG_FIRST_N, 10};
    if (!sdd1_trace_on() || !platform_diag_allow(&s_site)) return;
    PlatformDiagLine line;
    line.add("[SDD1_DECOMP_TEST] len=%d first16: ", static_cast<int>(length));
    add_first16(&line, bytes, length);
    platform_diag(nullptr, "%s", line.text);
}

// ---- the decoder -------------------------------------------------------------------------

void sdd1_trace_golomb_raw(uint32_t address24, unsigned bits, int order, unsigned raw) {
    // The decoder's functions from here on test no switch and have no limit. Callers must check
    // sdd1_trace_on first, as the decoder does, or each decoded bit would print several lines.
    platform_diag(nullptr, "[SDD1_GCR_DEBUG] addr=%06X bits=%u order=%d raw=%02X\n", address24, bits, order,
                  raw);
}

// Address and bit count are those after the codeword was consumed, whereas sdd1_trace_golomb_raw
// shows them before it.
void sdd1_trace_golomb_codeword(int order, unsigned codeword, uint32_t address24, unsigned bits,
                                unsigned mps_run, unsigned lps) {
    platform_diag(nullptr, "[SDD1_GCR] order=%d codeword=%02X addr=%06X bits=%u\n", order, codeword,
                  address24, bits);
    platform_diag(nullptr, "[SDD1_GRC] order=%d mps_run=%u lps=%u\n", order, mps_run, lps);
}

// PRE and MID differ only when a new codeword was fetched in between; POST shows the counts after
// one symbol was taken.
void sdd1_trace_golomb_counts(const char* stage, int order, unsigned mps, unsigned lps) {
    platform_diag(nullptr, "[SDD1_BG_%s] order=%d mps=%u lps=%u\n", stage, order, mps, lps);
}

void sdd1_trace_golomb_bit(int order, int bit, bool run_ended) {
    platform_diag(nullptr, "[SDD1_BG] order=%d bit=%d end=%d\n", order, bit, run_ended ? 1 : 0);
}

// state and mps are the values the bit was decoded with, before any change at the end of the run;
// bit is the final value after the XOR.
void sdd1_trace_probability(int context, unsigned state, int order, int mps, int bit, bool run_ended) {
    platform_diag(nullptr, "[SDD1_PEM] ctx=%d state=%u order=%d mps=%d bit=%d end=%d\n", context, state,
                  order, mps, bit, run_ended ? 1 : 0);
}

// bit_number is the count before this bit is added, so the first line of a stream shows n=0.
void sdd1_trace_context(unsigned bitplanes_mode, unsigned context_mode, unsigned bit_number, unsigned plane,
                        int context, int bit) {
    platform_diag(nullptr, "[SDD1_CM] bpm=$%02X cm=$%02X n=%u plane=%u ctx=%d bit=%d\n", bitplanes_mode,
                  context_mode, bit_number, plane, context, bit);
}
