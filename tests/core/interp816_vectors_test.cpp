// Guards the 65816 interpreter against wrong results, flags, memory writes and cycle counts by
// replaying independent single-step vectors, one interp816_runOpcode per vector.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/interp816.h"
#include "test_support.h"

namespace {

using nlohmann::json;

// Where this interpreter deliberately differs from the chip. A vector that mismatches is
// forgiven only when a row names its opcode and mode, the row's condition holds for the vector,
// and the mismatch is of the row's kind (cycle count only, or state).
enum class Kind { cycles, state };

// Fields are 32 bits wide so an expected value from the JSON is compared whole. run_vector narrows
// the initial values when it loads them into the interpreter.
struct VectorState {
    uint32_t pc, s, p, a, x, y, dbr, d, pbr, e;
};

struct Deviation {
    std::vector<uint8_t> opcodes;
    char mode;  // 'e' emulation, 'n' native, 'b' both
    Kind kind;
    // Both arguments come from the vector, and final_state is the expected result rather than the
    // interpreter's. A wrong result therefore cannot make its own row apply.
    bool (*applies)(const VectorState& initial, const VectorState& final_state);
    const char* reason;
};

bool always(const VectorState&, const VectorState&) {
    return true;
}
// The 2 is the opcode byte plus the displacement byte. From 0x80FD the next instruction is at
// 0x80FF, so a target of 0x8105 gives 0x8000 against 0x8100 and counts as crossed. A branch not
// taken ends at pc + 2 and never counts. The mask also drops a carry out of 16 bits, so pc 0xFFFE
// compares as page 0.
bool branch_crossed_page(const VectorState& i, const VectorState& f) {
    return ((i.pc + 2) & 0xff00) != (f.pc & 0xff00);
}

const std::vector<Deviation>& deviations() {
    // Static, so the row pointers handed out by find_deviation stay valid for the whole run.
    static const std::vector<Deviation> table = {
        // clang-format off
        {{0x00}, 'n', Kind::cycles, always,
         "BRK takes 7 cycles in both modes (the chip takes 8 in native mode)"},
        {{0x02}, 'e', Kind::cycles, always,
         "COP takes 8 cycles in both modes (the chip takes 7 in emulation mode)"},
        {{0x40}, 'e', Kind::cycles, always,
         "RTI takes 7 cycles in both modes (the chip takes 6 in emulation mode)"},
        {{0x10, 0x30, 0x50, 0x70, 0x80, 0x90, 0xb0, 0xd0, 0xf0}, 'e', Kind::cycles,
         branch_crossed_page,
         "no extra cycle for a taken branch that crosses a page in emulation mode"},
        {{0x02}, 'e', Kind::state, always,
         "emulation-mode COP pushes P as PHP does (bit 4 set); unverified on hardware"},
        // Not an opcode, so no vector reaches it; listed so the table names every difference.
        {{}, 'e', Kind::cycles, always,
         "a hardware IRQ or NMI entry takes 8 cycles in emulation mode (the chip takes 7)"},
        // clang-format on
    };
    return table;
}

// Returns the first row that fits, or null. Opcode 0x02 in emulation mode has one row per kind, so
// the kind test decides which of the two is found.
const Deviation* find_deviation(uint8_t opcode, bool emulation, Kind kind, const VectorState& i,
                                const VectorState& f) {
    for (const Deviation& d : deviations()) {
        if (d.kind != kind) continue;
        if (d.mode != 'b' && d.mode != (emulation ? 'e' : 'n')) continue;
        if (std::find(d.opcodes.begin(), d.opcodes.end(), opcode) == d.opcodes.end()) continue;
        if (d.applies(i, f)) return &d;
    }
    return nullptr;
}

// ---- sparse 24-bit memory ----------------------------------------------------------------

struct SparseBus {
    // Holds only the cells a vector lists or the interpreter writes; an address that is absent
    // reads as 0.
    std::unordered_map<uint32_t, uint8_t> mem;
    // Each address the interpreter wrote, whatever the value, so run_vector can report writes the
    // vector does not list.
    std::unordered_set<uint32_t> written;
    std::vector<uint32_t> out_of_range;
};

uint8_t sparse_read(void* user, uint32_t address) {
    SparseBus* bus = static_cast<SparseBus*>(user);
    if (address > 0xffffff) {
        // Recorded instead of wrapped to 24 bits: wrapping could hit the right cell and hide a bad
        // address calculation.
        bus->out_of_range.push_back(address);
        return 0;
    }
    // find is used because operator[] would add a cell on every read.
    auto it = bus->mem.find(address);
    return it == bus->mem.end() ? 0 : it->second;
}

void sparse_write(void* user, uint32_t address, uint8_t value) {
    SparseBus* bus = static_cast<SparseBus*>(user);
    if (address > 0xffffff) {
        bus->out_of_range.push_back(address);
        return;
    }
    bus->mem[address] = value;
    bus->written.insert(address);
}

// ---- reading the vectors -------------------------------------------------------------------

bool read_gzip(const std::string& path, std::string* out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    // gzread returns 0 at the end of the data and a negative number on error, so a read that
    // breaks off is reported as a failure even though out already holds some text.
    const bool ok = n == 0;
    gzclose(f);
    return ok;
}

bool read_state(const json& j, VectorState* s) {
    static const char* const keys[] = {"pc", "s", "p", "a", "x", "y", "dbr", "d", "pbr", "e"};
    // Paired with keys by position, so both lists must keep the same order and the loop bound must
    // match their length.
    uint32_t* fields[] = {&s->pc, &s->s, &s->p, &s->a, &s->x, &s->y, &s->dbr, &s->d, &s->pbr, &s->e};
    if (!j.is_object()) return false;
    for (int i = 0; i < 10; i++) {
        auto it = j.find(keys[i]);
        if (it == j.end() || !it->is_number_unsigned()) return false;
        *fields[i] = it->get<uint32_t>();
    }
    // Only the presence of the array is checked here; run_vector checks the shape of each cell as
    // it walks the list.
    auto ram = j.find("ram");
    return ram != j.end() && ram->is_array();
}

// digits is a minimum width: hex(0x5, 2) gives "05", while hex(0x12345, 4) gives all five digits.
// The buffer has room for the eight digits of any 32-bit value.
std::string hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::string describe_context(const Interp816& c) {
    std::ostringstream o;
    o << "pc=" << hex(c.pc, 4) << " s=" << hex(c.sp, 4) << " p=" << hex(interp816_getFlags(&c), 2)
      << " a=" << hex(c.a, 4) << " x=" << hex(c.x, 4) << " y=" << hex(c.y, 4) << " dbr=" << hex(c.db, 2)
      << " d=" << hex(c.dp, 4) << " pbr=" << hex(c.pb, 2) << " e=" << int(c.emulation);
    return o.str();
}

// passed includes the forgiven vectors. A file that cannot be read or parsed has failed set to 1
// while vectors stays 0.
struct FileResult {
    int vectors = 0;
    int passed = 0;
    int forgiven = 0;
    int failed = 0;
    std::string first_failure;
    std::vector<std::string> reasons_used;
};

// Runs one vector; returns "" when it matches (or differs only as a deviation row allows),
// else a description of every difference.
std::string run_vector(const json& t, FileResult* r) {
    VectorState in{}, want{};
    // A missing key becomes a null value, which read_state rejects. The is_object test must come
    // first because value() throws on anything else.
    if (!t.is_object() || !read_state(t.value("initial", json()), &in) ||
        !read_state(t.value("final", json()), &want) || !t.contains("cycles") || !t["cycles"].is_array()) {
        return "malformed vector";
    }

    SparseBus bus;
    for (const json& cell : t["initial"]["ram"]) {
        if (!cell.is_array() || cell.size() != 2) return "malformed initial ram";
        // Stored directly rather than through sparse_write, so that written holds the
        // interpreter's own writes and not the starting memory.
        bus.mem[cell[0].get<uint32_t>()] = cell[1].get<uint8_t>();
    }

    Interp816 c{};
    c.userData = &bus;
    c.readByte = sparse_read;
    c.writeByte = sparse_write;
    c.a = static_cast<uint16_t>(in.a);
    c.x = static_cast<uint16_t>(in.x);
    c.y = static_cast<uint16_t>(in.y);
    c.sp = static_cast<uint16_t>(in.s);
    c.pc = static_cast<uint16_t>(in.pc);
    c.dp = static_cast<uint16_t>(in.d);
    c.pb = static_cast<uint8_t>(in.pbr);
    c.db = static_cast<uint8_t>(in.dbr);
    // Must be set, along with the registers above, before the setFlags call, which adjusts them
    // according to the mode.
    c.emulation = in.e ? 1 : 0;
    // setFlags also pins what an emulation-mode CPU cannot hold: the vectors give S any high
    // byte there, while the chip addresses the stack in page 1.
    interp816_setFlags(&c, static_cast<uint8_t>(in.p));

    // Fetched before the step, since the instruction may overwrite its own bytes. Bank 0x12 with
    // pc 0x3456 gives address 0x123456.
    const uint8_t opcode = sparse_read(&bus, (in.pbr << 16) | in.pc);
    const int cycles = interp816_runOpcode(&c);

    std::ostringstream state_diff;
    // Adds a line only on a mismatch, so an empty state_diff means the state agrees and a failure
    // lists every difference at once.
    auto check = [&state_diff](const char* name, uint32_t got, uint32_t expect, int digits) {
        if (got != expect) {
            state_diff << "  " << name << ": got " << hex(got, digits) << ", want " << hex(expect, digits)
                       << "\n";
        }
    };
    check("pc", c.pc, want.pc, 4);
    check("s", c.sp, want.s, 4);
    check("p", interp816_getFlags(&c), want.p, 2);
    check("a", c.a, want.a, 4);
    check("x", c.x, want.x, 4);
    check("y", c.y, want.y, 4);
    check("dbr", c.db, want.dbr, 2);
    check("d", c.dp, want.d, 4);
    check("pbr", c.pb, want.pbr, 2);
    check("e", c.emulation, want.e, 1);
    std::unordered_set<uint32_t> listed;
    for (const json& cell : t["final"]["ram"]) {
        if (!cell.is_array() || cell.size() != 2) return "malformed final ram";
        const uint32_t adr = cell[0].get<uint32_t>();
        listed.insert(adr);
        check(("ram[" + hex(adr, 6) + "]").c_str(), sparse_read(&bus, adr), cell[1].get<uint32_t>(), 2);
    }
    for (uint32_t adr : bus.written) {
        if (!listed.count(adr)) state_diff << "  write to unlisted " << hex(adr, 6) << "\n";
    }
    for (uint32_t adr : bus.out_of_range) state_diff << "  access beyond 24 bits: " << hex(adr, 8) << "\n";

    std::string cycle_diff;
    // Only the length of the list is used; what each bus cycle did is not compared.
    const int want_cycles = static_cast<int>(t["cycles"].size());
    if (cycles != want_cycles) {
        cycle_diff =
            "  cycles: got " + std::to_string(cycles) + ", want " + std::to_string(want_cycles) + "\n";
    }

    const std::string sd = state_diff.str();
    const bool emulation = in.e != 0;
    // Looked up only when there is a difference, so a row counts as used only if it was needed.
    const Deviation* state_dev =
        sd.empty() ? nullptr : find_deviation(opcode, emulation, Kind::state, in, want);
    const Deviation* cycle_dev =
        cycle_diff.empty() ? nullptr : find_deviation(opcode, emulation, Kind::cycles, in, want);
    // Each kind needs its own row. RTI in emulation mode may differ in cycles, but a wrong
    // register there still fails.
    const bool state_ok = sd.empty() || state_dev;
    const bool cycles_ok = cycle_diff.empty() || cycle_dev;
    if (state_ok && cycles_ok) {
        if (state_dev || cycle_dev) {
            r->forgiven++;
            for (const Deviation* d : {state_dev, cycle_dev}) {
                // Either pointer may be null. A vector forgiven for both kinds counts once in
                // forgiven yet can add two reasons, and each reason is kept once per file.
                if (d && std::find(r->reasons_used.begin(), r->reasons_used.end(), d->reason) ==
                             r->reasons_used.end()) {
                    r->reasons_used.push_back(d->reason);
                }
            }
        }
        return "";
    }
    std::ostringstream o;
    o << "vector \"" << t.value("name", std::string("?")) << "\" opcode $" << hex(opcode, 2) << "\n"
      << "initial: " << t["initial"].dump() << "\n"
      << "want:    " << t["final"].dump() << "\n"
      << "got:     " << describe_context(c) << "\n"
      << "bus cycles listed: " << t["cycles"].dump() << "\n"
      << (state_ok ? "" : sd) << (cycles_ok ? "" : cycle_diff);
    return o.str();
}

FileResult run_file(const std::string& path) {
    FileResult r;
    std::string text;
    if (!read_gzip(path, &text)) {
        r.failed = 1;
        r.first_failure = "cannot read " + path;
        return r;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // tests.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        r.failed = 1;
        r.first_failure = "not a JSON array: " + path;
        return r;
    }
    for (const json& t : doc) {
        r.vectors++;
        const std::string failure = run_vector(t, &r);
        if (failure.empty()) {
            r.passed++;
        } else {
            // Tested before the increment, so only the first failure's text is kept.
            if (r.failed == 0) r.first_failure = failure;
            r.failed++;
        }
    }
    return r;
}

std::string vector_dir() {
    return pellory_test_data_dir("65816", "PELLORY_TEST_65816_DIR");
}

// gtest calls this while registering tests, before any test runs, so a missing folder has to give
// an empty list rather than an error.
std::vector<std::string> vector_files() {
    std::vector<std::string> files;
    const std::string dir = vector_dir();
    if (dir.empty()) return files;
    // With an error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // The suffix is 8 characters long. The size test keeps the subtraction from wrapping and
        // skips a file named only ".json.gz".
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".json.gz") == 0) files.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the test order the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

