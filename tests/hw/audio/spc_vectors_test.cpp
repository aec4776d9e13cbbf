// Guards against SPC700 instructions that compute a wrong register, flag, memory byte or
// cycle count, checked against independent single-step vectors over a flat 64 KB bus.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "hw/audio/apu.h"
#include "hw/audio/spc.h"
#include "test_support.h"

namespace {

// Where this processor knowingly differs from the vectors. Every entry must be observed, so a
// stale line fails as well.
struct Deviation {
    uint8_t opcode;
    // Compared by content with the names passed to check() in the test below, such as "cycles" or
    // "psw". RAM differences never pass through that lookup, so an entry cannot excuse one.
    const char* field;
    const char* reason;
};
const Deviation kDeviations[] = {
    {0xA0, "cycles", "EI is charged 2 cycles by design; the console takes 3"},
    {0xC0, "cycles", "DI is charged 2 cycles by design; the console takes 3"},
    {0xEF, "cycles", "SLEEP is charged 3 cycles; the vectors count the halted bus cycles too"},
    {0xFF, "cycles", "STOP is charged 3 cycles; the vectors count the halted bus cycles too"},
};

// Returns a pointer into kDeviations itself, not a copy, because the caller subtracts the array's
// start to get the entry's index. Null means the mismatch is a real failure.
const Deviation* find_deviation(uint8_t op, const std::string& field) {
    for (const Deviation& d : kDeviations)
        if (d.opcode == op && field == d.field) return &d;
    return nullptr;
}

// Appends the unpacked bytes to *out. The loop stops on 0 (end of data) or on a negative zlib
// error, so the final n == 0 tells a complete read from a broken one; on an error *out may already
// hold part of the text.
bool read_gz(const std::string& path, std::string* out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof(buf))) > 0) out->append(buf, (size_t)n);
    gzclose(f);
    return n == 0;
}

}  // namespace

TEST(SpcVectors, EveryOpcodeMatchesOrIsAListedDeviation) {
    std::string dir = pellory_test_data_dir("spc700", "PELLORY_TEST_SPC700_DIR");
    if (dir.empty())
        PELLORY_TEST_NEEDS("SPC700 vectors not found (looked in " << PELLORY_TEST_DATA_DIR
                                                                  << "/spc700 and $PELLORY_TEST_SPC700_DIR)");

    Apu* apu = apu_init();
    ASSERT_NE(apu, nullptr);
    apu->flat_bus = true;
    Spc* spc = apu->spc;

    // Runs parallel to kDeviations: slot i belongs to entry i.
    bool seen_deviation[sizeof(kDeviations) / sizeof(kDeviations[0])] = {};
    int failures = 0;
    int files = 0;
    long tests = 0;
    std::string first_failure;

    for (int op = 0; op < 256; op++) {
        char name[16];
        snprintf(name, sizeof(name), "/%02x.json.gz", op);
        std::string text;
        if (!read_gz(dir + name, &text)) continue;
        files++;
        // With exceptions turned off, malformed JSON comes back as a discarded value, which the
        // next line turns into a test failure naming the file.
        nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(all.is_discarded()) << name;
        for (const auto& t : all) {
            const auto& in = t["initial"];
            const auto& fin = t["final"];
            // Each RAM entry is an [address, value] pair, and only the listed addresses are set.
            for (const auto& m : in["ram"]) apu->ram[m[0].get<int>()] = (uint8_t)m[1].get<int>();
            spc->a = (uint8_t)in["a"].get<int>();
            spc->x = (uint8_t)in["x"].get<int>();
            spc->y = (uint8_t)in["y"].get<int>();
            spc->sp = (uint8_t)in["sp"].get<int>();
            spc->pc = (uint16_t)in["pc"].get<int>();
            spc_set_psw(spc, (uint8_t)in["psw"].get<int>());
            // A STOP vector leaves the processor halted, and a halted spc_runOpcode returns 1
            // without executing anything, so the next vector would fail if this stayed set.
            spc->stopped = false;

            unsigned cycles = spc_runOpcode(spc);

            std::string diff;
            // A listed mismatch is recorded and dropped; any other is added to diff. A vector that
            // agrees marks nothing, so an entry counts as seen only when the values really differ.
            auto check = [&](const char* field, long got, long want) {
                if (got == want) return;
                const Deviation* d = find_deviation((uint8_t)op, field);
                if (d) {
                    seen_deviation[d - kDeviations] = true;
                    return;
                }
                char line[96];
                snprintf(line, sizeof(line), " %s=%ld (want %ld)", field, got, want);
                diff += line;
            };
            check("a", spc->a, fin["a"].get<int>());
            check("x", spc->x, fin["x"].get<int>());
            check("y", spc->y, fin["y"].get<int>());
            check("sp", spc->sp, fin["sp"].get<int>());
            check("pc", spc->pc, fin["pc"].get<int>());
            check("psw", spc_get_psw(spc), fin["psw"].get<int>());
            // The vector lists one element per bus cycle, so the array's length is the expected
            // count.
            check("cycles", cycles, (long)t["cycles"].size());
            for (const auto& m : fin["ram"]) {
                int addr = m[0].get<int>();
                if (apu->ram[addr] != m[1].get<int>()) {
                    char line[64];
                    snprintf(line, sizeof(line), " ram[%04x]=%02x (want %02x)", addr, apu->ram[addr],
                             m[1].get<int>());
                    diff += line;
                }
            }
            if (!diff.empty()) {
                if (failures == 0) first_failure = t["name"].get<std::string>() + ":" + diff;
                failures++;
            }
            // Both lists are cleared because the instruction may have written addresses that only
            // the final state names. Leftovers would otherwise leak into the next vector.
            for (const auto& m : in["ram"]) apu->ram[m[0].get<int>()] = 0;
            for (const auto& m : fin["ram"]) apu->ram[m[0].get<int>()] = 0;
            tests++;
        }
    }
    apu_free(apu);

    if (files == 0) PELLORY_TEST_NEEDS("no vector files in " << dir);
    EXPECT_EQ(failures, 0) << "first failure: " << first_failure << "; " << failures << " of " << tests
                           << " vectors failed";
    // Runs even when some opcode files were skipped, so a vector set lacking a0, c0, ef or ff
    // fails here although nothing mismatched.
    for (size_t i = 0; i < sizeof(kDeviations) / sizeof(kDeviations[0]); i++)
        EXPECT_TRUE(seen_deviation[i]) << "listed deviation never observed: opcode "
                                       << (int)kDeviations[i].opcode << " " << kDeviations[i].field;
}
