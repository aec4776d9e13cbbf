// The local chat word filter: masks listed words in a UTF-8 text with one '*' per character.
// Letters are folded first (case, accents, fullwidth forms, digit and symbol look-alikes), so
// "F\xC3\x9C\xEF\xBC\xA3K" and "f0o" meet the same listed word; words of four or more letters
// still match with fillers (dots, blanks, dashes...) between their letters, and doubled letters
// are absorbed. A word marked with a leading '~' in the list also matches inside longer words.
// The word table is built once per process from the built-in list (netplay/chat_filter_words.txt)
// and process statics hold the scratch arrays: one thread at a time.
#pragma once

#include <cstddef>

// ---- vnet_chat_filter.cpp ---------------------------------------------------------------------
// 1 when the filter is not switched off (VNET_CHAT_FILTER starting with 0, n, N, f or F) and
// holds at least one word. Loads the list on first use, as every function here does.
int vnet_chat_filter_enabled(void);
// Words loaded, also while switched off.
int vnet_chat_filter_word_count(void);
// Masks the listed words of the NUL-terminated text in `text` (at most `capacity` bytes) in
// place; the number of words masked. An invalid UTF-8 sequence is read as U+FFFD and, when
// anything was masked, written back as U+FFFD; the text is rewritten only when something was
// masked, and never past `capacity` (a character that would not fit is dropped).
int vnet_chat_filter_apply(char* text, size_t capacity);
// Copies at most capacity - 1 bytes of `source` (null: empty) into `out`, terminates it, then
// masks it; the number of words masked.
int vnet_chat_filter_copy(const char* source, char* out, size_t capacity);
// Rebuilds the word table from `list` (one word per line; null: the built-in list) and reads
// VNET_CHAT_FILTER again; for tests, which filter against a list of their own.
void vnet_chat_filter_load_list(const char* list);
