// The moderation list: the players this user ignores or blocks, kept in "moderation.ini" beside
// the executable.
#pragma once

extern "C" {
// ---- vantrel_moderation.cpp --------------------------------------------------------------------
// Loads "<folder>/moderation.ini" into the list; 0 when the file cannot be opened (the list stays
// empty).
int vantrel_moderation_load(const char* folder);
}
