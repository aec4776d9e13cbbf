// The player's moderation list: other players to ignore (their chat is hidden) or block
// (hidden everywhere, and the matchmaker is asked not to pair them), keyed by the opaque
// account id the lobby service gives each player. Display names are kept only as labels for a
// reader of the file and are never matched on. One list per process, held in memory and in
// "<folder>/moderation.ini", which is read at launcher start and rewritten after each change.
// Launcher interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VANTREL_MODERATION_MAX = 512;
constexpr int VANTREL_MODERATION_IGNORED = 1;
constexpr int VANTREL_MODERATION_BLOCKED = 2;

struct VantrelModerationEntry {
    char account_id[40];  // exact, case-sensitive key
    char label[64];       // the player's name when the entry was last set
    int32_t level;        // 1 ignored, 2 blocked
};

// ---- vantrel_moderation.cpp ---------------------------------------------------------------------
// Empties the list and reads "<folder>/moderation.ini" ("." when null or empty): 1 when the
// file was read, 0 when it cannot be opened (the list stays empty). A folder whose file path
// would exceed 1,023 bytes leaves the list empty and unsaveable.
int vantrel_moderation_load(const char* folder);
// Rewrites the file atomically: 0, or -1 when the list was never loaded or the file could not
// be written (the previous file stays, the change lives in memory only).
int vantrel_moderation_save(void);
// The level of the first entry with this id; 0 for none and for a null or empty id.
int vantrel_moderation_level(const char* account_id);
// Blocked players count as ignored.
int vantrel_moderation_is_ignored(const char* account_id);
int vantrel_moderation_is_blocked(const char* account_id);
// Level 0 removes the entry (the last entry takes its place); another level updates it (the
// label only when the given one is non-empty) or appends a new entry while fewer than 512 are
// held. Saves after every change. An id the list cannot hold (vantrel_moderation_id_usable) does
// nothing; a label keeps no control character (line breaks and tabs become blanks).
void vantrel_moderation_set(const char* account_id, const char* label, int level);
// Whether an account id can be held: 1 to 39 bytes, no control character, no '=' (it ends the
// key) and no ';' (it joins the matchmaker's list), neither '#' nor '[' as the first byte (a
// comment or a section there), no blank at either end. Such an id is written and read back as
// itself and nothing else; the reader skips any other key.
int vantrel_moderation_id_usable(const char* account_id);
int vantrel_moderation_count(void);
// Copies entry `index`'s id, label and level to whichever outputs are given: 1, or 0 when the
// index is out of range.
int vantrel_moderation_get(int index, char* id, size_t id_capacity, char* label, size_t label_capacity,
                           int* level);
// The blocked ids in list order joined by ';'. Always answers the whole joined length; with a
// buffer, writes the ids that fit whole with their separators and the terminator, up to the
// first one that does not.
int vantrel_moderation_blocked_list(char* buffer, size_t capacity);
// Removes leading blanks and tabs and trailing tabs, line ends and blanks, in place.
void vantrel_moderation_trim(char* text);
