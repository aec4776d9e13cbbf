/*
 * Counts how often a run goes from a site to a target through the fallback tier, keeps the bytes
 * of work-RAM targets, sums instruction costs and writes the results as JSON. settle_setting
 * decides whether capture is on, and settle_paths then fixes the file names on first need. A
 * tuple's first hit of each outcome becomes a journal line, while Tier2CoverageTick rewrites a
 * whole manifest every few seconds once an identity is set. To save old counts under the old ROM,
 * call Tier2CoverageReset before tier2_capture_set_identity. The tables are plain statics without
 * a lock, so calls must not overlap.
 */
#include "runtime/tier2_capture.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"

// Set by settle_setting. The per-instruction path tests it directly; tier2_capture_enabled first
// settles the setting if nothing has done so yet.
int g_tier2_capture_active = 0;

// ---- settings state ------------------------------------------------------------------------------

static bool s_mod_selection = false;
static bool s_game_default = false;
// -1 means no entry; 0 or 1 overrides both the game default and the mod selection.
static int s_config_value = -1;
// -1 means not given; 0 or 1 beats every other source in settle_setting.
static int s_launch_value = -1;
static bool s_exposed = false;
static const char* s_source = "default";
static bool s_initialised = false;
// True when the paths were settled with capture off, so no folder was made and no executable
// hashed. Turning capture on must then settle them again.
static bool s_paths_disabled = false;
static bool s_paths_ready = false;
// While nonzero, tier2_capture_journal opens no new file, so a bad path is not tried again for
// each row. settle_paths sets it back to 0.
static int s_journal_failed = 0;
static Tier2CheckpointHook s_checkpoint_hook = nullptr;
// Tells why a target has no usable entry; its texts are kept by pointer in the tuples.
static Tier2EntryProbe s_entry_probe = nullptr;

// ---- identity and files ---------------------------------------------------------------------------

static constexpr size_t SHA_TEXT = 64;
// The _TEXT limits leave out the terminator: buffers are declared one larger, and clean_copy is
// given the bare limit.
static constexpr size_t MODULE_TEXT = 127;
static constexpr size_t MAPPER_TEXT = 31;
static constexpr size_t CAPTURE_ID_TEXT = 159;
static constexpr size_t TITLE_TEXT = 127;
static constexpr size_t NAME_TEXT = 79;
static constexpr uint64_t EXE_SIZE_MAX = 256ull << 20;
static constexpr size_t JOURNAL_BUFFER = 64 * 1024;

static char s_rom_sha256[SHA_TEXT + 1] = "";
static char s_module_id[MODULE_TEXT + 1] = "main";
static char s_program_digest[SHA_TEXT + 1] = "";
static char s_generation_digest[SHA_TEXT + 1] = "";
static char s_mapper[MAPPER_TEXT + 1] = "unknown";
static char s_exe_digest[SHA_TEXT + 1] = "";
static char s_capture_id[CAPTURE_ID_TEXT + 1] = "";
static char s_manifest_path[TIER2_PATH_MAX + 1] = "";
static char s_journal_path[TIER2_PATH_MAX + 1] = "";
static FILE* s_journal = nullptr;
// Static because setvbuf hands it to the stream, which uses it until fclose.
static char s_journal_buffer[JOURNAL_BUFFER];
static bool s_journal_atexit = false;
// Set when the old manifest could not be moved aside; the next settle_paths then picks a different
// name instead of overwriting it, and clears the flag.
static bool s_archive_failed = false;
// Ends the capture id, so two settlings by one process within the same second still get different
// names.
static uint32_t s_settle_count = 0;

// ---- counters and tables --------------------------------------------------------------------------

static uint64_t s_sequence = 0;
// Samples, not distinct instructions: one instruction without a slot adds 1 each time it runs.
static uint64_t s_dropped_costs = 0;
// Rows that did not reach the journal. Manifests report this plus s_journal_failed, which counts
// failures of the file and its path.
static uint64_t s_journal_row_failures = 0;
// Counts refused calls, not distinct tuples: one tuple that finds no room and is hit ten times
// adds 10.
static uint64_t s_tuple_overflow = 0;
static uint64_t s_ram_overflow = 0;

// One record per distinct site, target, mode and kind. Refer to it by index: growing s_tuples may
// move the array, which leaves pointers and references dangling.
struct Tier2Tuple {
    uint32_t site;    // 24-bit
    uint32_t target;  // 24-bit
    // Bit 2 is emulation, bit 1 M and bit 0 X: mode 5 is written as M0X1 with emulation 1.
    uint8_t mode;
    uint8_t kind;
    uint8_t spare0[6];
    uint64_t completed;
    uint64_t observed;
    uint64_t yielded;
    // Hits announced through tier2_discover whose outcome tier2_record has not yet reported.
    uint64_t pending;
    // The s_sequence value of the latest change, by which rows of several lines can be put in
    // order.
    uint64_t sequence;
    uint32_t journaled;  // bit 0 discovery line, bit outcome + 1 that outcome's line
    uint8_t spare1[4];
    // Not owned and not copied, so a text from the entry probe must live as long as the tuple.
    const char* reason;
    uint64_t bail;
    uint32_t first_frame;
    uint32_t last_frame;
};
static_assert(sizeof(Tier2Tuple) == 88, "tuples are 88-byte records");

// Twice the tuple limit keeps the table at most half full, so a probe for an unknown key meets an
// empty slot.
static constexpr uint32_t LOOKUP_SLOTS = 2 * TIER2_TUPLE_LIMIT;
static constexpr int TUPLE_FIRST_CAPACITY = 256;

static Tier2Tuple* s_tuples = nullptr;
static int s_tuple_count = 0;
static int s_tuple_capacity = 0;
static uint32_t* s_lookup = nullptr;  // index + 1, 0 empty

