/*
 * Loads and saves a twelve-digit password, either as a checked binary record inside a larger file
 * or as one line of text. The record path takes precedence when both are set. A commit always ends
 * in a reload, so the shown text reflects what the file holds, and a refused or failed commit
 * brings back the stored password. A reload clears the text first, so an unreadable or invalid
 * source shows as empty.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"

// All eight bytes, including the final zero, are written and compared.
const char kLmZubPassMagic[8] = {'Z', 'U', 'B', 'P', 'A', 'S', 'S', '\0'};

namespace {

constexpr int kDigits = 12;
constexpr uint8_t kVersion = 1;
constexpr int64_t kDefaultRecordFileBytes = 2048;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

bool valid_digit(int d) {
    return d >= 1 && d <= 8;
}

// The twelve digits of an edit, or false when it holds anything but digits 1..8 and the
// separators a person types between groups.
bool parse_digits(const char* text, uint8_t digits[kDigits]) {
    // "1234-5678 1234" is accepted. A 9, a letter, or a thirteenth digit rejects the whole text,
    // and so does having fewer than twelve.
    if (!text || !*text) return false;
    int count = 0;
    for (const char* p = text; *p; p++) {
        if (*p >= '1' && *p <= '8') {
            if (count == kDigits) return false;
            digits[count++] = static_cast<uint8_t>(*p - '0');
        } else if (!std::strchr(" \t\n\r-", *p)) {
            return false;
        }
    }
    return count == kDigits;
}

void show_digits(LauncherModel* m, const uint8_t* d) {
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2],
                  d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

// The record holds the magic in bytes 0 to 7, the version in byte 8, the digits as values 1 to 8
// in bytes 9 to 20 and the check byte in 21. The text is set only after all of them pass.
void reload_from_record(LauncherModel* m) {
    FileHandle file(platform_open_regular(m->password_record_path, nullptr), &std::fclose);
    if (!file) return;
    // A negative offset reads from the start, matching the clamp in commit_record.
    if (m->password_record_offset > 0 && std::fseek(file.get(), m->password_record_offset, SEEK_SET) != 0)
        return;
    uint8_t record[LM_PASSWORD_RECORD_BYTES];
    if (std::fread(record, 1, sizeof record, file.get()) != sizeof record) return;
    if (std::memcmp(record, kLmZubPassMagic, sizeof kLmZubPassMagic) != 0 || record[8] != kVersion) return;
    const uint8_t* digits = record + 9;
    for (int i = 0; i < kDigits; i++) {
        if (!valid_digit(digits[i])) return;
    }
    if (record[21] != lm_password_check(digits)) return;
    show_digits(m, digits);
}

void reload_from_text(LauncherModel* m) {
    FileHandle file(platform_open_regular(m->password_text_path, nullptr), &std::fclose);
    if (!file) return;
    // Sized like the destination, so the copy below always fits; a longer line is cut.
    char line[sizeof m->password_text];
    if (!std::fgets(line, sizeof line, file.get())) return;
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
    std::memcpy(m->password_text, line, n + 1);
}

void commit_record(LauncherModel* m, const char* text) {
    uint8_t digits[kDigits];
    if (!parse_digits(text, digits)) return;
    const int64_t offset = m->password_record_offset < 0 ? 0 : m->password_record_offset;
    const int64_t size = m->password_record_size <= 0 ? kDefaultRecordFileBytes : m->password_record_size;
    // The record ends at offset + 21. When that lies inside the configured size, the file gets
    // that size, so offset 0 with the default gives 2048 bytes; otherwise it reaches just to the
    // end of the record.
    const int64_t needed = offset + 21 < size ? size : offset + LM_PASSWORD_RECORD_BYTES;
    if (needed > static_cast<int64_t>(LM_MAX_FILE_BYTES)) return;

    // The file is rewritten whole through a temporary, so every byte around the record stays
    // as it was even when the write fails.
    std::vector<uint8_t> bytes;
    if (platform_file_exists(m->password_record_path)) {
        uint8_t* data = nullptr;
        size_t length = 0;
        // An existing file that can't be read stops the commit, since writing from an empty buffer
        // would lose its other contents.
        if (!lm_read_whole_file(m->password_record_path, &data, &length)) return;
        bytes.assign(data, data + length);
        std::free(data);
    }
    // The file only grows, with zeros; a longer one keeps its length.
    if (bytes.size() < static_cast<size_t>(needed)) bytes.resize(static_cast<size_t>(needed), 0);
    uint8_t* record = bytes.data() + offset;
    std::memcpy(record, kLmZubPassMagic, sizeof kLmZubPassMagic);
    record[8] = kVersion;
    std::memcpy(record + 9, digits, kDigits);
    record[21] = lm_password_check(digits);
    platform_write_file_atomic(m->password_record_path, bytes.data(), bytes.size());
}

}  // namespace

// Each step keeps the low 8 bits. Digits starting 1, 2 give 155, then 155 * 33 = 5115, which is
// 251 in a byte, and 251 ^ 2 = 249. The result depends on digit order, and a changed formula would
// make stored records fail to load.
uint8_t lm_password_check(const uint8_t digits[12]) {
    uint8_t h = static_cast<uint8_t>(digits[0] ^ 0x9A);
    for (int i = 1; i < kDigits; i++) h = static_cast<uint8_t>((h * 33) ^ digits[i]);
    return h;
}

void launcher_model_password_reload(LauncherModel* model) {
    if (!model) return;
    model->password_text[0] = '\0';
    if (model->password_record_path && model->password_record_path[0]) {
        reload_from_record(model);
    } else if (model->password_text_path && model->password_text_path[0]) {
        reload_from_text(model);
    }
}

void launcher_model_password_commit(LauncherModel* model, const char* text) {
    if (!model) return;
    if (model->password_record_path && model->password_record_path[0]) {
        commit_record(model, text);
    } else if (model->password_text_path && model->password_text_path[0]) {
        // Text mode stores the line as typed, without the digit check; null is written as an empty
        // line.
        const std::string line = std::string(text ? text : "") + "\n";
        platform_write_file_atomic(model->password_text_path, line.data(), line.size());
    }
    launcher_model_password_reload(model);
}
