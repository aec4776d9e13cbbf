// 65816 interpreter throughput: host nanoseconds per guest instruction on a tight loop of
// mixed code (16-bit loads, stores and arithmetic, direct page, a JSR/RTS pair with width
// switches, index compares and branches) over a flat bus. Each pass's output RAM is hashed and
// checked against a plain C++ model of the same loop, so a fast but wrong build fails.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/interp816.h"

namespace {

struct FlatBus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
};

uint8_t flat_read(void* user, uint32_t address) {
    return static_cast<FlatBus*>(user)->mem[address];
}
void flat_write(void* user, uint32_t address, uint8_t value) {
    static_cast<FlatBus*>(user)->mem[address] = value;
}

constexpr uint16_t ITERATIONS = 256;

// $8000: REP #$30 ; LDX #0
// $8005 loop: LDA $1000,X ; CLC ; ADC #$1234 ; STA $3000,X ; EOR $10 ; STA $10 ; JSR $8100
//             INX ; INX ; CPX #$0200 ; BNE loop ; STP
// $8100 sub:  SEP #$20 ; LDA $12 ; INC A ; STA $12 ; REP #$20 ; RTS
void load_program(FlatBus* bus) {
    // clang-format off
    const uint8_t main_code[] = {0xc2, 0x30, 0xa2, 0x00, 0x00,              // $8000
                                 0xbd, 0x00, 0x10, 0x18, 0x69, 0x34, 0x12,  // $8005
                                 0x9d, 0x00, 0x30, 0x45, 0x10, 0x85, 0x10,  //
                                 0x20, 0x00, 0x81, 0xe8, 0xe8,              //
                                 0xe0, uint8_t(ITERATIONS * 2), uint8_t((ITERATIONS * 2) >> 8),
                                 0xd0, 0xe8, 0xdb};
    // clang-format on
    const uint8_t sub_code[] = {0xe2, 0x20, 0xa5, 0x12, 0x1a, 0x85, 0x12, 0xc2, 0x20, 0x60};
    std::memcpy(&bus->mem[0x8000], main_code, sizeof main_code);
    std::memcpy(&bus->mem[0x8100], sub_code, sizeof sub_code);
    for (uint32_t i = 0; i < ITERATIONS * 2u; i++) bus->mem[0x1000 + i] = uint8_t(i * 37 + 11);
}

constexpr int INSNS_PER_PASS = 2 + ITERATIONS * 17;  // REP, LDX, 17 per iteration (STP not counted)

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t output_hash(const FlatBus& bus) {
    return fnv1a(&bus.mem[0x3000], ITERATIONS * 2u, fnv1a(&bus.mem[0x0010], 4));
}

// The same loop in C++, from the same starting memory.
uint64_t model_hash(const FlatBus& start) {
    FlatBus m;
    std::memcpy(&m.mem[0x0000], &start.mem[0x0000], 0x4000);
    for (uint32_t x = 0; x < ITERATIONS * 2u; x += 2) {
        uint16_t a = uint16_t(m.mem[0x1000 + x] | (m.mem[0x1001 + x] << 8));
        a = uint16_t(a + 0x1234);
        m.mem[0x3000 + x] = uint8_t(a);
        m.mem[0x3001 + x] = uint8_t(a >> 8);
        a ^= uint16_t(m.mem[0x10] | (m.mem[0x11] << 8));
        m.mem[0x10] = uint8_t(a);
        m.mem[0x11] = uint8_t(a >> 8);
        m.mem[0x12]++;
    }
    return output_hash(m);
}

void start_pass(FlatBus* bus, Interp816* c) {
    std::memset(&bus->mem[0x0010], 0, 4);
    c->emulation = 0;
    interp816_setFlags(c, 0x30);
    c->pb = 0;
    c->pc = 0x8000;
    c->sp = 0x1fff;
    c->dp = 0;
    c->db = 0;
    c->stopped = 0;
}

void BM_Interp816MixedLoop(benchmark::State& state) {
    FlatBus bus;
    load_program(&bus);
    const uint64_t want = model_hash(bus);
    Interp816* c = interp816_init(&bus, flat_read, flat_write);
    if (!c) {
        state.SkipWithError("interp816_init failed");
        return;
    }
    int64_t insns = 0;
    for (auto _ : state) {
        start_pass(&bus, c);
        int n = 0;
        while (!c->stopped) {
            interp816_runOpcode(c);
            n++;
        }
        n--;  // the STP step
        if (n != INSNS_PER_PASS || output_hash(bus) != want) {
            state.SkipWithError("interpreter produced the wrong result");
            break;
        }
        insns += n;
    }
    interp816_free(c);
    state.SetItemsProcessed(insns);
    // Seconds per guest instruction, printed with an SI prefix ("7.5n" = 7.5 ns).
    state.counters["time_per_insn"] =
        benchmark::Counter(double(insns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Interp816MixedLoop);

}  // namespace