// A routine is told apart by entry and mode: the same address reached with other register widths
// gets its own record.
struct RamRoutine {
    uint32_t entry;
    uint32_t first_caller;
    uint8_t mode;
    // Becomes 1 once a later hash differs from the first, and stays so; no further hashing is done
    // for that record.
    uint8_t nondeterministic;
    uint16_t likely_len;  // the capture never measures it
    uint32_t hash;
    uint64_t hits;
    uint32_t first_frame;
    // The bytes as first seen. Later checks compare hashes and leave these as they are.
    uint8_t bytes[TIER2_RAM_ROUTINE_BYTES];
};

static RamRoutine s_ram_routines[TIER2_RAM_ROUTINE_LIMIT];
static int s_ram_routine_count = 0;

// Running totals for one pc, mx, emulation and processor together, in a hash table of fixed size.
struct CostRecord {
    uint32_t pc;
    uint8_t mx;
    uint8_t emulation;
    uint8_t used;
    uint8_t processor;  // 0 main CPU, 1 SA-1
    uint64_t instructions;
    uint64_t cycles;
};
static_assert(sizeof(CostRecord) == 24, "cost records are 24 bytes");

// Allocated zeroed by the first captured instruction, so `used` == 0 marks a free slot.
static CostRecord* s_costs = nullptr;

// ---- checkpoint timing ------------------------------------------------------------------------------

static bool s_tick_started = false;
static int64_t s_last_flush = 0;
static int64_t s_last_checkpoint = 0;
static uint32_t s_verbose_generation = 0;
static bool s_verbose = false;

// ---- text helpers -----------------------------------------------------------------------------------

// Copies at most `limit` characters; control bytes, '"' and '\\' become '_' so the text can stand
// inside a JSON string as it is.
static void clean_copy(char* out, size_t limit, const char* in) {
    // `out` needs limit + 1 bytes, for the terminator. A null `in` gives an empty text.
    size_t n = 0;
    if (in) {
        for (; in[n] && n < limit; n++) {
            const unsigned char c = static_cast<unsigned char>(in[n]);
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole unless the limit
            // cuts it.
            out[n] = (c < 0x20 || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
        }
    }
    out[n] = '\0';
}

// A text of unknown origin (the entry probe's) written cleaned.
static void put_clean(FILE* f, const char* text) {
    for (const char* p = text ? text : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        std::fputc((c < 0x20 || c == '"' || c == '\\') ? '_' : c, f);
    }
}

static bool format_path(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static bool format_path(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so n >= size means the text was cut. A cut path
    // could name some other file, so the result is emptied instead.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// Treats a variable set to the empty text like one that is not set.
static const char* env_text(const char* name) {
    const char* v = platform_env_get(name);
    return v && *v ? v : nullptr;
}

static const char* entry_mx_text(uint8_t mode) {
    static const char* const TEXT[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
    // Masks the emulation bit away; callers write it as a member of its own.
    return TEXT[mode & 3];
}

static const char* site_kind_text(uint8_t kind) {
    static const char* const TEXT[5] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap",
                                        "goto_gap"};
    // A kind above 4 falls back to the first text, so the index stays inside the table.
    return kind < 5 ? TEXT[kind] : TEXT[0];
}

// ---- the journal ------------------------------------------------------------------------------------

static void journal_close_at_exit() {
    tier2_capture_close();
}

void tier2_capture_flush(void) {
    // With no open journal there is nothing to flush, which is no failure.
    if (!s_journal) return;
    if (std::fflush(s_journal) != 0) {
        platform_diag(nullptr, "[coverage] journal flush failed\n");
        s_journal_failed++;
    }
}

void tier2_capture_close(void) {
    if (!s_journal) return;
    FILE* f = s_journal;
    // Forgotten before fclose, because the stream is gone even when fclose fails. A later
    // tier2_capture_journal call may open the file again and append.
    s_journal = nullptr;
    if (std::fclose(f) != 0) {
        platform_diag(nullptr, "[coverage] journal close failed\n");
        s_journal_failed++;
    }
}

// ---- settling the setting ---------------------------------------------------------------------------

// 1 on, 0 off, -1 not a boolean.
static int parse_boolean(const char* lower) {
    // Compares exactly, so the caller must pass lower-case text.
    static const char* const ON[] = {"1", "true", "on", "yes"};
    static const char* const OFF[] = {"0", "false", "off", "no"};
    for (const char* w : ON) {
        if (!std::strcmp(lower, w)) return 1;
    }
    for (const char* w : OFF) {
        if (!std::strcmp(lower, w)) return 0;
    }
    return -1;
}

// Weighs the sources from weakest to strongest: game default or mod selection, config value,
// journal variable, boolean variable, launch value. With config 0 and a journal path set, capture
// is on; add PELLORY_TIER2_CAPTURE=off and it is off; a launch value of 1 turns it on again. Runs
// anew whenever a source changes.
static void settle_setting() {
    const char* source = s_mod_selection ? "mod" : "default";
    int value;
    if (s_config_value == -1) {
        value = (s_game_default || s_mod_selection) ? 1 : 0;
    } else {
        source = "config";
        value = s_config_value;
    }

    bool decided = false;
    const char* env = env_text("PELLORY_TIER2_CAPTURE");
    // The second name counts only when the first is unset or empty.
    if (!env) env = env_text("PELLORY_TIER2");
    // Seven characters and the terminator fill `lower`. A longer text is passed over without a
    // message, as if the variable were not set.
    if (env && std::strlen(env) <= 7) {
        char lower[8];
        size_t i = 0;
        for (; env[i]; i++) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(env[i])));
        lower[i] = '\0';
        const int b = parse_boolean(lower);
        if (b >= 0) {
            decided = true;
            source = "environment";
            // The launch value wins even over a valid variable, and the reported source says so.
            if (s_launch_value != -1) {
                source = "launch";
                value = s_launch_value;
            } else {
                value = b;
            }
        } else {
            platform_diag(nullptr, "[coverage] invalid boolean '%s'; override ignored\n", lower);
        }
    }
    // Reached when no variable held a valid boolean. Naming a journal file then asks for capture
    // by itself, even against a config value of 0; the text "0" does not.
    if (!decided) {
        const char* journal = env_text("PELLORY_TIER2_JOURNAL");
        if (journal && std::strcmp(journal, "0") != 0) {
            source = "journal environment";
            value = 1;
        }
        if (s_launch_value != -1) {
            source = "launch";
            value = s_launch_value;
        }
    }
    s_source = source;

    if (value == 0) {
        // Must come before the flag is cleared: the manifest writers return at once when capture
        // is off, so a hook that calls them later would save nothing.
        if (g_tier2_capture_active) {
            if (s_checkpoint_hook) s_checkpoint_hook();
            tier2_capture_flush();
        }
        g_tier2_capture_active = 0;
    } else {
        // Paths settled while capture was off had no folders made. Clearing s_paths_ready makes
        // the next use settle them again, under a new capture id.
        if (s_paths_disabled) {
            s_paths_disabled = false;
            s_paths_ready = false;
        }
        g_tier2_capture_active = 1;
    }
    s_initialised = true;
}

void tier2_capture_set_default_enabled(bool on) {
    s_game_default = on;
    settle_setting();
}

void tier2_capture_configure(int exposed, int config_value, int launch_value) {
    s_exposed = exposed != 0;
    // Reduces the argument to -1, 0 or 1, since settle_setting compares with -1 exactly: -5
    // becomes -1 and 7 becomes 1.
    s_config_value = config_value < 0 ? -1 : (config_value ? 1 : 0);
    s_launch_value = launch_value < 0 ? -1 : (launch_value ? 1 : 0);
    settle_setting();
}

void tier2_capture_set_selection(bool on) {
    s_mod_selection = on;
    settle_setting();
}

int tier2_capture_enabled(void) {
    // Covers a caller that asks before any setter has run, so the environment variables still
    // count.
    if (!s_initialised) settle_setting();
    return g_tier2_capture_active;
}

bool tier2_capture_exposed(void) {
    return s_exposed;
}

const char* tier2_capture_setting_source(void) {
    return s_source;
}

void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook fn) {
    s_checkpoint_hook = fn;
}

