// Guards the interpreter's statistics against miscounting: instructions charged to the wrong
// page, idle steps counted, environment switches misread, dumps that lose or keep samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/interp816.h"
#include "platform/platform_env.h"

namespace {

// A flat 16 MiB memory with one byte for each 24-bit address, so code can be placed in any bank
// with no mapping or mirrors to think about. It starts zeroed.
struct Bus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
};

uint8_t bus_read(void* user, uint32_t address) {
    // The mask keeps the index inside the vector even if a caller passes bits above the 24-bit
    // bus.
    return static_cast<Bus*>(user)->mem[address & 0xffffff];
}
void bus_write(void* user, uint32_t address, uint8_t value) {
    static_cast<Bus*>(user)->mem[address & 0xffffff] = value;
}

class Interp816StatsTest : public ::testing::Test {
   protected:
    Bus bus;
    Interp816* c = nullptr;
    void SetUp() override {
        // The threadsafe style re-executes the test binary for each EXPECT_EXIT, so the child
        // starts with fresh statics. A plain fork would inherit a switch the parent had already
        // read, and the environment set in the child would come too late.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        c = interp816_init(&bus, bus_read, bus_write);
        ASSERT_NE(c, nullptr);
        interp816_set_brk_hook_enabled(c, false);
        c->emulation = 0;
        // Native mode with the M and X bits set gives an 8-bit accumulator and index registers;
        // the cycle count expected for LDA below depends on this.
        interp816_setFlags(c, 0x30);
        c->sp = 0x1fff;
    }
    void TearDown() override { interp816_free(c); }
    // Also clears the stopped and waiting states, because a step taken in either would idle
    // instead of running the instruction placed here.
    void at(uint8_t pb, uint16_t pc) {
        c->pb = pb;
        c->pc = pc;
        c->stopped = c->waiting = 0;
    }
    void steps(int n) {
        for (int i = 0; i < n; i++) interp816_runOpcode(c);
    }
};

// The child's verdict: exit 0, or print the fault and exit 1. _Exit skips the leak check of
// objects the test body still owns.
[[noreturn]] void exit_with(const std::string& fault) {
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    // _Exit does not promise to flush stdio, so buffered output has to be pushed out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(fault.empty() ? 0 : 1);
}

void set_env(const char* name, const char* value) {
    if (value) {
        platform_env_set(name, value);
    } else {
        platform_env_set(name, nullptr);
    }
}

// Gives an empty string on a match, which exit_with turns into exit code 0; otherwise the text
// shows both versions in full.
std::string expect_text(const char* what, const std::string& got, const std::string& want) {
    return got == want ? "" : std::string(what) + ": got\n" + got + "want\n" + want;
}

// ---- exact counters --------------------------------------------------------------------------

TEST_F(Interp816StatsTest, InstructionsAreChargedToTheOpcodesPage) {
    // LDA $2000 with its opcode at $7E:12FF and its operand in the next page.
    bus.mem[0x7e12ff] = 0xad;
    bus.mem[0x7e1300] = 0x00;
    bus.mem[0x7e1301] = 0x20;
    // The counters belong to the process, not to one interpreter, so earlier tests may have raised
    // them. Only differences from these baselines are compared.
    const uint64_t insns0 = interp816_insns_total(), cycles0 = interp816_cycles_total();
    const uint64_t page_i = interp816_page_insns(0x7e12), page_c = interp816_page_cycles(0x7e12);
    const uint64_t next_i = interp816_page_insns(0x7e13);
    at(0x7e, 0x12ff);
    const int cycles = interp816_runOpcode(c);
    // LDA absolute with an 8-bit accumulator takes 4 cycles: three instruction bytes and one data
    // read.
    EXPECT_EQ(cycles, 4);
    EXPECT_EQ(interp816_insns_total(), insns0 + 1);
    EXPECT_EQ(interp816_cycles_total(), cycles0 + 4);
    EXPECT_EQ(interp816_page_insns(0x7e12), page_i + 1);
    EXPECT_EQ(interp816_page_cycles(0x7e12), page_c + 4);
    // The two operand bytes were fetched from page $7E13, yet that page gains nothing.
    EXPECT_EQ(interp816_page_insns(0x7e13), next_i);
    // Still the address of the opcode just run, not of the next instruction at $7E:1302.
    EXPECT_EQ(g_interp816_cur_pc, 0x7e12ffu);

    // The last page is valid; one past it reads 0.
    bus.mem[0xffff10] = 0xea;
    // A page number is the 24-bit address shifted right by 8, so $FF:FF10 falls in page $FFFF.
    const uint64_t last = interp816_page_insns(0xffff);
    at(0xff, 0xff10);
    interp816_runOpcode(c);
    EXPECT_EQ(interp816_page_insns(0xffff), last + 1);
    EXPECT_GT(interp816_page_cycles(0xffff), 0u);
    EXPECT_EQ(interp816_page_insns(0x10000), 0u);
    EXPECT_EQ(interp816_page_cycles(0x10000), 0u);
    // An index cut down to 16 bits would land on page $FFFF, which has just been counted and so is
    // not 0.
    EXPECT_EQ(interp816_page_insns(0xffffffffu), 0u);
    EXPECT_EQ(interp816_page_count(), 65536u);
}

