/*
 * Cuts and compares text in place, copies strings and whole files onto the heap, grows byte
 * arrays, looks up entries in packed little-endian blocks and decodes BPS patches. Reading a
 * setting is a chain: NextLineStripComments hands over a line, SplitKeyValue cuts it at '=',
 * StripValueQuotes opens the value, and IniTextForm puts its own output through that chain before
 * accepting it. The block lookups answer pointers into the caller's bytes, so a result lives as
 * long as the block. ApplyBpsWithin instead builds a new buffer and hands it over once the target
 * checksum has matched.
 */
#include "shell/util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/rtl_services.h"
#include "platform/platform_fs.h"
#include "runtime/checksum.h"

namespace {

// A line break and the NUL are not blanks, which is what stops skip_blanks at the end of a line or
// text.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Independent of the locale; bytes from 0x80 up pass through, so UTF-8 text outside ASCII compares
// byte for byte.
char fold_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char* skip_blanks(char* s) {
    while (is_blank(*s)) s++;
    return s;
}

// A size of 0 asks for one byte, because malloc(0) may answer null and would be taken for a
// failure.
void* checked_malloc(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) Die("malloc failed");
    return p;
}

// Takes a length, so `text` needs no terminator of its own; the extra byte holds the one added
// here. The caller frees the copy.
char* heap_copy(const char* text, size_t length) {
    char* copy = static_cast<char*>(checked_malloc(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Put together from single bytes, so it works at odd addresses and on a host of either byte order:
// 34 12 reads as 0x1234.
uint16_t read_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Touches exactly three bytes, so a 24-bit field may end on the last byte of its block.
uint32_t read_u24(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16);
}

uint32_t read_u32(const uint8_t* p) {
    // The cast comes before the shift: a plain int holding 0x80 or more would be shifted into its
    // sign bit.
    return read_u24(p) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// ---- Text ------------------------------------------------------------------------------------

char* NextDelim(char** cursor, int ch) {
    char* s = *cursor;
    if (!s) return nullptr;
    s = skip_blanks(s);
    char* p = s;
    // A NUL delimiter is never found: the text's own terminator must not be cut past.
    while (*p && *p != static_cast<char>(ch)) p++;
    // A delimiter at the very end leaves the cursor on the NUL, not null: "a," gives "a", then an
    // empty token, and null only on the third call.
    if (*p) {
        *p = 0;
        *cursor = p + 1;
    } else {
        *cursor = nullptr;
    }
    return s;
}

bool StringEqualsNoCase(const char* a, const char* b) {
    for (;; a++, b++) {
        if (fold_ascii(*a) != fold_ascii(*b)) return false;
        // Both characters have just compared equal, so a NUL here ends both strings; a shorter
        // string has already failed against the other's next letter.
        if (!*a) return true;
    }
}

const char* StringStartsWithNoCase(const char* s, const char* prefix) {
    for (; *prefix; s++, prefix++) {
        // If `s` ends first, its NUL differs from the prefix character, so the loop stops before
        // stepping past the end.
        if (fold_ascii(*s) != fold_ascii(*prefix)) return nullptr;
    }
    return s;
}

const char* SkipPrefix(const char* s, const char* prefix) {
    for (; *prefix; s++, prefix++) {
        if (*s != *prefix) return nullptr;
    }
    return s;
}

char* NextLineStripComments(char** cursor) {
    char* line = *cursor;
    // An empty rest counts as used up, so a final '\n' yields no extra line. A blank line in the
    // middle comes back as "" instead, and callers must loop until null, not until empty.
    if (!line || !*line) {
        *cursor = nullptr;
        return nullptr;
    }
    char* end = line;
    while (*end && *end != '\n') end++;
    // The cursor leaves for the next line before the comment and blanks are cut, so those cuts
    // cannot shorten what is still unread.
    if (*end) {
        *end = 0;
        *cursor = end + 1;
    } else {
        *cursor = nullptr;
    }
    // Starts afresh with each line: an unclosed quote keeps '#' as text up to the end of its own
    // line and no further.
    bool quoted = false;
    for (char* p = line; p < end; p++) {
        if (*p == '"') quoted = !quoted;
        if (*p == '#' && !quoted) {
            *p = 0;
            // The trim below must start at the comment, not at the old line end, or the blanks
            // before '#' would stay: "a = b  # note" becomes "a = b".
            end = p;
            break;
        }
    }
    while (end > line && (is_blank(end[-1]) || end[-1] == '\r')) *--end = 0;
    return skip_blanks(line);
}

char* NextPossiblyQuotedString(char** cursor) {
    char* s = *cursor;
    if (!s) return nullptr;
    s = skip_blanks(s);
    char* token;
    char* p;
    // The closing quote ends the token even with no blank after it: `"a b"c` gives `a b` and
    // leaves the cursor on `c`.
    if (*s == '"') {
        token = s + 1;
        p = token;
        while (*p && *p != '"') p++;
    } else {
        token = s;
        p = token;
        while (*p && !is_blank(*p)) p++;
    }
    // At the end of the text `p` stays on the NUL, so the cursor then points to an empty string
    // and not to null. Further calls answer empty tokens, so a caller that loops must test for an
    // empty rest.
    if (*p) *p++ = 0;
    *cursor = skip_blanks(p);
    return token;
}

char* SplitKeyValue(char* line) {
    // The first '=' splits, so a value may hold more of them: "k = a=b" gives the value "a=b".
    char* eq = std::strchr(line, '=');
    if (!eq) return nullptr;
    *eq = 0;
    // Works back from the '='; the `k > line` test keeps a key made of blanks alone from running
    // off the front.
    for (char* k = eq; k > line && is_blank(k[-1]);) *--k = 0;
    return skip_blanks(eq + 1);
}

char* StripValueQuotes(char* value) {
    // Null passes through, so the call can wrap SplitKeyValue directly, even for a line without
    // '='.
    if (!value || *value != '"') return value;
    value++;
    // What follows the closing quote is dropped: `"a" b` reads as `a`.
    if (char* close = std::strchr(value, '"')) *close = 0;
    return value;
}

bool IniValueReadsAs(const char* form, const char* text) {
    // The key takes no part in the quotes' pairing: any name without '"' or '#' reads alike.
    std::string line = std::string("k = ") + form;
    // The readers write NULs into their text, hence the private copy in `line`; `read` points into
    // it and must not outlive this function.
    char* cursor = &line[0];
    const char* read = StripValueQuotes(SplitKeyValue(NextLineStripComments(&cursor)));
    return read && std::strcmp(read, text) == 0;
}

bool IniTextForm(const char* text, char* out, size_t size) {
    // The bare form goes first, so quotes appear only where they are needed: `a b` stays as it is,
    // while `a#b` would read back as `a` and therefore becomes `"a#b"`.
    for (const bool quoted : {false, true}) {
        const std::string form = quoted ? std::string("\"") + text + "\"" : std::string(text);
        // `>=` keeps a byte for the terminator: `"a#b"` is five characters and needs a `size` of
        // 6.
        if (form.size() >= size || !IniValueReadsAs(form.c_str(), text)) continue;
        std::memcpy(out, form.c_str(), form.size() + 1);
        return true;
    }
    if (size) *out = 0;
    return false;
}

bool ParseBool(const char* text, bool* out) {
    static const char* const s_true_words[] = {"1", "true", "yes", "on"};
    static const char* const s_false_words[] = {"0", "false", "no", "off"};
    // -1 means that no word has matched, which must stay apart from 0, a matched false word.
    int value = -1;
    for (int i = 0; i < 4 && value < 0; i++) {
        if (StringEqualsNoCase(text, s_true_words[i]))
            value = 1;
        else if (StringEqualsNoCase(text, s_false_words[i]))
            value = 0;
    }
    // Without `out` an unknown text and a false word give the same answer; a caller that must tell
    // them apart has to pass `out`.
    if (!out) return value == 1;
    if (value < 0) return false;
    *out = value == 1;
    return true;
}

size_t utf8_char_length(const char* text, size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = s[0];
    // The lead's top bits give the length: 110 is 2, 1110 is 3, 11110 is 4. A continuation byte
    // (10) matches none of them and counts as 1. E2 82 AC gives 3.
    const size_t n = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    // Keeps the result within `length`, so a loop that advances by it moves on by at least one
    // byte and does not overrun the text.
    if (n > length) return 1;
    for (size_t i = 1; i < n; i++)
        if ((s[i] & 0xC0) != 0x80) return 1;
    return n;
}

size_t utf8_prefix_fit(const char* text, size_t length, size_t limit) {
    if (!text || limit == 0) return 0;
    if (length <= limit) return length;
    // For "a" followed by E2 82 AC and a limit of 3, byte 3 is a continuation byte, so `lead`
    // walks back to 1. The character there is 3 bytes long and ends at 4, past the limit, so the
    // answer is 1.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    // The character holding byte `limit`: back over at most three continuation bytes to its lead.
    size_t lead = limit;
    while (lead > 0 && limit - lead < 3 && (s[lead] & 0xC0) == 0x80) lead--;
    if (lead == limit) return limit;  // the cut falls between characters
    // A well-formed character that runs past the cut goes whole; stray bytes may be cut anywhere.
    return lead + utf8_char_length(text + lead, length - lead) > limit ? lead : limit;
}

size_t utf8_copy(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return 0;
    const size_t n = text ? utf8_prefix_fit(text, std::strlen(text), capacity - 1) : 0;
    // The length was settled above, before any byte moves, since `out` may overlap `text`. The
    // test for 0 also keeps a null `text` away from memmove.
    if (n) std::memmove(out, text, n);
    out[n] = '\0';
    return n;
}

// ---- Heap strings and files ----------------------------------------------------------------------

char* ReplaceFilenameWithNewPath(const char* path, const char* name) {
    // Counts the bytes up to and including the last separator: "roms/a.sfc" keeps 5, which with
    // "b.sav" makes "roms/b.sav".
    size_t keep = 0;
    for (size_t i = 0; path[i]; i++) {
        if (path[i] == '/' || path[i] == '\\') keep = i + 1;
    }
    size_t name_length = std::strlen(name);
    char* result = static_cast<char*>(checked_malloc(keep + name_length + 1));
    std::memcpy(result, path, keep);
    std::memcpy(result + keep, name, name_length + 1);
    return result;
}

void StrSet(char** owned, const char* text) {
    // Copy before freeing: `text` may be the owned string itself.
    char* copy = text ? heap_copy(text, std::strlen(text)) : nullptr;
    // `*owned` must be null or come from malloc, so a string not yet set has to start as null.
    std::free(*owned);
    *owned = copy;
}

char* ReadWholeFile(const char* path, size_t* length_out) {
    // Only a regular file: a folder opens as a stream on Linux and claims a size near LONG_MAX,
    // a FIFO would wait for a writer and a device may never end.
    uint64_t size = 0;
    FILE* f = platform_open_regular(path, &size);
    if (!f) return nullptr;
    // Tested before the size is narrowed to size_t and has 1 added, so neither step can lose bits.
    if (size > READ_WHOLE_FILE_CAP) {
        std::fclose(f);
        return nullptr;
    }
    // Plain malloc instead of checked_malloc, so the file is closed before Die ends the program.
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!data) {
        std::fclose(f);
        Die("malloc failed");
    }
    size_t got = std::fread(data, 1, static_cast<size_t>(size), f);
    std::fclose(f);
    if (got != static_cast<size_t>(size)) {
        std::free(data);
        Die("fread failed");
    }
    // The NUL is not part of the reported length; binary data may hold zeros of its own, so such
    // callers need `length_out`.
    data[size] = 0;
    if (length_out) *length_out = static_cast<size_t>(size);
    return data;
}

// ---- Byte arrays -----------------------------------------------------------------------------------

void ByteArray_Resize(ByteArray* array, size_t length) {
    // Shrinking keeps the memory, and bytes gained by growing are not initialised: the caller
    // fills them.
    array->size = length;
    if (length <= array->capacity) return;
    // Growing by half keeps repeated small appends from reallocating each time: capacities run 0,
    // 8, 20, 38.
    size_t grown = array->capacity + array->capacity / 2 + 8;
    size_t capacity = length > grown ? length : grown;
    void* data = std::realloc(array->data, capacity);
    if (!data) Die("memory allocation failed");
    array->data = static_cast<uint8_t*>(data);
    array->capacity = capacity;
}

void ByteArray_AppendData(ByteArray* array, const uint8_t* data, size_t count) {
    if (!count) return;
    size_t old_size = array->size;
    // A wrapped sum would look like a small size, the array would not grow, and the copy would
    // land outside it.
    if (count > SIZE_MAX - old_size) Die("memory allocation failed");
    // Appending a piece of the array itself: the realloc below may move it.
    uintptr_t from = reinterpret_cast<uintptr_t>(data);
    uintptr_t base = reinterpret_cast<uintptr_t>(array->data);
    // Compared as integers, since ordering pointers to unrelated objects is not defined.
    bool inside = array->data && from >= base && from < base + array->capacity;
    // The offset stays valid when the block moves, while the pointer would not.
    size_t inside_at = inside ? static_cast<size_t>(from - base) : 0;
    ByteArray_Resize(array, old_size + count);
    if (inside) data = array->data + inside_at;
    std::memmove(array->data + old_size, data, count);
}

// Zeroing the fields leaves an array that can be filled again or destroyed a second time.
void ByteArray_Destroy(ByteArray* array) {
    std::free(array->data);
    array->data = nullptr;
    array->size = 0;
    array->capacity = 0;
}

// ---- Packed memory blocks -----------------------------------------------------------------------------

MemBlk FindIndexInMemblk(MemBlk block, size_t index) {
    const MemBlk none = {nullptr, 0};
    if (!block.ptr || block.size < 2) return none;
    const uint8_t* b = block.ptr;
    uint16_t trailer = read_u16(b + block.size - 2);
    size_t width = (trailer & 0x8000) ? 2 : 4;
    size_t count;
    size_t data_end;
    if (trailer & 0x4000) {
        if (block.size < 4) return none;
        count = read_u16(b + block.size - 4);
        // With a remap table the trailer's low 12 bits hold the highest index, not a count, hence
        // the +1 below.
        size_t highest = trailer & 0x0FFF;
        if (index > highest) return none;
        // Remapped values run up to `count`, so one byte is enough below 256.
        size_t entry_width = count < 256 ? 1 : 2;
        size_t remap_bytes = (highest + 1) * entry_width;
        if (remap_bytes > block.size - 4) return none;
        data_end = block.size - 4 - remap_bytes;
        const uint8_t* remap = b + data_end;
        index = entry_width == 1 ? remap[index] : read_u16(remap + 2 * index);
    } else {
        count = trailer & 0x0FFF;
        data_end = block.size - 2;
    }
    // `count` itself is a valid index: the table stores the ends of all entries but the last,
    // which runs to the end of the area.
    if (index > count) return none;
    size_t table_bytes = count * width;
    if (table_bytes > data_end) return none;
    auto end_offset = [&](size_t i) -> size_t {
        return width == 2 ? read_u16(b + 2 * i) : read_u32(b + 4 * i);
    };
    size_t area = data_end - table_bytes;  // bytes after the offset table
    // Example: 02 00 AA BB CC 01 80 has trailer 0x8001, so one 16-bit end offset and an area of 3
    // bytes. Entry 0 is bytes 0 to 2 (AA BB), entry 1 is bytes 2 to 3 (CC).
    size_t start = index == 0 ? 0 : end_offset(index - 1);
    size_t end = index == count ? area : end_offset(index);
    // The offsets come from the block itself, so both ends are checked. An empty entry passes and
    // has a non-null pointer, unlike `none`.
    if (start > end || end > area) return none;
    MemBlk entry = {b + table_bytes + start, end - start};
    return entry;
}

const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address) {
    if (!block.ptr || block.size < 2) return nullptr;
    const uint8_t* b = block.ptr;
    size_t n = read_u16(b);
    // Two count bytes and six per entry must be present before the tables are read.
    if (n == 0 || block.size < 6 * n + 2) return nullptr;
    const uint8_t* starts = b + 2;
    const uint8_t* offsets = b + 2 + 3 * n;
    // Sets up the first half of the search's invariant; without it entry 0 could be picked for a
    // lower address.
    if (address < read_u24(starts)) return nullptr;
    // Invariant: start[lo] <= address; start[hi] > address or hi == n.
    size_t lo = 0, hi = n;
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        if (read_u24(starts + 3 * mid) <= address)
            lo = mid;
        else
            hi = mid;
    }
    // Offsets count from the start of the block. With starts 0x8000 and 0x9000, address 0x9005
    // picks the second entry; if its offset is 20, the answer is byte 25.
    size_t at = static_cast<size_t>(read_u24(offsets + 3 * lo)) + (address - read_u24(starts + 3 * lo));
    return at < block.size ? b + at : nullptr;
}