void tier2_capture_set_entry_probe(Tier2EntryProbe fn) {
    s_entry_probe = fn;
}

// Gives a text in every case: without a probe, or when the probe returns null, the reason is a
// fixed one.
const char* tier2_capture_entry_reason(uint32_t target24, uint8_t mode) {
    if (!s_entry_probe) return "exact_entry_unavailable";
    const char* r = s_entry_probe(target24, mode);
    return r ? r : "exact_entry_unavailable";
}

// ---- settling the paths -----------------------------------------------------------------------------

// The SHA-256 of the running executable as 64 lowercase hex digits; stays empty when the file
// cannot be read or is empty or above 256 MiB.
static void compute_exe_digest() {
    char path[TIER2_PATH_MAX + 1];
    if (!platform_exe_path(path, sizeof path)) return;
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    std::vector<uint8_t> bytes;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    // The tests run in order and stop at the first failure, so a size of -1 from ftell is not cast
    // to an unsigned value.
    ok = ok && size > 0 && static_cast<uint64_t>(size) <= EXE_SIZE_MAX && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok) return;
    uint8_t digest[32];
    sha256_compute(bytes.data(), bytes.size(), digest);
    // Writes two digits and a terminator, which the next pair overwrites. The last pair, at offset
    // 62, leaves its terminator at index 64, the final byte of the buffer.
    for (int i = 0; i < 32; i++) std::snprintf(s_exe_digest + 2 * i, 3, "%02x", digest[i]);
}

// Empties both paths, since callers take an empty path as "do not write". The nonzero
// s_journal_failed also keeps the journal from being opened.
static void paths_fail() {
    s_manifest_path[0] = '\0';
    s_journal_path[0] = '\0';
    s_journal_failed++;
    platform_diag(nullptr, "[coverage] cannot create capture directory/path\n");
}

