// Plain helpers shared by the host's ini-style readers, plus the UTF-8 cut every layer above
// shares, a whole-file reader, a growable byte array, two lookups into packed memory blocks and
// the BPS patch decoder.
//
// The tokenising functions work on a cursor: a pointer to the unread rest of a writable,
// NUL-terminated text. They cut the text in place (writing NULs into it) and advance the
// cursor; a null cursor means the text is used up. No function reads past the text's NUL.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- util.cpp: text ------------------------------------------------------------------------
// Skips spaces and tabs, cuts at the next `ch` and moves the cursor past it (null when there
// is none). The token keeps its trailing blanks. Null when the cursor is null.
char* NextDelim(char** cursor, int ch);
// Equality with A-Z folded to a-z; no other folding.
bool StringEqualsNoCase(const char* a, const char* b);
// Pointer into `s` just past `prefix` when `s` starts with it (ASCII case ignored), else null.
// An empty prefix matches.
const char* StringStartsWithNoCase(const char* s, const char* prefix);
// Pointer past `prefix` when `s` starts with it exactly, else null.
const char* SkipPrefix(const char* s, const char* prefix);
// The next line (cut at '\n') without its '#' comment, trailing spaces, tabs and carriage
// returns, or leading spaces and tabs. Null once the text is used up. A '#' between double
// quotes is part of the text (a quoted path may hold one), not a comment.
char* NextLineStripComments(char** cursor);
// Skips blanks; a token opening with '"' runs to the next '"' (quotes dropped) or to the end,
// any other token to the next space or tab. Cuts after the token and moves the cursor past
// the blanks that follow. Null when the cursor is null.
char* NextPossiblyQuotedString(char** cursor);
// Cuts `line` at its first '=' and trims the key's trailing blanks; returns the value with
// its leading blanks skipped, or null when the line has no '='.
char* SplitKeyValue(char* line);
// A value that opens with '"' without its quotes: the text up to the next '"' (or the end);
// any other value as it is.
char* StripValueQuotes(char* value);
// Whether `form`, as the value of a "Key = value" line, reads back as `text`
// (NextLineStripComments, SplitKeyValue, StripValueQuotes).
bool IniValueReadsAs(const char* form, const char* text);
// Writes into `out` the form of `text` that reads back as `text`: the text itself when it does,
// else the text between double quotes. False, with `out` empty, when neither form does (a text
// that opens with '"' and holds another, a line break) or the form does not fit.
bool IniTextForm(const char* text, char* out, size_t size);
// Accepts exactly 0, 1, true, false, yes, no, on, off (ASCII case ignored). With `out` it
// stores the value there and answers whether the text was a boolean (leaving `out` alone
// when not); without it answers the value itself, false for anything else.
bool ParseBool(const char* text, bool* out = nullptr);

// Bytes of the character at `text`, which holds `length` (at least 1) bytes: 2-4 for a UTF-8
// lead byte followed, within `length`, by every continuation byte it announces; 1 for any other
// byte (ASCII, a stray continuation byte, a lead without its continuation bytes).
size_t utf8_char_length(const char* text, size_t length);
// How many of the `length` bytes at `text` fit in `limit` bytes without ending inside a
// well-formed UTF-8 character (stray bytes may be cut anywhere). Every cut of a text that may
// hold UTF-8 goes through it.
size_t utf8_prefix_fit(const char* text, size_t length, size_t limit);
// Copies as much of `text` (null: empty) as fits `capacity` bytes with its terminator, cut by
// utf8_prefix_fit, and terminates it: the bytes copied. Nothing happens for a null `out` or a
// `capacity` of 0. `out` may overlap `text`.
size_t utf8_copy(char* out, size_t capacity, const char* text);

