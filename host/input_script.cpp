/*
 * Reads a text script of button presses and machine commands and plays it against the running
 * game, one TickScript call at a time. LoadInputScript cuts the file into lines, and parse_line
 * turns the commands it accepts into entries of s_script, folding each wait into the entry after
 * it. TickScript walks the entries in order, keeps its place in s_script and returns the buttons
 * held for that call. It reports the end of a run through g_script_quit and g_script_failed, which
 * the caller has to watch. Loading clears what an earlier script left, forced pokes included.
 */
#include "host/input_script.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_main.h"
#include "host/host_report.h"
#include "host/present.h"
#include "host/savestate_menu.h"
#include "host/state_dump.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "shell/util.h"

// Bit 0 is set when a press uses a button of p1, bit 1 when one uses a button of p2. It is filled
// while lines are parsed, so it is known before the first tick.
uint8_t g_script_controllers = 0;
// Set by a quit entry, and also beside g_script_failed wherever a script fails, so the two
// together tell a requested end from a failed one.
uint8_t g_script_quit = 0;
uint8_t g_script_failed = 0;

namespace {

// One command, ready to run. `flags` holds a plain button mask for a press; for other commands it
// holds kind bits, with a small argument beside them for loadstate (the slot) and turbo (1 for
// on).
struct ScriptEntry {
    uint32_t flags = 0;
    // TickScript calls the entry stays active for. The until, dump, turbo and quit entries leave
    // it at 0 and are not timed by it.
    int32_t frames = 0;
    int32_t wait = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;  // poke bytes, or the dump's name with its terminator
    uint8_t width = 1;          // until: 1 byte, until16: 2
    uint8_t negate = 0;         // the test is "!="
    uint16_t value = 0;
    int32_t timeout = SCRIPT_DEFAULT_TIMEOUT;
    // Calls on which an until test did not hold; the one field of an entry that changes while the
    // script runs.
    int32_t elapsed = 0;
    int line = 0;  // its line in the script, for what is said when it fails
};

// Bytes written again at every ScriptApplyForcePokes call. Only InputScriptClear takes one off the
// list.
struct ForcePoke {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct ScriptState {
    std::vector<ScriptEntry> entries;
    size_t index = 0;
    int phase = 1;  // 1: waiting out the entry's wait; 0: running the entry
    // In phase 1 the waiting calls left, in phase 0 the active calls left.
    int32_t counter = 0;
    std::vector<ForcePoke> force;
    std::string path;               // the script's file, for what is said when an entry fails
    const char* failure = nullptr;  // the run's exit reason when an entry failed it
};
ScriptState s_script;

// Measured over the whole part between separators, so a "p1:" or "p2:" prefix uses up three of
// these characters.
constexpr int kMaxButtonName = 31;
// How much of a long line or word a message quotes.
constexpr size_t kQuotedChars = 64;

struct ButtonName {
    const char* name;
    uint32_t mask;
};
// Each mask lies in the low 12 bits, so a shift by 12 moves it to the second controller's half
// without touching the first's.
constexpr ButtonName kButtons[] = {
    {"start", 0x8}, {"select", 0x4}, {"up", 0x10}, {"down", 0x20}, {"left", 0x40}, {"right", 0x80},
    {"a", 0x100},   {"b", 0x1},      {"x", 0x200}, {"y", 0x2},     {"l", 0x400},   {"r", 0x800},
};

// The line being read, for messages: its file and number (no file outside LoadInputScript).
const char* s_where_file = nullptr;
int s_where_line = 0;

// One message of the script reader: "script: <file>:<line>: <text>" while a file is read.
void report(const char* fmt, ...) PLATFORM_PRINTF(1, 2);
void report(const char* fmt, ...) {
    va_list args, copy;
    va_start(args, fmt);
    // The measuring pass uses up the list it is given, so it gets a copy and the formatting pass
    // keeps `args`.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    if (s_where_file) {
        platform_diag(nullptr, "script: %s:%d: %s\n", s_where_file, s_where_line, text.c_str());
    } else {
        platform_diag(nullptr, "script: %s\n", text.c_str());
    }
}

// `text` as a message quotes it: its start, never cut inside a character, and "..." when there
// is more.
std::string quoted(const std::string& text) {
    if (text.size() <= kQuotedChars) return text;
    return text.substr(0, utf8_prefix_fit(text.data(), text.size(), kQuotedChars)) + "...";
}

// A newline never gets here, since the reader splits on it; '\r' counts as blank so that lines
// ending in "\r\n" read like the others.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits `line` in place into its words.
std::vector<char*> split_words(char* line) {
    // The words point into `line` itself, where the blank after each becomes a NUL, so they are
    // valid only as long as the caller's buffer is.
    std::vector<char*> words;
    char* p = line;
    while (*p) {
        while (is_blank(*p)) p++;
        if (!*p) break;
        words.push_back(p);
        while (*p && !is_blank(*p)) p++;
        if (*p) *p++ = 0;
    }
    return words;
}

// A decimal count, saturated to the int32 range (and said so); false for text that is no number.
bool parse_count(const char* text, int32_t* out) {
    // strtoll sets errno on overflow but does not reset it otherwise, so an old ERANGE would make
    // a good number look saturated.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Refuses text without digits and text with something after them, such as "12x".
    if (end == text || *end) return false;
    if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
        *out = v < 0 ? INT32_MIN : INT32_MAX;
        report("the count %s is taken as %d", quoted(text).c_str(), *out);
    } else {
        *out = static_cast<int32_t>(v);
    }
    return true;
}