// Picks the capture id, manifest path and journal path, then does nothing until s_paths_ready is
// cleared. The title of the first call thus names the files; titles passed later change the record
// headers but not the paths.
static void settle_paths(const char* title) {
    if (s_paths_ready) return;
    // Set before the work, so a failed attempt is not repeated, with its message, on every later
    // call.
    s_paths_ready = true;
    s_paths_disabled = !g_tier2_capture_active;
    // Hashing reads the whole executable, so it is left out while capture is off and not repeated
    // once a digest is there.
    if (g_tier2_capture_active && !s_exe_digest[0]) compute_exe_digest();
    s_journal_failed = 0;

    char name[NAME_TEXT + 1];
    if (!title) {
        std::strcpy(name, "unknown");
    } else {
        size_t n = 0;
        for (; title[n] && n < NAME_TEXT; n++) {
            const char c = title[n];
            // Keeps ASCII letters, digits and '-', so the title can serve as a folder and file
            // name: "Star Map: 2" becomes "Star_Map__2".
            const bool keep =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
            name[n] = keep ? c : '_';
        }
        name[n] = '\0';
    }
    s_settle_count++;
    // The name has at most 79 characters and the numbers are bounded, so the id fits its buffer
    // and the result needs no check.
    format_path(s_capture_id, sizeof s_capture_id, "%s_%lld_p%ld_s%u", name,
                static_cast<long long>(platform_wall_seconds()), static_cast<long>(platform_process_id()),
                s_settle_count);

    bool ok = true;
    const char* manifest_env = env_text("PELLORY_TIER2_MANIFEST");
    if (!manifest_env) {
        char folder[TIER2_PATH_MAX + 1];
        char subfolder[TIER2_PATH_MAX + 1];
        const char* dir = env_text("PELLORY_COVERAGE_DIR");
        if (dir) {
            ok = format_path(folder, sizeof folder, "%s", dir);
        } else {
            const char* base = env_text("LOCALAPPDATA");
            // Without any variable the folder is "./pellory-coverage", relative to the working
            // directory.
            ok = format_path(folder, sizeof folder, "%s%s", base ? base : ".", "/pellory-coverage");
        }
        ok = ok && format_path(subfolder, sizeof subfolder, "%s/%s", folder, name);
        // Folders are made only for an active capture, so a run with capture off leaves nothing on
        // disk here.
        if (ok && g_tier2_capture_active)
            ok = platform_mkdir_recursive(folder) && platform_mkdir_recursive(subfolder);
        ok =
            ok && format_path(s_manifest_path, sizeof s_manifest_path, "%s/%s.json", subfolder, s_capture_id);
    } else if (s_archive_failed) {
        // The old manifest still stands under the plain name, so the id goes into this one:
        // "cov.json" becomes "cov.json.<id>.json".
        ok = format_path(s_manifest_path, sizeof s_manifest_path, "%s.%s.json", manifest_env, s_capture_id);
        s_archive_failed = false;
    } else {
        ok = format_path(s_manifest_path, sizeof s_manifest_path, "%s", manifest_env);
    }

    const char* journal_env = env_text("PELLORY_TIER2_JOURNAL");
    if (ok && journal_env && std::strcmp(journal_env, "0") != 0) {
        ok = format_path(s_journal_path, sizeof s_journal_path, "%s", journal_env);
    } else if (ok) {
        // The journal stands beside the manifest with the ending changed: "cov.json" gives
        // "cov.jsonl", and a name without ".json" just gains ".jsonl".
        size_t len = std::strlen(s_manifest_path);
        if (len > 4 && std::strcmp(s_manifest_path + len - 5, ".json") == 0) len -= 5;
        ok = format_path(s_journal_path, sizeof s_journal_path, "%.*s.jsonl", static_cast<int>(len),
                         s_manifest_path);
    }
    if (!ok) paths_fail();
    platform_diag(nullptr, "[coverage] %s (%s); export: %s\n",
                  g_tier2_capture_active ? "enabled" : "disabled", s_source, s_manifest_path);
}

// Returns the static buffer: empty after a failure, and rewritten when the paths are settled
// again.
const char* tier2_capture_manifest_path(const char* title) {
    settle_paths(title);
    return s_manifest_path;
}

const char* tier2_capture_journal_path(const char* title) {
    settle_paths(title);
    return s_journal_path;
}

// ---- identity ---------------------------------------------------------------------------------------

static void free_costs() {
    // The next captured instruction allocates a fresh table, so the costs and their dropped count
    // start over together.
    std::free(s_costs);
    s_costs = nullptr;
    s_dropped_costs = 0;
}

// Starts a new identity: closes the journal, moves a manifest of fixed name aside, then forgets
// the paths and costs. Tuples and RAM routines stay until Tier2CoverageReset empties them.
void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper) {
    tier2_capture_close();
    const char* manifest_env = env_text("PELLORY_TIER2_MANIFEST");
    // Needed only for a path from the variable, which the next identity would write to again.
    // Default names hold the capture id and so do not collide. This must run before the paths and
    // the identity are replaced below.
    if (s_rom_sha256[0] && s_paths_ready && s_manifest_path[0] && manifest_env &&
        platform_file_exists(s_manifest_path)) {
        char archive[TIER2_PATH_MAX + 1];
        const bool named =
            format_path(archive, sizeof archive, "%s.%s.previous.json", s_manifest_path, s_capture_id);
        if (!named || !platform_move_replace(s_manifest_path, archive)) {
            platform_diag(nullptr, "[coverage] could not archive prior checkpoint: %s\n", s_manifest_path);
            s_archive_failed = true;
        }
    }
    s_manifest_path[0] = '\0';
    s_journal_path[0] = '\0';
    // The next use settles new paths, with a new id.
    s_paths_ready = false;
    free_costs();
    clean_copy(s_rom_sha256, SHA_TEXT, rom_sha256);
    // A null module becomes "main"; the other texts become empty when null.
    clean_copy(s_module_id, MODULE_TEXT, module_id ? module_id : "main");
    clean_copy(s_program_digest, SHA_TEXT, program_digest);
    clean_copy(s_mapper, MAPPER_TEXT, mapper);
}

void tier2_capture_set_build_digest(const char* text) {
    clean_copy(s_generation_digest, SHA_TEXT, text);
}

int tier2_capture_has_identity(void) {
    return s_rom_sha256[0] ? 1 : 0;
}

// ---- records ------------------------------------------------------------------------------------------

void tier2_capture_write_header(FILE* file, const char* title, int discovery) {
    if (!file) return;
    // Settled first, because the header prints s_capture_id and s_exe_digest.
    settle_paths(title);
    char clean_title[TITLE_TEXT + 1];
    clean_copy(clean_title, TITLE_TEXT, title ? title : "unknown");
    // Leaves the JSON object open after a comma; the caller adds its own members and the closing
    // brace. It prints s_sequence as it stands, so callers raise the number beforehand.
    std::fprintf(
        file,
        "{\"schema\":\"pellory tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
        "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\","
        "\"build_digest\":\"%s\",\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
        discovery ? "discovery" : "coverage", s_capture_id, clean_title,
        static_cast<unsigned long long>(s_sequence), s_rom_sha256, s_module_id, s_program_digest,
        s_exe_digest, s_generation_digest, s_mapper);
}