// ---- util.cpp: heap strings and files ---------------------------------------------------------
// `path` up to and including its last '/' or '\', then `name`; just `name` when `path` has
// no separator. The caller frees the result.
char* ReplaceFilenameWithNewPath(const char* path, const char* name);
// Replaces the owned heap string `*owned` with a heap copy of `text` (null clears it).
void StrSet(char** owned, const char* text);
// Largest file ReadWholeFile loads: 256 MiB, far beyond any ROM, patch or settings file.
inline constexpr uint64_t READ_WHOLE_FILE_CAP = uint64_t{1} << 28;
// The whole file (binary) in a NUL-terminated heap buffer, its length through `length_out`
// when that is not null. Null when it is no regular file that opens (a folder, a FIFO or a
// device is never read) or holds more than READ_WHOLE_FILE_CAP bytes; out of memory or a short
// read end the program through Die. The caller frees the result.
char* ReadWholeFile(const char* path, size_t* length_out);

// ---- util.cpp: byte arrays -------------------------------------------------------------------
struct ByteArray {
    uint8_t* data;    // owned heap memory, null while nothing was ever stored
    size_t size;      // bytes in use
    size_t capacity;  // bytes allocated
};

// Sets the size; a too-small capacity grows to max(length, capacity * 1.5 + 8).
void ByteArray_Resize(ByteArray* array, size_t length);
// Appends `count` bytes, growing as ByteArray_Resize does. `data` may point into the array.
void ByteArray_AppendData(ByteArray* array, const uint8_t* data, size_t count);
// Frees the data and leaves an empty array.
void ByteArray_Destroy(ByteArray* array);

// ---- util.cpp: packed memory blocks ----------------------------------------------------------
// A byte range; lookups answer sub-ranges of it, or {nullptr, 0}.
struct MemBlk {
    const uint8_t* ptr;
    size_t size;
};

// Entry `index` of a block described by its trailer word (last two bytes, little-endian):
// bit 15 set selects 16-bit end offsets, clear 32-bit; bit 14 set adds an index remap table.
// {nullptr, 0} for a malformed block or an index out of range.
MemBlk FindIndexInMemblk(MemBlk block, size_t index);
// Block: u16 count n, n ascending 24-bit start addresses, n 24-bit offsets. Returns the byte
// for `address` in the entry with the greatest start not above it, or null when the address
// precedes every entry or the result falls outside the block.
const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address);

// ---- util.cpp: ROM patches -------------------------------------------------------------------
// Largest target a patch may ask for unless its caller names a limit; anything bigger is refused
// before allocating.
enum { BPS_MAX_TARGET_SIZE = 1 << 30 };

// Why a patch was not applied. The content extensions hand these codes on unchanged.
enum PatchStatus {
    PATCH_OK = 0,
    PATCH_MALFORMED = 1,     // not a valid patch of its format, or bad arguments
    PATCH_WRONG_SOURCE = 2,  // made for another source image (BPS checks size and CRC-32)
    PATCH_BAD_RESULT = 3,    // the result fails the patch's own checksum
    PATCH_TOO_LARGE = 4,     // the result would exceed the caller's limit
    PATCH_NO_MEMORY = 5,
};

// Room for a patched image that needs `needed` bytes: 32 KiB doubled until it holds them, but
// never beyond max(limit, needed). Every patch applier sizes and grows its buffer by this.
size_t PatchRoom(uint64_t needed, uint64_t limit);

// Applies a BPS patch to `source`. Returns the patched data in a new heap buffer (the caller
// frees it) with its size in `*target_size_out`, or null with *target_size_out = 0 when the
// patch is malformed, does not fit this source, or its result fails the target checksum.
uint8_t* ApplyBps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                  size_t* target_size_out);
// The same decoder with the reason for a failure (a PatchStatus) and a limit on the target.
// Checks in this order: magic, length and patch CRC-32, then the header numbers (malformed);
// source size and CRC-32 (wrong source); target size against `limit` (too large, before any
// allocation); each action (malformed); the target CRC-32 (bad result). On PATCH_OK
// *target_out holds a malloc'd buffer of at least one byte; otherwise it is null and the size 0.
int ApplyBpsWithin(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                   uint64_t limit, uint8_t** target_out, size_t* target_size_out);
