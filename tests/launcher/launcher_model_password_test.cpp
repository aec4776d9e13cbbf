// Guards the game password record against a wrong check byte or display form, accepting a
// damaged record or a malformed edit, growing the record file to the wrong size, and a commit
// that loses the bytes around the record or leaves a half-written file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "file_limit.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds the 22 bytes expected in the file: 8 of magic, the version at byte 8, the digits at 9 to
// 20 and the check byte at 21. Digits are stored as values, '1' as 1. Other values of version and
// check_delta make damaged records. digits must hold at least 12 characters.
std::string record_of(const char* digits, uint8_t version = 1, int check_delta = 0) {
    // The explicit length keeps the NUL that belongs to the magic; without it the string would end
    // one byte early.
    std::string r("ZUBPASS\0", 8);
    r += static_cast<char>(version);
    uint8_t d[12];
    for (int i = 0; i < 12; i++) d[i] = static_cast<uint8_t>(digits[i] - '0');
    r.append(reinterpret_cast<const char*>(d), 12);
    r += static_cast<char>(lm_password_check(d) + check_delta);
    return r;
}

class Password : public ::testing::Test {
   public:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("password");
        m_record = m_dir + "/game.sav";
        m_text = m_dir + "/password.txt";
        m_model = std::make_unique<LauncherModel>();
    }

    void put(const std::string& path, const std::string& content) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // A missing file yields a text instead of an error, so a comparison fails with a readable
    // message.
    std::string get(const std::string& path) {
        return fs::exists(path) ? pellory_test_read_file(path) : "(absent)";
    }

    std::string m_dir, m_record, m_text;
    std::unique_ptr<LauncherModel> m_model;
};