static void write_tuple(FILE* f, const Tier2Tuple* t) {
    std::fprintf(f,
                 "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
                 "\"site_kind\":\"%s\",\"fallback_reason\":\"",
                 t->site, t->target, entry_mx_text(t->mode), (t->mode >> 2) & 1u, site_kind_text(t->kind));
    // The reason may come from the probe, so it is cleaned on output; the other texts here are
    // from fixed tables.
    put_clean(f, t->reason);
    std::fprintf(
        f,
        "\",\"observed_hits\":%llu,\"completed_hits\":%llu,\"yielded_hits\":%llu,\"pending_hits\":%llu,"
        "\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,\"last_frame\":%d}",
        static_cast<unsigned long long>(t->observed), static_cast<unsigned long long>(t->completed),
        static_cast<unsigned long long>(t->yielded), static_cast<unsigned long long>(t->pending),
        static_cast<unsigned long long>(t->bail), static_cast<unsigned long long>(t->sequence),
        static_cast<int>(t->first_frame), static_cast<int>(t->last_frame));
}

// Opens the journal on first need and returns null when capture is off, an earlier failure is on
// record or there is no path. The stream belongs to this code: callers must not close it.
FILE* tier2_capture_journal(const char* title) {
    if (!g_tier2_capture_active) return nullptr;
    settle_paths(title);
    if (s_journal) return s_journal;
    if (s_journal_failed || !s_journal_path[0]) return nullptr;
    // Append mode keeps earlier lines when the file is opened again or a fixed path is shared by
    // several runs; the capture id in each line tells them apart.
    s_journal = std::fopen(s_journal_path, "a");
    if (!s_journal) {
        platform_diag(nullptr, "[coverage] cannot open journal: %s\n", s_journal_path);
        s_journal_failed++;
        return nullptr;
    }
    std::setvbuf(s_journal, s_journal_buffer, _IOFBF, sizeof s_journal_buffer);
    // Registered once per process, however often the journal is closed and opened again.
    if (!s_journal_atexit) {
        s_journal_atexit = true;
        std::atexit(journal_close_at_exit);
    }
    return s_journal;
}

int tier2_journal_row(int tuple) {
    // Guards against the -1 that tier2_discover returns when it has no tuple.
    if (tuple < 0 || tuple >= s_tuple_count) return -1;
    FILE* j = tier2_capture_journal(rtl_game_title());
    if (!j) {
        s_journal_row_failures++;
        return -1;
    }
    tier2_capture_write_header(j, rtl_game_title(), 1);
    std::fputs("\"row\":", j);
    write_tuple(j, &s_tuples[tuple]);
    std::fputs("}\n", j);
    // The error mark of a stream stays set, so after one failed write the later rows count as
    // failures too, until the journal is opened anew.
    if (std::ferror(j)) {
        s_journal_row_failures++;
        return -1;
    }
    return 0;
}

uint64_t tier2_capture_next_sequence(void) {
    // Starts at 1 and is shared by tuples, journal lines and manifests, which gives them one
    // common order.
    return ++s_sequence;
}

int tier2_capture_journal_failed(void) {
    return s_journal_failed;
}

// ---- tuples -------------------------------------------------------------------------------------------

static uint32_t lookup_slot(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind) {
    const uint32_t h = site ^ kind ^ (static_cast<uint32_t>(mode) << 8) ^ (target * 0x9E3779B1u);
    return h % LOOKUP_SLOTS;
}

// A work-RAM routine (banks $7E/$7F) seen as a fallback target: its bytes are kept and hashed,
// and hashed again on its early hits and every 256th, to tell self-modifying code.
static uint32_t hash_routine_bytes(uint32_t entry, uint8_t* out) {
    const uint8_t bank = static_cast<uint8_t>(entry >> 16);
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < TIER2_RAM_ROUTINE_BYTES; i++) {
        // The address wraps inside the bank: after $7E:FFFF comes $7E:0000, not $7F:0000.
        const uint8_t b = cpu_read8(&g_cpu, bank, static_cast<uint16_t>(entry + i));
        if (out) out[i] = b;
        // FNV-1a, byte by byte, so the order of the bytes matters as well as their values.
        h = (h ^ b) * 0x01000193u;
    }
    return h;
}

// Finds the record by a linear search of a table of fixed size, or fills the next free one.
// Targets outside banks $7E and $7F are passed over.
static void note_ram_routine(uint32_t entry, uint32_t caller, uint8_t mode) {
    const uint8_t bank = static_cast<uint8_t>(entry >> 16);
    if (bank != 0x7E && bank != 0x7F) return;
    for (int i = 0; i < s_ram_routine_count; i++) {
        RamRoutine& r = s_ram_routines[i];
        if (r.entry != entry || r.mode != mode) continue;
        // Tested before the count goes up, so hashing happens with hits at 1 to 63, then at 256,
        // 512 and so on. This bounds the cost of routines that run constantly.
        if (!r.nondeterministic && (r.hits < 64 || (r.hits & 0xFF) == 0)) {
            if (hash_routine_bytes(entry, nullptr) != r.hash) r.nondeterministic = 1;
        }
        r.hits++;
        return;
    }
    if (s_ram_routine_count >= TIER2_RAM_ROUTINE_LIMIT) {
        s_ram_overflow++;
        return;
    }
    RamRoutine& r = s_ram_routines[s_ram_routine_count++];
    // Needed because Tier2CoverageReset sets only the count to 0 and leaves old contents in the
    // slots.
    std::memset(&r, 0, sizeof r);
    r.entry = entry;
    r.first_caller = caller;
    r.mode = mode;
    r.first_frame = static_cast<uint32_t>(snes_frame_counter);
    r.hash = hash_routine_bytes(entry, r.bytes);
    r.hits = 1;
}