TEST_F(Interp816StatsTest, IdleAndInterruptStepsAndDumpsAreNotCounted) {
    const uint64_t insns0 = interp816_insns_total(), cycles0 = interp816_cycles_total();
    const uint64_t page0 = interp816_page_insns(0x0080);
    at(0x00, 0x8000);
    c->stopped = 1;
    steps(3);
    c->stopped = 0;
    c->waiting = 1;
    steps(3);
    // The CPU is still waiting here, so this step enters the interrupt. It returns 8 cycles but
    // runs no instruction, and must leave the totals alone.
    c->nmiPending = 1;
    EXPECT_EQ(interp816_runOpcode(c), 8);
    // The dumps run before the checks to show that printing leaves these counters unchanged; their
    // text is captured and dropped.
    testing::internal::CaptureStderr();
    interp816_perf_dump();
    interp816_opcode_hist_dump();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(interp816_insns_total(), insns0);
    EXPECT_EQ(interp816_cycles_total(), cycles0);
    EXPECT_EQ(interp816_page_insns(0x0080), page0);
}

// ---- phase sampler (switch read once per process, so each case runs in a fresh one) --------

std::string check_phase_sampler(Interp816* c, Bus* bus, const char* env) {
    set_env("PELLORY_PHASE_MS", env);
    // Clears a value inherited from the caller's environment, so that only the sampler is under
    // test.
    set_env("PELLORY_INTERP_OPCODE_HIST", nullptr);
    // The displacement $FE is -2, counted from the address after the two-byte branch, so the PC
    // stays at $8000 and each sample there names the same address.
    bus->mem[0x008000] = 0x80;  // BRA $8000
    bus->mem[0x008001] = 0xfe;
    bus->mem[0x009000] = 0x80;  // BRA $9000
    bus->mem[0x009001] = 0xfe;
    auto run = [&](uint8_t pb, uint16_t pc, int n, bool stopped) {
        c->pb = pb;
        c->pc = pc;
        c->stopped = stopped;
        for (int i = 0; i < n; i++) interp816_runOpcode(c);
    };
    run(0x00, 0x8000, 24, false);  // samples at steps 8, 16, 24
    run(0x00, 0x9000, 8, false);   // one more
    testing::internal::CaptureStderr();
    interp816_perf_dump();
    // Each dump empties the sampler, so the percentages cover only samples since the previous one:
    // 3 of 4 gives 75%, and later 1 of 1 gives 100%.
    interp816_perf_dump();       // nothing sampled since the first
    run(0x7e, 0x1234, 8, true);  // steps of a stopped CPU are sampled too
    interp816_perf_dump();
    const std::string out = testing::internal::GetCapturedStderr();
    if (env == nullptr) {
        return expect_text("sampler off", out,
                           "[phase] top interp PCs (sampled 0):\n"
                           "[phase] top interp PCs (sampled 0):\n"
                           "[phase] top interp PCs (sampled 0):\n");
    }
    return expect_text("sampler on", out,
                       "[phase] top interp PCs (sampled 4):\n"
                       "  $008000  3 (75.0%)\n"
                       "  $009000  1 (25.0%)\n"
                       "[phase] top interp PCs (sampled 0):\n"
                       "[phase] top interp PCs (sampled 1):\n"
                       "  $7E1234  1 (100.0%)\n");
}