// A hexadecimal number of at most eight digits (a "0x" prefix allowed).
bool parse_hex(const char* text, uint32_t* out) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    const size_t n = std::strlen(text);
    // A bare "0x" has no digits left and is refused. Eight digits fill 32 bits exactly, so the
    // shift below never pushes one out: "1F" gives 1, then 1 << 4 | 15 = 31.
    if (n == 0 || n > 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// Adds in 64 bits, where two int32 values cannot overflow, and then clamps; a long run of waits
// thus stops at INT32_MAX instead of turning negative.
int32_t add_saturated(int32_t a, int32_t b) {
    const int64_t sum = static_cast<int64_t>(a) + b;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

// A dump name becomes part of file names in the dump folder: it may not leave it.
bool dump_name_ok(const char* name) {
    return name && name[0] && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

void bad_line(const char* keyword, const char* line) {
    report("bad %s line: %s", keyword, line);
}

// Why the bytes of a poke line are not taken, or null when they are.
const char* poke_problem(uint32_t address, const char* hex) {
    // Tested first because the last check subtracts the address from the RAM size, which would
    // wrap for a larger address.
    if (address >= SCRIPT_WRAM_BYTES) return "the address is not a work-RAM offset (0-1FFFF)";
    const size_t digits = std::strlen(hex);
    for (size_t i = 0; i < digits; i++)
        if (!std::strchr("0123456789abcdefABCDEF", hex[i])) return "the bytes are not hexadecimal digits";
    if (digits % 2) return "the bytes need an even number of digits";
    if (digits / 2 > SCRIPT_WRAM_BYTES - address) return "the bytes pass the end of work RAM (1FFFF)";
    return nullptr;
}

// The most words a command takes, itself included.
int most_words(const char* cmd) {
    struct Words {
        const char* cmd;
        int most;
    };
    static const Words kWords[] = {
        {"wait", 2},      {"press", 3}, {"loadstate", 2}, {"reset", 1}, {"poke", 3}, {"pokefor", 4},
        {"forcepoke", 3}, {"until", 5}, {"until16", 5},   {"dump", 2},  {"quit", 1},
    };
    for (const Words& w : kWords)
        if (std::strcmp(cmd, w.cmd) == 0) return w.most;
    return INT_MAX;  // turbo and unknown commands judge their words themselves
}

// One line of a script (comment already cut); `text` is the line as written, for messages.
void parse_line(char* line, const char* text, int32_t* pending_wait) {
    // Splitting overwrites the blanks in `line`, so the messages below quote `text` instead.
    const std::vector<char*> w = split_words(line);
    const int n = static_cast<int>(w.size());
    if (n == 0) return;
    const char* cmd = w[0];
    if (n > most_words(cmd)) report("words past the command's last are ignored: %s", text);
    ScriptEntry e;
    if (std::strcmp(cmd, "wait") == 0) {
        int32_t frames = 0;
        if (n < 2 || !parse_count(w[1], &frames)) return bad_line(cmd, text);
        // A wait cannot run backwards; long waits add up to the largest count.
        if (frames > 0) {
            *pending_wait = add_saturated(*pending_wait, frames);
        } else if (frames < 0) {
            report("a negative wait adds nothing: %s", text);
        }
        // A wait makes no entry of its own: "wait 10", "wait 5", "press a" gives one press with a
        // wait of 15. A refused line in between leaves the sum pending, and a wait after the last
        // command has no effect.
        return;
    } else if (std::strcmp(cmd, "press") == 0) {
        if (n < 2) return bad_line(cmd, text);
        // Having no kind bits is what marks a press, so the mask is held to the 24 bits of the two
        // controllers. If no name is known the entry is still made and holds nothing for its
        // frames.
        e.flags = ParseButtonMask(w[1]) & 0xFFFFFFu;
        e.frames = 1;
        // A count of 0 or less is accepted; the entry then presses nothing and takes a single
        // call.
        if (n >= 3 && !parse_count(w[2], &e.frames)) return bad_line(cmd, text);
    } else if (std::strcmp(cmd, "turbo") == 0) {
        const bool on = n == 2 && std::strcmp(w[1], "on") == 0;
        const bool off = n == 2 && std::strcmp(w[1], "off") == 0;
        // Other refused lines are reported and skipped, but this one also marks the run as failed,
        // although reading goes on.
        if (!on && !off) {
            report("expected 'turbo on' or 'turbo off': %s", text);
            g_script_failed = 1;
            g_script_quit = 1;
            return;
        }
        e.flags = SCRIPT_TURBO | (on ? 1u : 0u);
    } else if (std::strcmp(cmd, "loadstate") == 0) {
        int32_t slot = 0;
        if (n < 2 || !parse_count(w[1], &slot)) return bad_line(cmd, text);
        // The slot travels in the low four bits of `flags`, where TickScript reads it back with `&
        // 15u`, so 15 is the largest that fits.
        if (slot < 0 || slot > 15) return report("bad loadstate line: %s (the slots are 0 to 15)", text);
        e.flags = SCRIPT_LOADSTATE | static_cast<uint32_t>(slot);
        e.frames = 1;
    } else if (std::strcmp(cmd, "reset") == 0) {
        e.flags = SCRIPT_RESET;
        e.frames = 1;
    } else if (std::strcmp(cmd, "poke") == 0 || std::strcmp(cmd, "pokefor") == 0 ||
               std::strcmp(cmd, "forcepoke") == 0) {
        // One character tells the three apart here: index 4 is 'f' in "pokefor", the terminator in
        // "poke" and 'e' in "forcepoke", which alone starts with 'f'.
        const bool pokefor = cmd[4] == 'f';
        const bool force = cmd[0] == 'f';
        uint32_t address = 0;
        int32_t length = 0;
        if (n < 3) return report("bad %s line: %s (it needs an address and bytes)", cmd, text);
        if (!parse_hex(w[1], &address))
            return report("bad %s line: %s (the address is not a hexadecimal number)", cmd, text);
        if (const char* problem = poke_problem(address, w[2]))
            return report("bad %s line: %s (%s)", cmd, text, problem);
        // The text has passed poke_problem by now, so a null here means that the allocation
        // failed. The buffer is ours to free once copied.
        uint8_t* bytes = ParseHexBytes(address, w[2], &length);
        if (!bytes) return bad_line(cmd, text);
        e.data.assign(bytes, bytes + length);
        std::free(bytes);
        e.address = address;
        e.flags = force ? SCRIPT_FORCEPOKE : SCRIPT_POKE;
        e.frames = 1;
        if (pokefor && n >= 4) {
            if (!parse_count(w[3], &e.frames)) return bad_line(cmd, text);
            if (e.frames <= 0) {
                report("a pokefor count below 1 is taken as 1: %s", text);
                e.frames = 1;
            }
        }
    } else if (std::strcmp(cmd, "until") == 0 || std::strcmp(cmd, "until16") == 0) {
        e.flags = SCRIPT_UNTIL;
        e.width = cmd[5] == '1' ? 2 : 1;
        uint32_t address = 0, value = 0;
        // Leaves room for the whole value: until16 ends at 1FFFE, one byte earlier than until.
        // TickScript reads both bytes relying on this, without a check of its own.
        if (n < 4 || !parse_hex(w[1], &address) || address > SCRIPT_WRAM_BYTES - e.width)
            return bad_line(cmd, text);
        if (std::strcmp(w[2], "==") == 0) {
            e.negate = 0;
        } else if (std::strcmp(w[2], "!=") == 0) {
            e.negate = 1;
        } else {
            return bad_line(cmd, text);
        }
        if (!parse_hex(w[3], &value) || value > 0xFFFF) return bad_line(cmd, text);
        if (n >= 5 && !parse_count(w[4], &e.timeout)) return bad_line(cmd, text);
        e.address = address;
        e.value = static_cast<uint16_t>(value);
    } else if (std::strcmp(cmd, "dump") == 0) {
        if (n < 2 || !dump_name_ok(w[1])) return report("bad dump name: %s", text);
        e.flags = SCRIPT_DUMP;
        // The terminator is copied too, because TickScript hands these bytes on as a C string.
        e.data.assign(w[1], w[1] + std::strlen(w[1]) + 1);
    } else if (std::strcmp(cmd, "quit") == 0) {
        e.flags = SCRIPT_QUIT;
    } else {
        return report("unknown command '%s'", quoted(cmd).c_str());
    }
    e.wait = *pending_wait;
    // Kept in the entry because the reader's file and line are gone by the time a loadstate fails.
    e.line = s_where_line;
    *pending_wait = 0;
    if (!(e.flags & SCRIPT_KIND_MASK)) {
        if (e.flags & 0xFFFu) g_script_controllers |= 1;
        if (e.flags & 0xFFF000u) g_script_controllers |= 2;
    }
    s_script.entries.push_back(std::move(e));
}

// Moves to the next entry and starts its wait. Past the last one only the index changes, which
// ends TickScript's loop for good while forced pokes carry on.
void advance(void) {
    s_script.index++;
    if (s_script.index < s_script.entries.size()) {
        s_script.phase = 1;
        s_script.counter = s_script.entries[s_script.index].wait;
    }
}

uint32_t frame_number(void) {
    return static_cast<uint32_t>(snes_frame_counter);
}

// The address is compared before the subtraction so that it cannot wrap. At 1FFFF one byte fits
// and two do not; an empty length never fits.
bool fits(uint32_t address, size_t length) {
    return length > 0 && address < SCRIPT_WRAM_BYTES && length <= SCRIPT_WRAM_BYTES - address;
}

}  // namespace

void InputScriptClear(void) {
    s_script = ScriptState{};
    g_script_controllers = 0;
    g_script_quit = 0;
    g_script_failed = 0;
}

int32_t InputScriptEntryCount(void) {
    return static_cast<int32_t>(s_script.entries.size());
}

// An until that times out records no failure text, so the fallback speaks for it.
const char* InputScriptFailureReason(void) {
    return s_script.failure ? s_script.failure : "script until timed out";
}

// Names are joined by '+', ',' or '|', and a prefix counts for its own name only: "p2:start+a" is
// 0x8 << 12 | 0x100 = 0x8100, start on the second controller and A on the first.
uint32_t ParseButtonMask(const char* text) {
    if (!text) return 0;
    uint32_t mask = 0;
    const char* p = text;
    for (;;) {
        const char* end = p;
        while (*end && *end != '+' && *end != ',' && *end != '|') end++;
        const size_t len = static_cast<size_t>(end - p);
        // A malformed part discards the whole mask, so "a+" gives 0 because of the empty name
        // after the '+'. The bound also keeps the copy below inside `part`.
        if (len == 0 || len > kMaxButtonName) {
            report("bad button text '%s': a name is empty or longer than %d characters", quoted(text).c_str(),
                   kMaxButtonName);
            return 0;
        }
        char part[kMaxButtonName + 1];
        std::memcpy(part, p, len);
        part[len] = 0;
        const char* name = part;
        int shift = 0;
        if ((part[0] == 'p') && (part[1] == '1' || part[1] == '2') && part[2] == ':') {
            shift = part[1] == '2' ? 12 : 0;
            name = part + 3;
        }
        uint32_t bits = 0;
        for (const ButtonName& b : kButtons)
            if (std::strcmp(name, b.name) == 0) bits = b.mask;
        // An unknown name is reported and adds no bits; the other names still count.
        if (!bits) report("unknown button '%s'", name);
        mask |= bits << shift;
        if (!*end) break;
        p = end + 1;
    }
    return mask;
}

// Returns a malloc'd buffer that the caller frees, or null for text that is empty, odd in length,
// not hexadecimal or too long for the RAM after `address`. `*length` is written only on success.
uint8_t* ParseHexBytes(uint32_t address, const char* text, int32_t* length) {
    if (!text || !length) return nullptr;
    const size_t digits = std::strlen(text);
    if (digits == 0 || digits % 2 || !fits(address, digits / 2)) return nullptr;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(digits / 2));
    if (!bytes) return nullptr;
    for (size_t i = 0; i < digits / 2; i++) {
        const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        uint32_t v = 0;
        if (!parse_hex(pair, &v)) {
            std::free(bytes);
            return nullptr;
        }
        bytes[i] = static_cast<uint8_t>(v);
    }
    *length = static_cast<int32_t>(digits / 2);
    return bytes;
}

bool LoadInputScript(const char* path) {
    // Comes before the open, so a file that cannot be opened leaves no script rather than the
    // previous one.
    InputScriptClear();
    FILE* f = path ? platform_open_regular(path, nullptr) : nullptr;
    if (!f) {
        platform_diag(nullptr, "script: cannot open '%s' (%s)\n", path ? path : "",
                      std::strerror(path ? errno : EINVAL));
        return false;
    }
    s_script.path = path;
    int32_t pending_wait = 0;
    std::string line;
    s_where_file = path;
    s_where_line = 0;
    bool more = true;
    while (more) {
        // A line past the bound is a file that is no script (a log, an image): what follows
        // the bound is passed over unkept, so memory stays bounded whatever the file holds.
        line.clear();
        bool too_long = false;
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
            if (line.size() < SCRIPT_LINE_MAX_CHARS) {
                line.push_back(static_cast<char>(c));
            } else {
                too_long = true;
            }
        }
        // Remembered here because the `continue` for an overlong line must still end the loop at
        // the end of the file.
        more = c != EOF;
        // A last line without a newline is still parsed; nothing after the final newline is not
        // counted as a line.
        if (c == EOF && line.empty()) break;
        s_where_line++;
        if (too_long) {
            report("the line is longer than %zu characters; skipped: %s", SCRIPT_LINE_MAX_CHARS,
                   quoted(line).c_str());
            continue;
        }
        // The word splitter stops at a NUL, so the rest of the line would be lost without a word.
        const size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            report("the text after a NUL byte is ignored");
            line.resize(nul);
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        // The line as written, without its trailing blanks, for messages.
        std::string text = line;
        while (!text.empty() && is_blank(text.back())) text.pop_back();
        parse_line(line.data(), quoted(text).c_str(), &pending_wait);
    }
    s_where_file = nullptr;
    std::fclose(f);
    if (!s_script.entries.empty()) {
        s_script.index = 0;
        s_script.phase = 1;
        s_script.counter = s_script.entries[0].wait;
        platform_diag(nullptr, "script: loaded %d entries from '%s'\n", InputScriptEntryCount(), path);
    }
    // True even if no line gave an entry; InputScriptEntryCount tells the difference.
    return true;
}