// Returns the index of the tuple, adding it if new, or -1 when the limit is reached or memory runs
// out. Nothing is removed singly from the table, so an empty slot proves that the key is absent.
static int find_or_add_tuple(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind) {
    if (!s_lookup) {
        s_lookup = static_cast<uint32_t*>(std::calloc(LOOKUP_SLOTS, sizeof(uint32_t)));
        if (!s_lookup) {
            s_tuple_overflow++;
            return -1;
        }
    }
    uint32_t slot = lookup_slot(site, target, mode, kind);
    for (uint32_t probes = 0; probes < LOOKUP_SLOTS; probes++, slot = (slot + 1) % LOOKUP_SLOTS) {
        const uint32_t v = s_lookup[slot];
        // `slot` stays on this empty place, and the new tuple is entered there at the end.
        if (v == 0) break;
        const Tier2Tuple& t = s_tuples[v - 1];
        if (t.site == site && t.target == target && t.mode == mode && t.kind == kind)
            return static_cast<int>(v - 1);
    }
    if (s_tuple_count >= TIER2_TUPLE_LIMIT) {
        s_tuple_overflow++;
        return -1;
    }
    if (s_tuple_count == s_tuple_capacity) {
        const int capacity = s_tuple_capacity ? s_tuple_capacity * 2 : TUPLE_FIRST_CAPACITY;
        // On failure realloc leaves the old block valid, so s_tuples and its capacity are replaced
        // only on success and the known tuples survive.
        void* grown = std::realloc(s_tuples, static_cast<size_t>(capacity) * sizeof(Tier2Tuple));
        if (!grown) {
            s_tuple_overflow++;
            return -1;
        }
        s_tuples = static_cast<Tier2Tuple*>(grown);
        s_tuple_capacity = capacity;
    }
    const int index = s_tuple_count++;
    Tier2Tuple& t = s_tuples[index];
    std::memset(&t, 0, sizeof t);
    t.site = site;
    t.target = target;
    t.mode = mode;
    t.kind = kind;
    // Asked once, when the tuple is new; later hits keep this reason.
    t.reason = tier2_capture_entry_reason(target, mode);
    t.first_frame = t.last_frame = static_cast<uint32_t>(snes_frame_counter);
    // Entered last, once the tuple is filled in. The 1 added keeps index 0 apart from an empty
    // slot.
    s_lookup[slot] = static_cast<uint32_t>(index + 1);
    return index;
}

// Finds or adds the tuple and returns its index, or -1 with capture off or no room. With
// TIER2_PENDING_HIT it also counts a pending hit, which a later tier2_record settles.
int tier2_discover(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int pending) {
    if (!tier2_capture_enabled()) return -1;
    const int index = find_or_add_tuple(site, target, mode, kind);
    if (index < 0) return -1;
    if (pending == TIER2_PENDING_HIT) {
        Tier2Tuple& t = s_tuples[index];
        t.pending++;
        t.sequence = tier2_capture_next_sequence();
        if (!(t.journaled & 1u)) {
            // Marked before writing, so a row that fails is counted as lost and not tried again on
            // the next hit.
            t.journaled |= 1u;
            tier2_journal_row(index);
        }
    }
    return index;
}

// Adds one hit with its outcome. A new tuple announced as pending and then completed ends with
// pending 0, completed 1 and two journal lines, one for the discovery and one for the outcome.
void tier2_record(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind, int outcome) {
    if (outcome < TIER2_OUTCOME_BAIL || outcome > TIER2_OUTCOME_YIELDED) return;
    const int index = tier2_discover(site, target, mode, kind, 0);
    if (index < 0) return;
    Tier2Tuple& t = s_tuples[index];
    if (outcome == TIER2_OUTCOME_OBSERVED) {
        t.observed++;
    } else {
        // An observed hit leaves `pending` alone; the other outcomes settle one. The test stops
        // the unsigned count from wrapping when no pending hit was announced.
        if (t.pending > 0) t.pending--;
        if (outcome == TIER2_OUTCOME_YIELDED) t.yielded++;
        if (outcome == TIER2_OUTCOME_COMPLETED) t.completed++;
        if (outcome == TIER2_OUTCOME_BAIL) t.bail++;
    }
    t.sequence = tier2_capture_next_sequence();
    t.last_frame = static_cast<uint32_t>(snes_frame_counter);
    note_ram_routine(target, site, mode);
    // Shifted by one because bit 0 belongs to the discovery line: outcome 0 uses bit 1, outcome 1
    // uses bit 2.
    const uint32_t bit = 1u << (outcome + 1);
    if (!(s_tuples[index].journaled & bit)) {
        s_tuples[index].journaled |= bit;
        tier2_journal_row(index);
    }
}

// ---- costs --------------------------------------------------------------------------------------------

void tier2_capture_cpu_instruction(int processor, uint32_t pc, uint8_t mx, uint8_t emulation,
                                   uint32_t cycles) {
    // Runs for each interpreted instruction, so it tests the plain flag and does not settle the
    // setting.
    if (!g_tier2_capture_active) return;
    if (!s_costs) {
        s_costs = static_cast<CostRecord*>(std::calloc(TIER2_COST_SLOTS, sizeof(CostRecord)));
        if (!s_costs) {
            s_dropped_costs++;
            return;
        }
    }
    // Reduced to 0 or 1 so that it compares equal to the stored byte; any nonzero value means the
    // SA-1.
    const uint8_t proc = processor ? 1 : 0;
    uint32_t slot =
        (static_cast<uint32_t>(proc) * 97u + emulation + pc * 0x9E3779B1u + static_cast<uint32_t>(mx) * 17u) %
        TIER2_COST_SLOTS;
    // Walks a limited number of neighbouring slots, wrapping at the end of the table. The limit
    // bounds the time an instruction can cost when the table is crowded.
    for (int probe = 0; probe < TIER2_COST_PROBES; probe++, slot = (slot + 1) % TIER2_COST_SLOTS) {
        CostRecord& r = s_costs[slot];
        // A free slot ends the search: slots are not released singly, so the key cannot stand
        // further along.
        if (!r.used) {
            r.used = 1;
            r.pc = pc;
            r.mx = mx;
            r.emulation = emulation;
            r.processor = proc;
        } else if (r.pc != pc || r.mx != mx || r.emulation != emulation || r.processor != proc) {
            continue;
        }
        r.instructions++;
        r.cycles += cycles;
        return;
    }
    s_dropped_costs++;
}