TEST_F(Interp816StatsTest, PhaseSamplerOnWhenTheVariableIsSetAtAll) {
    struct Case {
        // Being set is what counts, not the value: "0" and the empty string turn the sampler on
        // too.
        const char* env;
    } cases[] = {{"0"}, {""}, {"250"}, {nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.env ? std::string("PELLORY_PHASE_MS=\"") + k.env + "\"" : "unset");
        // The child reports through its exit code; the empty pattern accepts whatever it prints to
        // stderr.
        EXPECT_EXIT(exit_with(check_phase_sampler(c, &bus, k.env)), ::testing::ExitedWithCode(0), "");
    }
}

// ---- opcode histogram --------------------------------------------------------------------

// Parses one dump: "[opcode_hist] samples=%d totalhost_ns=%llu" and its opcode lines.
struct HistDump {
    // -1 means no header line has been seen yet, and -2 that the first line was not a valid
    // header.
    int samples = -1;
    unsigned long long total = 0;
    std::vector<std::string> lines;
};

HistDump parse_hist(const std::string& text) {
    HistDump d;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // Without a final newline, end is npos and substr stops at the end of the text by itself.
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (d.samples < 0) {
            if (std::sscanf(line.c_str(), "[opcode_hist] samples=%d totalhost_ns=%llu", &d.samples,
                            &d.total) != 2) {
                // A partial match may already have stored a plausible count, so it is overwritten.
                d.samples = -2;
                return d;
            }
        } else {
            d.lines.push_back(line);
        }
    }
    return d;
}

std::string check_opcode_hist(Interp816* c, Bus* bus, const char* env, bool want_on) {
    set_env("PELLORY_INTERP_OPCODE_HIST", env);
    set_env("PELLORY_PHASE_MS", nullptr);
    // The 129 one-byte NOPs run below end at $8081, well inside these 512 bytes.
    for (uint32_t i = 0; i < 0x200; i++) bus->mem[0x8000 + i] = 0xea;  // NOPs
    c->pb = 0;
    c->pc = 0x8000;
    auto dump = [] {
        testing::internal::CaptureStderr();
        interp816_opcode_hist_dump();
        return testing::internal::GetCapturedStderr();
    };
    // One step in 64 is timed, starting with the first, so 65 steps give two samples.
    for (int i = 0; i < 65; i++) interp816_runOpcode(c);  // timed: the 1st and the 65th
    const std::string first = dump();
    for (int i = 0; i < 64; i++) interp816_runOpcode(c);  // timed: the 129th
    c->stopped = 1;
    // 200 more steps would cross at least three sampling points if idle steps counted, and the
    // second dump would then show more than one sample.
    for (int i = 0; i < 200; i++) interp816_runOpcode(c);  // never timed
    const std::string second = dump();

    if (!want_on) {
        const std::string empty = "[opcode_hist] samples=0 totalhost_ns=0\n";
        std::string fault = expect_text("histogram off, first dump", first, empty);
        return fault.empty() ? expect_text("histogram off, second dump", second, empty) : fault;
    }
    const HistDump a = parse_hist(first), b = parse_hist(second);
    if (a.samples != 2 || a.lines.size() != 1) return "first dump:\n" + first;
    if (b.samples != 1 || b.lines.size() != 1) return "second dump:\n" + second;
    unsigned cnt = 0, tot = 0;
    unsigned long long avg = 0;
    double pct = -1;
    // EA is the only opcode run, so its total must equal the header's. The average is an integer
    // division by the 2 samples. A coarse host clock may measure 0 ns for both, and then 0% is
    // accepted in place of 100%.
    if (std::sscanf(a.lines[0].c_str(), "  op=EA cnt=%u tot_ns=%u avg=%llu (%lf%%)", &cnt, &tot, &avg,
                    &pct) != 4 ||
        cnt != 2 || tot != a.total || avg != tot / 2 || !(pct == 100.0 || (tot == 0 && pct == 0.0))) {
        return "opcode line: " + a.lines[0];
    }
    return "";
}

TEST_F(Interp816StatsTest, OpcodeHistogramSwitchAndSampling) {
    struct Case {
        const char* env;
        // Here the value matters, unlike the phase switch: "0", "00" and the empty string leave
        // the histogram off, as does an unset variable.
        bool on;
    } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"00", false}, {"", false}, {nullptr, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.env ? std::string("PELLORY_INTERP_OPCODE_HIST=\"") + k.env + "\"" : "unset");
        EXPECT_EXIT(exit_with(check_opcode_hist(c, &bus, k.env, k.on)), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