// Writes in the order the pokes were added, so where two overlap the later one wins.
void ScriptApplyForcePokes(void) {
    for (const ForcePoke& p : s_script.force)
        if (fits(p.address, p.data.size())) std::memcpy(g_ram + p.address, p.data.data(), p.data.size());
}

// Runs one call's worth of script. Entries for until, dump and turbo take no call once done, so
// several can complete in one call, while the others end it by returning. A failed until, dump or
// loadstate does not advance, so the caller should stop on g_script_quit.
uint32_t TickScript(void) {
    ScriptApplyForcePokes();
    while (s_script.index < s_script.entries.size()) {
        ScriptEntry& e = s_script.entries[s_script.index];
        if (s_script.phase == 1) {
            // A wait of 3 returns no buttons for three calls; on the fourth the counter is 0 and
            // the entry starts within that same call.
            if (s_script.counter > 0) {
                s_script.counter--;
                return 0;
            }
            s_script.phase = 0;
            s_script.counter = e.frames;
        }
        const uint32_t kind = e.flags & SCRIPT_KIND_MASK;
        if (kind == SCRIPT_UNTIL) {
            uint32_t v = g_ram[e.address];
            if (e.width == 2) v |= static_cast<uint32_t>(g_ram[e.address + 1]) << 8;
            const bool holds = e.negate ? v != e.value : v == e.value;
            if (!holds) {
                // Counts failed tests before comparing, so a timeout of 5 allows five of them and
                // gives up on the sixth. The guard keeps the count from overflowing under a
                // timeout of INT32_MAX.
                if (e.elapsed < INT32_MAX) e.elapsed++;
                if (e.elapsed > e.timeout) {
                    platform_diag(nullptr, "script f=%u until %05X timed out after %d frames\n",
                                  frame_number(), e.address, e.elapsed);
                    g_script_failed = 1;
                    g_script_quit = 1;
                }
                return 0;
            }
            platform_diag(nullptr, "script f=%u until %05X ok after %d frames\n", frame_number(), e.address,
                          e.elapsed);
            advance();
            continue;
        }
        if (kind == SCRIPT_DUMP) {
            const char* dir = HostGetenv("DUMP_DIR");
            const bool wide = g_game && g_game->widescreen;
            // Bytes per row: four for each of the g_snes_width pixels in widescreen, otherwise a
            // fixed 1024.
            const int32_t pitch = wide ? g_snes_width * 4 : 1024;
            const int32_t result =
                snes_state_dump(dir ? dir : "", reinterpret_cast<const char*>(e.data.data()), g_my_pixels,
                                pitch, g_ws_extra, g_snes_height, frame_number());
            if (result != 0) {
                // What failed was said by the dump; the script's run is no good one without it.
                platform_diag(nullptr, "script f=%u dump %s failed; the script stops\n", frame_number(),
                              reinterpret_cast<const char*>(e.data.data()));
                s_script.failure = "script dump failed";
                g_script_failed = 1;
                g_script_quit = 1;
                return 0;
            }
            platform_diag(nullptr, "script f=%u dump %s ok\n", frame_number(),
                          reinterpret_cast<const char*>(e.data.data()));
            advance();
            continue;
        }
        if (kind == SCRIPT_TURBO) {
            g_turbo = static_cast<uint8_t>(e.flags & 1u);
            platform_diag(nullptr, "script f=%u turbo %s\n", frame_number(), g_turbo ? "on" : "off");
            advance();
            continue;
        }
        if (kind == SCRIPT_QUIT) {
            platform_diag(nullptr, "script f=%u quit\n", frame_number());
            g_script_quit = 1;
            advance();
            return 0;
        }
        // A timed entry takes one more call after its last active one, with no buttons held.
        // "press a 2" then "press b" gives A, A, nothing, B, so pressing the same button twice
        // shows a release in between.
        if (s_script.counter <= 0) {
            advance();
            return 0;
        }
        s_script.counter--;
        switch (kind) {
            case SCRIPT_LOADSTATE: {
                // A run that goes on from a state it never loaded would dump and check the wrong
                // machine: the script stops there.
                const uint32_t slot = e.flags & 15u;
                // Asked before the load, so that the message can tell an empty slot from a state
                // that would not load.
                const bool had_state = snes_savestate_slot_has_state(static_cast<int32_t>(slot));
                const bool loaded = RtlSaveLoad(2, slot) != 0;
                pellory_desktop_state_changed();
                if (!loaded) {
                    platform_diag(nullptr, "script: %s:%d: f=%u loadstate %u failed: %s; the script stops\n",
                                  s_script.path.c_str(), e.line, frame_number(), slot,
                                  had_state ? "its state could not be loaded" : "the slot holds no state");
                    s_script.failure = "script loadstate failed";
                    g_script_failed = 1;
                    g_script_quit = 1;
                }
                return 0;
            }
            case SCRIPT_RESET:
                host_report_breadcrumb("console reset");
                RtlReset(1);
                pellory_desktop_state_changed();
                return 0;
            case SCRIPT_POKE:
                if (fits(e.address, e.data.size()))
                    std::memcpy(g_ram + e.address, e.data.data(), e.data.size());
                return 0;
            // The bytes are first written at the next ScriptApplyForcePokes call. Since TickScript
            // applies the list before running entries, a plain poke to the same address lasts
            // until the list is applied again.
            case SCRIPT_FORCEPOKE: s_script.force.push_back({e.address, e.data}); return 0;
            // Only a press gets here, so `flags` is the bare button mask.
            default: return e.flags;
        }
    }
    return 0;
}