void tier2_capture_instruction(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles) {
    tier2_capture_cpu_instruction(0, pc, mx, emulation, cycles);
}

uint64_t tier2_capture_dropped_costs(void) {
    return s_dropped_costs;
}

void tier2_capture_write_costs(FILE* file) {
    // Writes nothing when no cost was ever recorded, which leaves the array of write_cost_member
    // empty but valid.
    if (!file || !s_costs) return;
    bool first = true;
    for (uint32_t i = 0; i < TIER2_COST_SLOTS; i++) {
        const CostRecord& r = s_costs[i];
        if (!r.used) continue;
        std::fprintf(
            file,
            "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":"
            "\"0x%06X\",\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,"
            "\"guest_cycles\":%llu}",
            first ? "" : ",", r.processor ? "sa1" : "snes_cpu", r.pc & 0xFFFFFFu, (r.mx >> 1) & 1u, r.mx & 1u,
            static_cast<unsigned>(r.emulation), static_cast<unsigned long long>(r.instructions),
            static_cast<unsigned long long>(r.cycles));
        // The comma stands before a record, not after it, because used slots are scattered and the
        // last one is not known in advance.
        first = false;
    }
}

static void write_cost_member(FILE* f) {
    // The dropped count goes with the costs, so a reader can tell whether the totals are complete.
    // Ends in a comma: the caller must add another member.
    std::fprintf(f, "\"dropped_cost_samples\":%llu,\"costs\":[",
                 static_cast<unsigned long long>(s_dropped_costs));
    tier2_capture_write_costs(f);
    std::fputs("],", f);
}

// Manifests and checkpoints replace the previous file whole, through the shared writer: a
// temporary of their own, synced and renamed over it.
static constexpr unsigned MANIFEST_MODE = 0666;

// Writes a manifest with costs and an empty discovery list to the settled path. Returns 1 on
// success and also when capture is off, 0 when the path or the write fails.
int tier2_capture_write_cost_checkpoint(const char* title) {
    if (!g_tier2_capture_active) return 1;
    settle_paths(title);
    if (!s_manifest_path[0]) return 0;
    PlatformReplacement out;
    FILE* f = out.begin(s_manifest_path, MANIFEST_MODE, PLATFORM_REPLACE_SYNC);
    if (!f) {
        s_journal_failed++;
        return 0;
    }
    // Raised before the header so that this checkpoint gets its own number.
    tier2_capture_next_sequence();
    tier2_capture_write_header(f, title, 0);
    write_cost_member(f);
    std::fputs(
        "\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n", f);
    if (!out.publish()) {
        s_journal_failed++;
        return 0;
    }
    return 1;
}

