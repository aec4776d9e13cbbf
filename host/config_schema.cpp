/*
 * Turns words of the settings file into values and back, and finds a key's row, by plain linear
 * scans in which the first match wins.
 */
#include "host/config_schema.h"

#include "shell/util.h"

bool config_schema_value_of(const ConfigValueName* names, size_t count, const char* name, int32_t* out) {
    if (!names || !name) return false;
    for (size_t i = 0; i < count; i++) {
        if (StringEqualsNoCase(names[i].name, name)) {
            // On a miss `out` stays untouched, so a caller can preload a default.
            if (out) *out = names[i].value;
            return true;
        }
    }
    return false;
}

const char* config_schema_name_of(const ConfigValueName* names, size_t count, int32_t value) {
    if (!names) return nullptr;
    // Order decides: display aspect 0 gives "4:3", never "CRT".
    for (size_t i = 0; i < count; i++)
        if (names[i].value == value) return names[i].name;
    return nullptr;
}

const ConfigSchemaKey* config_schema_find(const char* section, const char* key) {
    if (!section || !key) return nullptr;
    for (const ConfigSchemaKey& row : kConfigSchema)
        if (StringEqualsNoCase(row.section, section) && StringEqualsNoCase(row.key, key)) return &row;
    return nullptr;
}