// Without files the parameterized suite below has no tests at all, so this test is what makes
// absent data visible.
TEST(Interp816Vectors, DataFolderPresent) {
    if (vector_dir().empty()) {
        PELLORY_TEST_NEEDS("65816 single-step vectors not found (looked in "
                           << PELLORY_TEST_DATA_DIR << "/65816 and $PELLORY_TEST_65816_DIR)");
    }
    EXPECT_FALSE(vector_files().empty()) << "no *.json.gz files in " << vector_dir();
}

class Interp816VectorFile : public ::testing::TestWithParam<std::string> {};

TEST_P(Interp816VectorFile, EveryVectorMatches) {
    const FileResult r = run_file(vector_dir() + "/" + GetParam());
    for (const std::string& reason : r.reasons_used) {
        std::printf("[vectors] %s: deliberate difference used: %s\n", GetParam().c_str(), reason.c_str());
    }
    std::printf("[vectors] %s: %d vectors, %d passed, %d forgiven as deliberate, %d failed\n",
                GetParam().c_str(), r.vectors, r.passed - r.forgiven, r.forgiven, r.failed);
    // Catches an empty JSON array, which would otherwise pass with no vector run.
    EXPECT_GT(r.vectors, 0);
    EXPECT_EQ(r.failed, 0) << "first failure:\n"
                           << r.first_failure << "(" << (r.failed > 0 ? r.failed - 1 : 0)
                           << " more failing vectors in this file)";
}

// gtest accepts only letters, digits and underscores here, and names must be unique.
// "a9.e.json.gz" is cut to "a9.e" and becomes "a9_e".
std::string file_test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char ch : info.param.substr(0, info.param.find(".json")))
        name += std::isalnum(uint8_t(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Interp816VectorFile, ::testing::ValuesIn(vector_files()), file_test_name);
// Without this, gtest reports a failure when vector_files() is empty and the suite gets no tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Interp816VectorFile);

}  // namespace
