// Filtering the mod pages' lists by the search text, and reading the provider's fixed text
// fields. A row matches when the whole search text, ASCII letters folded to lower case, occurs in
// one line made of the row's fields joined by single spaces; other bytes match only themselves.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "mods/launcher_mod_provider.h"

// A provider's fixed text field as text: up to its first NUL, and never its last byte, which
// stays the terminator even when a provider filled the array to the end.
template <size_t N>
std::string_view mod_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N - 1));
}

// Terminates a fixed text field in place (the last byte becomes NUL).
template <size_t N>
void mod_terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

// ---- mod_search.cpp --------------------------------------------------------------------------
// A package row (or an option row dressed as one): name, id, author, description. An empty or
// null query matches every row.
bool mod_text_matches(const char* query, const VantrelLauncherCModPackage& package);
// A feature row: name, id, group, author, description, package name, package id, status, and the
// maturity badge's word ("EXPERIMENTAL" for 1, "DEVELOPER" for 2).
bool mod_feature_text_matches(const char* query, const VantrelLauncherCModFeature& feature);
