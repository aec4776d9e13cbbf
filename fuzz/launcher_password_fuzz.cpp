// The game password lies in a file the game or the player wrote: a 22-byte record at an offset
// inside a save file, or one line of a text file. The launcher shows a record's digits only
// when magic, version, digits and check byte are all right, a text file's first line only (127
// bytes at most), and writing back what it shows changes nothing else in the file and reads
// back as itself.
//
// Input: u8 kind (even: the record file, odd: the text file), u16 record offset, then the
// file's bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"

namespace {

std::string read(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!platform_read_regular_file(path.c_str(), 1u << 20, &bytes)) return "(none)";
    return std::string(bytes.begin(), bytes.end());
}

// The display form of a record that passes every check, else empty.
std::string expected_record_text(const std::string& file, size_t offset) {
    if (file.size() < offset + LM_PASSWORD_RECORD_BYTES) return "";
    const uint8_t* r = reinterpret_cast<const uint8_t*>(file.data()) + offset;
    if (std::memcmp(r, "ZUBPASS\0", 8) != 0 || r[8] != 1) return "";
    for (int i = 0; i < 12; i++)
        if (r[9 + i] < 1 || r[9 + i] > 8) return "";
    if (r[21] != lm_password_check(r + 9)) return "";
    std::string text;
    for (int i = 0; i < 12; i++) {
        if (i && i % 4 == 0) text += '-';
        text += static_cast<char>('0' + r[9 + i]);
    }
    return text;
}

// The first line as a C string of at most 127 bytes, without its line end.
std::string expected_line(const std::string& file) {
    std::string line = file.substr(0, 127);
    const size_t feed = line.find('\n');
    if (feed != std::string::npos) line.resize(feed + 1);
    line.resize(std::strlen(line.c_str()));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const bool record = (in.u8() & 1) == 0;
    const uint16_t offset = in.u16() % 4096;
    const std::vector<uint8_t> rest = in.rest();
    const std::string file(rest.begin(), rest.end());

    fuzz_temp_clear();
    const std::string path = fuzz_temp_path(record ? "game.sav" : "password.txt");
    FUZZ_CHECK(fuzz_write_file(path, file.data(), file.size()));
    auto model = std::make_unique<LauncherModel>();
    if (record) {
        model->password_record_path = path.c_str();
        model->password_record_offset = offset;
    } else {
        model->password_text_path = path.c_str();
    }

    FuzzGuard guard(1 << 20);
    launcher_model_password_reload(model.get());
    FUZZ_CHECK(fuzz_terminated(model->password_text));
    const std::string shown = model->password_text;
    FUZZ_CHECK(shown == (record ? expected_record_text(file, offset) : expected_line(file)));
    if (shown.empty()) return 0;

    launcher_model_password_commit(model.get(), shown.c_str());
    FUZZ_CHECK(std::string(model->password_text) == shown);
    const std::string after = read(path);
    if (record) {
        // Writing the same digits back leaves the file as it was, but grown to the record size.
        FUZZ_CHECK(after.size() >= file.size());
        FUZZ_CHECK(after.compare(0, file.size(), file) == 0);
        FUZZ_CHECK(after.find_first_not_of('\0', file.size()) == std::string::npos);
    } else {
        FUZZ_CHECK(after == shown + "\n");
    }
    return 0;
}