// ---- BPS patches --------------------------------------------------------------------------------

namespace {

// `failed` stays set once raised, so several numbers may be read in a row and tested once.
struct BpsReader {
    const uint8_t* p;
    size_t pos;
    size_t end;  // where the twelve-byte footer starts
    bool failed;
};

// BPS numbers: seven bits per byte, low group first, a set top bit ends the number, and each
// continuation adds the next power of 128. Nine bytes already reach past 2^63, so a tenth
// byte can only come from a corrupt patch and is refused before the sum can wrap.
uint64_t bps_number(BpsReader* r) {
    uint64_t value = 0;
    uint64_t shift = 1;
    for (int i = 0; i < 9; i++) {
        if (r->pos >= r->end) break;
        uint8_t x = r->p[r->pos++];
        // The bytes 00 81 give 0, then 128 for the continuation, then 1 * 128: 256. Adding the
        // power of 128 gives each value one spelling, as 00 80 is 128 and not a second 0.
        value += (x & 0x7F) * shift;
        if (x & 0x80) return value;
        shift <<= 7;
        value += shift;
    }
    r->failed = true;
    return 0;
}

}  // namespace

size_t PatchRoom(uint64_t needed, uint64_t limit) {
    const uint64_t cap = needed > limit ? needed : limit;
    uint64_t room = 32768;
    while (room < needed) {
        // Stops before a doubling could pass the cap or wrap: for 100000 needed and a limit of
        // 110000 the room goes 32768, 65536, then 110000.
        if (room > cap / 2) return static_cast<size_t>(cap);
        room *= 2;
    }
    return static_cast<size_t>(room < cap ? room : cap);
}