// Known answers worked out by hand from the rule h = d0 ^ 0x9A, then h = h * 33 ^ d (8 bits).
TEST(PasswordCheck, KnownAnswers) {
    // The first steps for the ones: 1 ^ 0x9A = 0x9B, then 0x9B * 33 = 0x13FB, cut to 0xFB, and ^ 1
    // gives 0xFA. Equal digits cannot reveal a wrong order; the mixed ones can.
    const uint8_t ones[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t mixed[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    EXPECT_EQ(lm_password_check(ones), 0x1A);
    EXPECT_EQ(lm_password_check(mixed), 0x56);
}

TEST_F(Password, CommitCreatesTheRecordFile) {
    m_model->password_record_path = m_record.c_str();
    m_model->password_record_offset = 100;
    launcher_model_password_commit(m_model.get(), "1111-1111-1111");
    const std::string file = get(m_record);
    ASSERT_EQ(file.size(), 2048u);
    EXPECT_EQ(file.substr(100, 22), record_of("111111111111"));
    // The check byte sits at 100 + 21. The fixed value matters because record_of calls
    // lm_password_check itself, so an error there would pass the comparison above.
    EXPECT_EQ(static_cast<uint8_t>(file[121]), 0x1A);
    EXPECT_EQ(file.substr(0, 100), std::string(100, '\0'));
    EXPECT_EQ(file.substr(122), std::string(2048 - 122, '\0'));
    EXPECT_STREQ(m_model->password_text, "1111-1111-1111");
}

TEST_F(Password, RecordFileSizes) {
    struct Case {
        int offset;
        int size;
        size_t expected;
    };
    // A size of 0 or less means 2048, and the file grows when the record would end past it: 2026 +
    // 22 = 2048 still fits, 2027 + 22 gives 2049, and 43 + 22 = 65 exceeds the declared 64. A
    // negative offset counts as 0.
    const Case cases[] = {
        {0, 0, 2048},   {2026, 0, 2048}, {2027, 0, 2049}, {4000, 0, 4022},
        {-50, 0, 2048}, {10, 64, 64},    {43, 64, 65},    {0, -1, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " size " + std::to_string(c.size));
        fs::remove(m_record);
        m_model->password_record_path = m_record.c_str();
        m_model->password_record_offset = c.offset;
        m_model->password_record_size = c.size;
        launcher_model_password_commit(m_model.get(), "12345678 1234");
        const std::string file = get(m_record);
        ASSERT_EQ(file.size(), c.expected);
        const size_t at = c.offset < 0 ? 0 : static_cast<size_t>(c.offset);
        EXPECT_EQ(file.substr(at, 22), record_of("123456781234"));
        EXPECT_STREQ(m_model->password_text, "1234-5678-1234");
    }
}

TEST_F(Password, EditsThatAreAcceptedOrIgnored) {
    struct Case {
        const char* text;
        const char* shown;  // empty: ignored
    };
    // Blanks, tabs, line ends and hyphens are dropped. What remains must be exactly 12 digits from
    // 1 to 8; a 0, a 9, a letter or an underscore makes the whole edit ignored.
    const Case cases[] = {
        {"1234-5678-1234", "1234-5678-1234"},
        {"1234 - 5678 - 8765", "1234-5678-8765"},
        {" 123456781234\r\n", "1234-5678-1234"},
        {"1234\t5678\n1111", "1234-5678-1111"},
        {"1234-5678-123", ""},
        {"1234-5678-12345", ""},
        {"1234-5678-1230", ""},
        {"1234-5678-1239", ""},
        {"1234-5678-123a", ""},
        {"1234_5678_1234", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Removed each round so that the file's existence tells whether this edit was written. An
        // ignored edit also expects an empty text after earlier accepted ones: the display follows
        // the file.
        fs::remove(m_record);
        m_model->password_record_path = m_record.c_str();
        launcher_model_password_commit(m_model.get(), c.text);
        EXPECT_STREQ(m_model->password_text, c.shown);
        EXPECT_EQ(fs::exists(m_record), c.shown[0] != '\0');
    }
}

TEST_F(Password, CommitKeepsTheRestOfTheFile) {
    // Longer than the 2048 bytes a new file gets, so a commit that wrote only the default size
    // would lose the tail.
    const std::string original(3000, '\xA5');
    put(m_record, original);
    m_model->password_record_path = m_record.c_str();
    m_model->password_record_offset = 100;
    launcher_model_password_commit(m_model.get(), "8888-7777-6666");
    std::string expected = original;
    expected.replace(100, 22, record_of("888877776666"));
    EXPECT_EQ(get(m_record), expected);

    // A write that fails part-way leaves the file as it was.
    {
        // The limit is below the 3000 bytes to be written, and the braces end it before the
        // checks.
        ScopedFileSizeLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        launcher_model_password_commit(m_model.get(), "1111-2222-3333");
    }
    EXPECT_EQ(get(m_record), expected);
    EXPECT_STREQ(m_model->password_text, "8888-7777-6666");
    // One entry means game.sav alone: the failed write must not leave a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(Password, ReloadRefusesDamagedRecords) {
    std::string bad_digit = record_of("123456781234");
    // Digits begin at byte 9, so this is the fourth one.
    bad_digit[12] = 9;
    std::string bad_magic = record_of("123456781234");
    bad_magic[0] = 'X';
    struct Case {
        const char* name;
        std::string file;
        int offset;
        const char* shown;
    };
    // The last two files end too early: 30 bytes against an offset of 40, and 21 of the 22 record
    // bytes, without the check byte.
    const Case cases[] = {
        {"a good record", std::string(40, '\0') + record_of("123456781234"), 40, "1234-5678-1234"},
        {"a negative offset reads from the start", record_of("876543218765"), -7, "8765-4321-8765"},
        {"version 2", std::string(40, '\0') + record_of("123456781234", 2), 40, ""},
        {"wrong magic", std::string(40, '\0') + bad_magic, 40, ""},
        {"a digit out of range", std::string(40, '\0') + bad_digit, 40, ""},
        {"wrong check byte", std::string(40, '\0') + record_of("123456781234", 1, 1), 40, ""},
        {"a file shorter than the offset", std::string(30, '\0'), 40, ""},
        {"a record cut short", std::string(40, '\0') + record_of("123456781234").substr(0, 21), 40, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(m_record, c.file);
        put(m_text, "9999\n");  // never read while a record file is configured
        // A refused record has to clear the text, or the old password would pass for the file's
        // content.
        std::strcpy(m_model->password_text, "stale");
        m_model->password_record_path = m_record.c_str();
        m_model->password_text_path = m_text.c_str();
        m_model->password_record_offset = c.offset;
        launcher_model_password_reload(m_model.get());
        EXPECT_STREQ(m_model->password_text, c.shown);
    }
    fs::remove(m_record);
    // password.txt still holds 9999, but a missing record file does not make the model fall back
    // to it.
    launcher_model_password_reload(m_model.get());
    EXPECT_STREQ(m_model->password_text, "");
}

TEST_F(Password, TextFile) {
    m_model->password_text_path = m_text.c_str();
    // The digit rule does not apply to the text file: the line is stored as typed, with a newline
    // added.
    launcher_model_password_commit(m_model.get(), "SECRET 99");
    EXPECT_EQ(get(m_text), "SECRET 99\n");
    EXPECT_STREQ(m_model->password_text, "SECRET 99");

    put(m_text, "ABC\r\r\nsecond line\n");
    // Only the first line counts, and both carriage returns before its newline are dropped.
    launcher_model_password_reload(m_model.get());
    EXPECT_STREQ(m_model->password_text, "ABC");
    put(m_text, std::string(200, 'p') + "\n");
    launcher_model_password_reload(m_model.get());
    EXPECT_EQ(std::string(m_model->password_text), std::string(127, 'p'));
    put(m_text, "");
    launcher_model_password_reload(m_model.get());
    EXPECT_STREQ(m_model->password_text, "");

    launcher_model_password_commit(m_model.get(), nullptr);
    // A null edit is written as an empty line.
    EXPECT_EQ(get(m_text), "\n");

    // Without either file nothing is read or written.
    m_model->password_text_path = nullptr;
    std::strcpy(m_model->password_text, "kept?");
    launcher_model_password_commit(m_model.get(), "1111-1111-1111");
    EXPECT_STREQ(m_model->password_text, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

}  // namespace