// Writes one journal line straight from its arguments, without touching the tuple table. Returns 1
// when capture is off, as there is then nothing to write.
int tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, const char* entry_mx,
                                   const char* site_kind, int hits, int first_frame) {
    if (!g_tier2_capture_active) return 1;
    FILE* j = tier2_capture_journal(title);
    if (!j) return 0;
    tier2_capture_next_sequence();
    tier2_capture_write_header(j, title, 1);
    std::fputs("\"row\":{", j);
    std::fprintf(j, "\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"", site, target);
    put_clean(j, entry_mx);
    std::fputs("\",\"site_kind\":\"", j);
    put_clean(j, site_kind);
    // Only the sign of `hits` counts: 5 gives observed 1, 0 gives bail 1 and -1 gives pending 1.
    // first_frame serves as the last frame too.
    std::fprintf(j,
                 "\",\"observed_hits\":%d,\"bail_hits\":%d,\"pending_hits\":%d,\"first_frame\":%d,\"last_"
                 "frame\":%d}}\n",
                 hits > 0 ? 1 : 0, hits == 0 ? 1 : 0, hits < 0 ? 1 : 0, first_frame, first_frame);
    return std::ferror(j) ? 0 : 1;
}

// ---- manifests ----------------------------------------------------------------------------------------

static void write_ram_routine(FILE* f, const RamRoutine& r) {
    // A length of 0 means it was not measured: the full sample is written and "terminated" is
    // false.
    const unsigned len = r.likely_len ? r.likely_len : TIER2_RAM_ROUTINE_BYTES;
    std::fprintf(
        f,
        "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
        "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
        "\"nondeterministic\":%s,\"bytes\":\"",
        r.entry, len, r.likely_len ? "true" : "false", r.hash, static_cast<unsigned long long>(r.hits),
        static_cast<int>(r.first_frame), r.first_caller, entry_mx_text(r.mode), (r.mode >> 2) & 1u,
        r.nondeterministic ? "true" : "false");
    for (unsigned i = 0; i < len && i < TIER2_RAM_ROUTINE_BYTES; i++) std::fprintf(f, "%02X", r.bytes[i]);
    std::fputs("\"}", f);
}

// Writes the whole state to `path`: header, tuples, RAM routines and costs. "checkpoint_complete"
// comes last, so a reader that finds it has the entire object.
void Tier2CoverageWriteManifest(const char* path, const char* title) {
    if (!tier2_capture_enabled() || !path || !path[0]) return;
    PlatformReplacement out;
    FILE* f = out.begin(path, MANIFEST_MODE, PLATFORM_REPLACE_SYNC);
    if (!f) {
        platform_diag(nullptr, "[coverage] cannot write checkpoint: %s\n", path);
        return;
    }
    tier2_capture_next_sequence();
    tier2_capture_write_header(f, title, 0);
    std::fprintf(
        f,
        "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,"
        "\"journal_write_failures\":%llu,\"discoveries\":[",
        static_cast<long>(interp_tier_hit_count()), s_tuple_count,
        static_cast<unsigned long long>(s_tuple_overflow),
        static_cast<unsigned long long>(s_journal_row_failures + static_cast<uint64_t>(s_journal_failed)));
    for (int i = 0; i < s_tuple_count; i++) {
        std::fputs(i ? ",\n  " : "\n  ", f);
        write_tuple(f, &s_tuples[i]);
    }
    std::fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[",
                 static_cast<unsigned long long>(s_ram_overflow));
    for (int i = 0; i < s_ram_routine_count; i++) {
        std::fputs(i ? ",\n  " : "\n  ", f);
        write_ram_routine(f, s_ram_routines[i]);
    }
    std::fputs("],", f);
    write_cost_member(f);
    std::fputs("\"checkpoint_complete\":true}\n", f);
    // The new file takes the place of the old one only here.
    if (!out.publish()) {
        platform_diag(nullptr, "[coverage] checkpoint failed; previous export retained: %s\n", path);
    }
    // Done after the manifest, so the journal lines still in the buffer go out with each
    // checkpoint.
    tier2_capture_flush();
}

static bool verbose() {
    // Reads the variable again only when the environment is reported as changed since the
    // remembered generation.
    if (platform_env_stale(&s_verbose_generation)) {
        const char* v = platform_env_get("PELLORY_TIER2_VERBOSE");
        // The first character decides, so "0" and "00" both mean off.
        s_verbose = v && v[0] != '0';
    }
    return s_verbose;
}

static void write_settled_manifest(const char* title) {
    // Without a ROM hash the file could not be matched to a game, so nothing is written.
    if (!tier2_capture_enabled() || !tier2_capture_has_identity()) return;
    settle_paths(title);
    // After a path failure this path is empty and the call returns without writing.
    Tier2CoverageWriteManifest(s_manifest_path, title);
    if (verbose()) platform_diag(nullptr, "[tier2] per-run coverage manifest: %s\n", s_manifest_path);
}

void Tier2CoverageWriteDefaultManifest(const char* title) {
    write_settled_manifest(title);
}

// Meant to be called often: it does work at most once a second for the flush and every five
// seconds for the manifest.
void Tier2CoverageTick(void) {
    if (!g_tier2_capture_active) return;
    const int64_t now = platform_wall_seconds();
    // The first call only starts the timers, so no manifest is written right away.
    if (!s_tick_started) {
        s_tick_started = true;
        s_last_checkpoint = now;
        s_last_flush = now;
    }
    if (now != s_last_flush) {
        tier2_capture_flush();
        s_last_flush = now;
    }
    // Times are whole seconds: after a checkpoint at 100 the next comes at 105.
    if (now - s_last_checkpoint > 4) {
        write_settled_manifest(rtl_game_title());
        s_last_checkpoint = now;
    }
}

void Tier2CoverageReset(void) {
    // Must come before the tables are freed, so the counts are saved under the current identity.
    if (tier2_capture_has_identity()) write_settled_manifest(rtl_game_title());
    std::free(s_tuples);
    // Freed together with the tuples, because its slots hold indices into them.
    std::free(s_lookup);
    s_tuples = nullptr;
    s_lookup = nullptr;
    s_tuple_count = 0;
    s_tuple_capacity = 0;
    s_journal_row_failures = 0;
    s_tuple_overflow = 0;
    s_ram_routine_count = 0;
    s_ram_overflow = 0;
    // The manifest prints this total beside the tuples, so both start again from zero together.
    interp_tier_reset_hit_count();
}

// Writes one member of a larger JSON object, with a comma at its end, so the caller must open the
// object and add a member after it. Works with capture off too, and leaves the sequence number as
// it is.
void Tier2CoverageDumpJson(FILE* file) {
    if (!file) return;
    std::fprintf(
        file,
        "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": %d,\n"
        "    \"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n    \"discoveries\": [",
        static_cast<long>(interp_tier_hit_count()), s_tuple_count,
        static_cast<unsigned long long>(s_tuple_overflow),
        static_cast<unsigned long long>(s_journal_row_failures + static_cast<uint64_t>(s_journal_failed)));
    for (int i = 0; i < s_tuple_count; i++) {
        std::fputs(i ? ",\n      " : "\n      ", file);
        write_tuple(file, &s_tuples[i]);
    }
    std::fputs("\n    ]\n  },\n", file);
}

// Sums over the tuples on each call. A null pointer skips that result.
void interp_tier2_stats(int* count_out, uint64_t* completed_out, uint64_t* bail_out) {
    uint64_t completed = 0, bail = 0;
    for (int i = 0; i < s_tuple_count; i++) {
        completed += s_tuples[i].completed;
        bail += s_tuples[i].bail;
    }
    if (count_out) *count_out = s_tuple_count;
    if (completed_out) *completed_out = completed;
    if (bail_out) *bail_out = bail;
}

// ---- test seam ----------------------------------------------------------------------------------------

void tier2_capture_forget_everything(void) {
    // Closed first, while the failure count that a failing close would raise is still to be
    // cleared below.
    tier2_capture_close();
    std::free(s_tuples);
    std::free(s_lookup);
    s_tuples = nullptr;
    s_lookup = nullptr;
    s_tuple_count = s_tuple_capacity = 0;
    s_ram_routine_count = 0;
    free_costs();
    s_mod_selection = s_game_default = s_exposed = false;
    s_config_value = s_launch_value = -1;
    s_source = "default";
    s_initialised = s_paths_disabled = s_paths_ready = s_archive_failed = false;
    s_journal_failed = 0;
    s_checkpoint_hook = nullptr;
    s_entry_probe = nullptr;
    g_tier2_capture_active = 0;
    s_rom_sha256[0] = s_program_digest[0] = s_generation_digest[0] = '\0';
    // These two return to their starting texts; the digests and paths become empty, which the code
    // reads as "not set".
    std::strcpy(s_module_id, "main");
    std::strcpy(s_mapper, "unknown");
    s_capture_id[0] = s_manifest_path[0] = s_journal_path[0] = '\0';
    s_sequence = s_journal_row_failures = s_tuple_overflow = s_ram_overflow = 0;
    s_tick_started = false;
    s_verbose_generation = 0;
}