uint8_t* ApplyBps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                  size_t* target_size_out) {
    uint8_t* target = nullptr;
    size_t size = 0;
    ApplyBpsWithin(source, source_size, patch, patch_size, BPS_MAX_TARGET_SIZE, &target, &size);
    if (target_size_out) *target_size_out = size;
    return target;
}

int ApplyBpsWithin(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                   uint64_t limit, uint8_t** target_out, size_t* target_size_out) {
    // Cleared before any check, so each early return leaves null and 0 behind.
    if (target_out) *target_out = nullptr;
    if (target_size_out) *target_size_out = 0;
    if (!target_out || !target_size_out || (!source && source_size)) return PATCH_MALFORMED;
    // Magic, at least one byte for the first number, and the footer.
    if (!patch || patch_size < 4 + 1 + 12 || std::memcmp(patch, "BPS1", 4) != 0) return PATCH_MALFORMED;
    const uint8_t* footer = patch + patch_size - 12;
    const uint32_t want_source_crc = read_u32(footer);
    const uint32_t want_target_crc = read_u32(footer + 4);
    // The patch's own CRC-32 covers everything but its last four bytes, including the two other
    // checksums.
    if (crc32_compute(patch, patch_size - 4) != read_u32(footer + 8)) return PATCH_MALFORMED;

    // Reading starts after the magic and ends at the footer, so no number can run into the
    // checksums.
    BpsReader r = {patch, 4, patch_size - 12, false};
    const uint64_t header_source_size = bps_number(&r);
    const uint64_t target_size = bps_number(&r);
    const uint64_t metadata_size = bps_number(&r);
    if (r.failed || metadata_size > r.end - r.pos) return PATCH_MALFORMED;
    r.pos += static_cast<size_t>(metadata_size);
    if (header_source_size != source_size || crc32_compute(source, source_size) != want_source_crc)
        return PATCH_WRONG_SOURCE;
    // Must come before the narrowing to size_t and the allocation below.
    if (target_size > limit) return PATCH_TOO_LARGE;

    const size_t target_bytes = static_cast<size_t>(target_size);
    // An empty target still gets a byte, so null means a failed allocation.
    uint8_t* target =
        static_cast<uint8_t*>(std::calloc(PatchRoom(target_bytes ? target_bytes : 1, limit), 1));
    if (!target) return PATCH_NO_MEMORY;
    // Every sum below is compared by subtraction from a bound it cannot exceed, so numbers near
    // 2^63 fail the bound instead of wrapping into it.
    size_t out = 0;
    // Both copy cursors live across actions: each move is relative to where that cursor's last
    // copy ended.
    size_t source_cursor = 0;
    size_t target_cursor = 0;
    bool ok = true;
    // A `break` inside the switch leaves just the switch; `ok` is what ends the loop.
    while (ok && r.pos < r.end) {
        const uint64_t action = bps_number(&r);
        // The low two bits pick the action, the rest is the length minus one: 13 is action 1 with
        // 4 bytes.
        const uint64_t length = (action >> 2) + 1;
        if (r.failed || length > target_bytes - out) {
            ok = false;
            break;
        }
        const size_t n = static_cast<size_t>(length);
        switch (action & 3) {
            case 0:  // source read: the source byte at the same output position
                // The target may be longer than the source, so `out` can already lie past the
                // source's end; testing that first keeps the subtraction from wrapping.
                if (out > source_size || n > source_size - out) {
                    ok = false;
                    break;
                }
                std::memcpy(target + out, source + out, n);
                out += n;
                break;
            case 1:  // target read: literal bytes from the patch
                if (n > r.end - r.pos) {
                    ok = false;
                    break;
                }
                std::memcpy(target + out, patch + r.pos, n);
                r.pos += n;
                out += n;
                break;
            case 2:
            case 3: {  // source copy / target copy: a signed move of that cursor, then copy
                const uint64_t delta = bps_number(&r);
                if (r.failed) {
                    ok = false;
                    break;
                }
                const bool from_target = (action & 3) == 3;
                size_t* cursor = from_target ? &target_cursor : &source_cursor;
                // The lowest bit is the sign: 6 moves forward by 3, 7 moves back by 3.
                const uint64_t magnitude = delta >> 1;
                if (delta & 1) {
                    if (magnitude > *cursor) {
                        ok = false;
                        break;
                    }
                    *cursor -= static_cast<size_t>(magnitude);
                } else {
                    const size_t bound = from_target ? out : source_size;
                    if (*cursor > bound || magnitude > bound - *cursor) {
                        ok = false;
                        break;
                    }
                    *cursor += static_cast<size_t>(magnitude);
                }
                if (from_target) {
                    // Byte by byte: the reader trails the writer, so an overlapping copy
                    // repeats what it has just written. It may never reach unwritten bytes.
                    if (*cursor >= out) {
                        ok = false;
                        break;
                    }
                    // With the cursor one byte behind `out`, a length of 5 repeats the last byte
                    // five times; memcpy could not do this, as its ranges must not overlap.
                    for (size_t i = 0; i < n; i++) target[out++] = target[(*cursor)++];
                } else {
                    if (n > source_size - *cursor) {
                        ok = false;
                        break;
                    }
                    std::memcpy(target + out, source + *cursor, n);
                    *cursor += n;
                    out += n;
                }
                break;
            }
        }
    }
    // The actions must fill the target exactly; a patch that runs out early is malformed even
    // though each action was valid.
    if (!ok || out != target_bytes) {
        std::free(target);
        return PATCH_MALFORMED;
    }
    if (crc32_compute(target, out) != want_target_crc) {
        std::free(target);
        return PATCH_BAD_RESULT;
    }
    *target_out = target;
    *target_size_out = target_bytes;
    return PATCH_OK;
}
