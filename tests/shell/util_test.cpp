// Guards the host's text, file, byte-array and memory-block helpers against misparsed ini
// lines, texts cut inside a UTF-8 character, reads past a text's NUL or a block's end, lost bytes
// on growth and wrong lookups.
#include "shell/util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A writable copy in a heap buffer of exactly its length plus the NUL, so that the sanitizer
// reports any read past the terminator.
class Text {
   public:
    explicit Text(const std::string& s) : buf_(new char[s.size() + 1]) {
        std::memcpy(buf_.get(), s.c_str(), s.size() + 1);
    }
    char* get() { return buf_.get(); }

   private:
    std::unique_ptr<char[]> buf_;
};

using Tokens = std::vector<std::string>;

// Tokens until the function answers null (at most `limit` calls).
template <typename Next>
Tokens collect(const std::string& input, Next next, int limit = 16) {
    Text text(input);
    char* cursor = text.get();
    Tokens out;
    for (int i = 0; i < limit; i++) {
        char* token = next(&cursor);
        if (!token) break;
        out.push_back(token);
    }
    return out;
}

// ---- Cursor tokenisers -------------------------------------------------------------------------

TEST(TextCursor, NextDelim) {
    struct Case {
        const char* input;
        int ch;
        Tokens expected;
    };
    const Case cases[] = {
        {" a, b", ',', {"a", "b"}},
        {"a ,\tb", ',', {"a ", "b"}},  // trailing blanks of a token stay
        {"a,,b,", ',', {"a", "", "b", ""}},
        {"", ',', {""}},
        {"x=1", 0, {"x=1"}},  // a NUL delimiter must not cut past the terminator
        {"a|b", '|', {"a", "b"}},
    };
    for (const Case& c : cases) {
        Tokens got = collect(c.input, [&](char** cur) { return NextDelim(cur, c.ch); });
        EXPECT_EQ(got, c.expected) << "input \"" << c.input << "\"";
    }
    char* null_cursor = nullptr;
    EXPECT_EQ(NextDelim(&null_cursor, ','), nullptr);
}

TEST(TextCursor, NextLineStripComments) {
    struct Case {
        const char* input;
        Tokens expected;
    };
    const Case cases[] = {
        {"Volume = 1# set by hand\r", {"Volume = 1"}},
        {"  \tindented\t \r\nsecond\n", {"indented", "second"}},
        {"# only a comment\nx", {"", "x"}},
        {"a\n\n\nb", {"a", "", "", "b"}},
        {"a#b#c\n", {"a"}},
        {"\r\n", {""}},
        {"", {}},
        // Between double quotes a '#' is text (a path may hold one); after them it starts a comment.
        {"Shader = \"crt #2/a.glslp\" # mine", {"Shader = \"crt #2/a.glslp\""}},
        {"key = \"open # to the end", {"key = \"open # to the end"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collect(c.input, NextLineStripComments), c.expected) << "input \"" << c.input << "\"";
    }
}

TEST(TextCursor, NextPossiblyQuotedString) {
    struct Case {
        const char* input;
        Tokens expected;  // four calls; an exhausted text keeps answering ""
    };
    const Case cases[] = {
        {"  \"a b\" c\t d", {"a b", "c", "d", ""}},
        {"\"unterminated x", {"unterminated x", "", "", ""}},
        {"\"\" x", {"", "x", "", ""}},
        {"plain", {"plain", "", "", ""}},
        {"a\"b c  ", {"a\"b", "c", "", ""}},
        {"", {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collect(c.input, NextPossiblyQuotedString, 4), c.expected) << "input \"" << c.input << "\"";
    }
    char* null_cursor = nullptr;
    EXPECT_EQ(NextPossiblyQuotedString(&null_cursor), nullptr);
}

TEST(TextLine, SplitKeyValue) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;  // null: no '=' in the line
    };
    const Case cases[] = {
        {"Volume\t=  40", "Volume", "40"},
        {"Fullscreen=1", "Fullscreen", "1"},
        {"a = b = c", "a", "b = c"},
        {"=v", "", "v"},
        {"key =", "key", ""},
        {" \t=x", "", "x"},
        {"no equals sign", "no equals sign", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        Text text(c.line);
        char* value = SplitKeyValue(text.get());
        EXPECT_STREQ(text.get(), c.key) << "line \"" << c.line << "\"";
        if (c.value) {
            ASSERT_NE(value, nullptr) << "line \"" << c.line << "\"";
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(value, nullptr) << "line \"" << c.line << "\"";
        }
    }
}

// The form a text is written in reads back as the text: bare where it does, else quoted; a '"'
// of the text's own can pair with a written one, so a text holding one is quoted only when that
// reads back whole too.
TEST(TextLine, IniTextForm) {
    const struct {
        const char* text;
        const char* form;  // null: no form reads back as the text
    } cases[] = {
        {"crt.glslp", "crt.glslp"},
        {"", ""},
        {"crt #2/a.glslp", "\"crt #2/a.glslp\""},
        {" lead and trail ", "\" lead and trail \""},
        {"shaders/crt\"#2.glslp", "shaders/crt\"#2.glslp"},
        {"in\"side\"", "in\"side\""},
        {"a;b.glslp", "a;b.glslp"},
        {"\"open", nullptr},
        {"\"x\"#y", nullptr},
        {"a\nb", nullptr},
        {"ends in CR\r", "\"ends in CR\r\""},
    };
    for (const auto& c : cases) {
        char form[64] = "unchanged";
        EXPECT_EQ(IniTextForm(c.text, form, sizeof form), c.form != nullptr) << c.text;
        EXPECT_STREQ(form, c.form ? c.form : "") << c.text;
        if (c.form) {
            EXPECT_TRUE(IniValueReadsAs(form, c.text)) << c.text;
        }
    }
    char small[4];
    EXPECT_FALSE(IniTextForm("crt.glslp", small, sizeof small));
    EXPECT_STREQ(small, "");
}

TEST(TextLine, StripValueQuotes) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"\"crt #2/a.glslp\"", "crt #2/a.glslp"},
        {"\"open to the end", "open to the end"},
        {"\"\"", ""},
        {"plain", "plain"},
        {"in\"side\"", "in\"side\""},
    };
    for (const auto& c : cases) {
        Text text(c.value);
        EXPECT_STREQ(StripValueQuotes(text.get()), c.expected) << c.value;
    }
    EXPECT_EQ(StripValueQuotes(nullptr), nullptr);
}

// Lines, keys and values far longer than any buffer a reader might assume.
TEST(TextLine, OverLongInputIsHandledWhole) {
    const std::string key(200000, 'k');
    const std::string value(300000, 'v');
    Text text("  " + key + " \t= " + value + "  # trailing comment\r\nnext=1");
    char* cursor = text.get();
    char* line = NextLineStripComments(&cursor);
    ASSERT_NE(line, nullptr);
    char* v = SplitKeyValue(line);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(line), key);
    EXPECT_EQ(std::string(v), value);
    line = NextLineStripComments(&cursor);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "next=1");
    EXPECT_EQ(NextLineStripComments(&cursor), nullptr);

    const std::string long_token(500000, 't');
    Tokens quoted = collect("\"" + long_token, NextPossiblyQuotedString, 2);
    ASSERT_EQ(quoted.size(), 2u);
    EXPECT_EQ(quoted[0], long_token);
    Tokens delimited = collect(long_token + "," + long_token, [](char** c) { return NextDelim(c, ','); });
    EXPECT_EQ(delimited, (Tokens{long_token, long_token}));
    EXPECT_FALSE(StringEqualsNoCase(long_token.c_str(), key.c_str()));
    EXPECT_EQ(StringStartsWithNoCase("short", long_token.c_str()), nullptr);
    EXPECT_EQ(SkipPrefix("short", long_token.c_str()), nullptr);
}

// ---- Comparisons and booleans ----------------------------------------------------------------------

TEST(TextCompare, CaseFoldingIsAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"KeyMap", "keymap", true}, {"", "", true},          {"abc", "abcd", false}, {"abcd", "abc", false},
        {"[", "{", false},  // 0x5B and 0x7B differ only in bit 5 but are not letters
        {"@", "`", false},          {"\xC4", "\xE4", false}, {"Z", "z", true},       {"a", "b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringEqualsNoCase(c.a, c.b), c.equal) << "\"" << c.a << "\" vs \"" << c.b << "\"";
    }
}

TEST(TextCompare, PrefixMatching) {
    const char* s = "KeyMap.Up";
    EXPECT_EQ(StringStartsWithNoCase(s, "keymap."), s + 7);
    EXPECT_EQ(StringStartsWithNoCase(s, ""), s);
    EXPECT_EQ(StringStartsWithNoCase(s, s), s + std::strlen(s));
    EXPECT_EQ(StringStartsWithNoCase("Ke", "key"), nullptr);
    EXPECT_EQ(StringStartsWithNoCase(s, "keyq"), nullptr);

    EXPECT_EQ(SkipPrefix(s, "KeyMap"), s + 6);
    EXPECT_EQ(SkipPrefix(s, ""), s);
    EXPECT_EQ(SkipPrefix(s, "keymap"), nullptr);  // case must match
    EXPECT_EQ(SkipPrefix("Key", "KeyMap"), nullptr);
}

TEST(TextCompare, ParseBool) {
    struct Case {
        const char* text;
        int value;  // -1: not a boolean
    };
    const Case cases[] = {
        {"1", 1},     {"0", 0},    {"true", 1}, {"FALSE", 0},  {"Yes", 1}, {"nO", 0},
        {"ON", 1},    {"oFf", 0},  {"2", -1},   {"truee", -1}, {"", -1},   {" 1", -1},
        {"yes ", -1}, {"tru", -1}, {"onn", -1}, {"-1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        bool out = true;
        if (c.value < 0) {
            EXPECT_FALSE(ParseBool(c.text, &out));
            EXPECT_TRUE(out);  // left alone
            out = false;
            EXPECT_FALSE(ParseBool(c.text, &out));
            EXPECT_FALSE(out);
            EXPECT_FALSE(ParseBool(c.text));
        } else {
            out = c.value == 0;  // the opposite, so a missed store shows
            EXPECT_TRUE(ParseBool(c.text, &out));
            EXPECT_EQ(out, c.value == 1);
            EXPECT_EQ(ParseBool(c.text), c.value == 1);
        }
    }
}

// ---- UTF-8 cuts ----------------------------------------------------------------------------------

TEST(TextUtf8, CharLengthTakesAWholeCharacterOrOneByte) {
    struct Case {
        std::string text;
        size_t length;  // of the text the call is given
        size_t bytes;
    };
    const Case cases[] = {
        {"a\xC3\xA9", 2, 1},
        {"\xC3\xA9z", 3, 2},         // "é"
        {"\xE6\x9D\xB1", 3, 3},      // "東"
        {"\xF0\x9F\x98\x80", 4, 4},  // an emoji
        {"\xF0\x9F\x98\x80", 3, 1},  // its last byte lies past the text
        {"\xA9z", 2, 1},             // a stray continuation byte
        {"\xC3z", 2, 1},             // a lead without its continuation byte
        {"\xE6\x9D"
         "a",
         3, 1},              // a three-byte lead with one continuation byte
        {"\xFF\x80", 2, 1},  // no lead byte at all
        {std::string("\0\x80", 2), 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " of " + std::to_string(c.length));
        EXPECT_EQ(utf8_char_length(c.text.data(), c.length), c.bytes);
    }
}

TEST(TextUtf8, PrefixFitNeverEndsInsideACharacter) {
    struct Case {
        const char* text;
        size_t limit;
        size_t fit;
    };
    const Case cases[] = {
        {"abc", 5, 3},
        {"abc", 2, 2},
        {"\xF0\x9F\x98\x80z", 3, 0},     // a 4-byte character does not fit in 3
        {"\xF0\x9F\x98\x80z", 4, 4},     // ... in 4 it does
        {"a\xE2\x80\xA6", 3, 1},         // a 3-byte character cut after its second byte
        {"\x80\x80\x80\x80\x80", 2, 2},  // stray continuation bytes cut anywhere
        {"a\xF0\x9F\x98", 3, 3},         // a truncated character at the end: stray bytes
        {"\xC3\xA9\xC3\xA9", 3, 2},
        {"\xC3\xA9", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)) + " limit " + std::to_string(c.limit));
        EXPECT_EQ(utf8_prefix_fit(c.text, std::strlen(c.text), c.limit), c.fit);
    }
    EXPECT_EQ(utf8_prefix_fit(nullptr, 4, 4), 0u);
}

TEST(TextUtf8, CopyCutsBetweenCharactersAndAlwaysTerminates) {
    struct Case {
        const char* text;
        size_t capacity;
        const char* copied;
    };
    const Case cases[] = {
        {"abc", 8, "abc"},
        {"abc", 3, "ab"},
        {"a\xC3\xA9", 3, "a"},  // "aé": the terminator leaves no room for the whole "é"
        {"a\xC3\xA9", 4, "a\xC3\xA9"},
        {nullptr, 4, ""},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text ? c.text : "(null)")) + " into " +
                     std::to_string(c.capacity));
        char out[8];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(utf8_copy(out, c.capacity, c.text), std::strlen(c.copied));
        EXPECT_STREQ(out, c.copied);
    }
    char untouched[2] = {'x', 'y'};
    EXPECT_EQ(utf8_copy(untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(utf8_copy(nullptr, 4, "abc"), 0u);
    // A text copied over itself, moved to the buffer's start.
    char moved[8] = "..abc";
    EXPECT_EQ(utf8_copy(moved, sizeof moved, moved + 2), 3u);
    EXPECT_STREQ(moved, "abc");
}

// ---- Heap strings and files ------------------------------------------------------------------------

TEST(HeapString, ReplaceFilenameWithNewPath) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"cfg\\main.ini", "cfg\\extra.ini"},
        {"main.ini", "extra.ini"},
        {"a/b\\c/main.ini", "a/b\\c/extra.ini"},
        {"dir/", "dir/extra.ini"},
        {"", "extra.ini"},
        {"/main.ini", "/extra.ini"},
    };
    for (const Case& c : cases) {
        char* result = ReplaceFilenameWithNewPath(c.path, "extra.ini");
        EXPECT_STREQ(result, c.expected) << "path \"" << c.path << "\"";
        std::free(result);
    }
}

TEST(HeapString, StrSetReplacesCopiesAndSelfAssigns) {
    char* owned = nullptr;
    std::string source = "first";
    StrSet(&owned, source.c_str());
    source[0] = 'X';
    EXPECT_STREQ(owned, "first");  // a copy, not the caller's text
    StrSet(&owned, "second value");
    EXPECT_STREQ(owned, "second value");
    StrSet(&owned, owned);  // its own text: copied before the old one is freed
    EXPECT_STREQ(owned, "second value");
    StrSet(&owned, owned + 7);
    EXPECT_STREQ(owned, "value");
    StrSet(&owned, nullptr);
    EXPECT_EQ(owned, nullptr);
}

class ReadWholeFileTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = pellory_test_temp_dir("util"); }

    std::string write(const char* name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        }
        return path;
    }

    std::string dir_;
};

TEST_F(ReadWholeFileTest, ReadsBinaryBytesExactlyAndTerminates) {
    static const char raw[] = "line\r\nwith\0nul\x1a\xff end";
    const std::string bytes(raw, sizeof raw - 1);
    std::string path = write("data.bin", bytes);
    size_t length = 12345;
    char* data = ReadWholeFile(path.c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(std::string(data, length), bytes);
    EXPECT_EQ(data[length], '\0');
    std::free(data);

    data = ReadWholeFile(path.c_str(), nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0);
    std::free(data);
}

TEST_F(ReadWholeFileTest, EmptyMissingAndFolder) {
    size_t length = 99;
    char* data = ReadWholeFile(write("empty.ini", "").c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(data[0], '\0');
    std::free(data);

    EXPECT_EQ(ReadWholeFile((dir_ + "/missing.ini").c_str(), &length), nullptr);
    // A folder opens as a stream here and reports a size near LONG_MAX; it must not be taken
    // for a file (nor end the program through a failed allocation).
    EXPECT_EQ(ReadWholeFile(dir_.c_str(), &length), nullptr);
}

// ---- Byte arrays ---------------------------------------------------------------------------------------

TEST(ByteArrayTest, GrowthFollowsTheCapacityRule) {
    ByteArray a = {nullptr, 0, 0};
    struct Step {
        size_t resize_to;
        size_t capacity;
    };
    const Step steps[] = {
        {0, 0},      // nothing to hold, nothing allocated
        {1, 8},      // 0 + 0 + 8
        {8, 8},      // fits
        {9, 20},     // 8 + 4 + 8
        {100, 100},  // larger than 20 + 10 + 8
        {3, 100},    // shrinking keeps the allocation
        {101, 158},  // 100 + 50 + 8
    };
    for (const Step& s : steps) {
        ByteArray_Resize(&a, s.resize_to);
        EXPECT_EQ(a.size, s.resize_to);
        EXPECT_EQ(a.capacity, s.capacity) << "after resize to " << s.resize_to;
    }
    ByteArray_Destroy(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.capacity, 0u);
}

TEST(ByteArrayTest, AppendKeepsEveryByteAcrossReallocations) {
    ByteArray a = {nullptr, 0, 0};
    std::vector<uint8_t> expected;
    for (int i = 0; i < 500; i++) {
        uint8_t chunk[7];
        for (int k = 0; k < 7; k++) chunk[k] = static_cast<uint8_t>(i * 7 + k);
        size_t count = static_cast<size_t>(i % 8);
        ByteArray_AppendData(&a, chunk, count);
        expected.insert(expected.end(), chunk, chunk + count);
        ASSERT_EQ(a.size, expected.size());
    }
    EXPECT_EQ(std::memcmp(a.data, expected.data(), expected.size()), 0);

    // Appending a piece of the array itself while it has to grow: the source moves with it.
    ByteArray_Resize(&a, a.capacity);
    expected.assign(a.data, a.data + a.size);
    ByteArray_AppendData(&a, a.data + 1, a.size - 1);
    expected.insert(expected.end(), expected.begin() + 1, expected.end());
    ASSERT_EQ(a.size, expected.size());
    EXPECT_EQ(std::memcmp(a.data, expected.data(), expected.size()), 0);
    ByteArray_Destroy(&a);
}

// ---- Memory blocks -------------------------------------------------------------------------------------

void put16(std::vector<uint8_t>* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void put24(std::vector<uint8_t>* b, uint32_t v) {
    put16(b, v);
    b->push_back(static_cast<uint8_t>(v >> 16));
}
void put32(std::vector<uint8_t>* b, uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
}

// Entry bytes as text, or "<none>".
std::string entry(const std::vector<uint8_t>& block, size_t index, size_t size_override = SIZE_MAX) {
    MemBlk b = {block.data(), size_override == SIZE_MAX ? block.size() : size_override};
    MemBlk e = FindIndexInMemblk(b, index);
    if (!e.ptr) {
        EXPECT_EQ(e.size, 0u);
        return "<none>";
    }
    EXPECT_GE(e.ptr, block.data());
    EXPECT_LE(e.ptr + e.size, block.data() + b.size);
    return std::string(reinterpret_cast<const char*>(e.ptr), e.size);
}

void append_text(std::vector<uint8_t>* b, const char* s) {
    b->insert(b->end(), s, s + std::strlen(s));
}

TEST(MemBlkIndex, SixteenAndThirtyTwoBitOffsets) {
    std::vector<uint8_t> b16;
    put16(&b16, 4);
    put16(&b16, 9);
    append_text(&b16, "AAAABBBBBCCC");
    put16(&b16, 0x8002);  // 16-bit offsets, two of them, no remap
    std::vector<uint8_t> b32;
    put32(&b32, 4);
    put32(&b32, 9);
    append_text(&b32, "AAAABBBBBCCC");
    put16(&b32, 0x0002);  // 32-bit offsets
    for (const auto* b : {&b16, &b32}) {
        EXPECT_EQ(entry(*b, 0), "AAAA");
        EXPECT_EQ(entry(*b, 1), "BBBBB");
        EXPECT_EQ(entry(*b, 2), "CCC");
        EXPECT_EQ(entry(*b, 3), "<none>");
    }
    // No offsets at all: the single entry is the whole data area.
    std::vector<uint8_t> single;
    append_text(&single, "xyz");
    put16(&single, 0x8000);
    EXPECT_EQ(entry(single, 0), "xyz");
    EXPECT_EQ(entry(single, 1), "<none>");
}

TEST(MemBlkIndex, RemapTable) {
    std::vector<uint8_t> b;
    put16(&b, 2);  // end offsets of entries 0 and 1
    put16(&b, 5);
    append_text(&b, "ppqqqrr");
    const uint8_t remap[] = {2, 0, 1, 0, 7};  // r = 4; the last one points past c
    b.insert(b.end(), remap, remap + 5);
    put16(&b, 2);       // c
    put16(&b, 0xC004);  // 16-bit offsets, remap, r = 4
    EXPECT_EQ(entry(b, 0), "rr");
    EXPECT_EQ(entry(b, 1), "pp");
    EXPECT_EQ(entry(b, 2), "qqq");
    EXPECT_EQ(entry(b, 3), "pp");
    EXPECT_EQ(entry(b, 4), "<none>");  // remapped to 7 > c
    EXPECT_EQ(entry(b, 5), "<none>");  // beyond r
}

// With 256 or more entries the remap table holds u16 values.
TEST(MemBlkIndex, WideRemapTable) {
    const size_t count = 300;
    std::vector<uint8_t> b;
    for (size_t i = 0; i < count; i++) put16(&b, static_cast<uint32_t>(i + 1));  // entry i is byte i
    for (size_t i = 0; i <= count; i++) b.push_back(static_cast<uint8_t>(i));
    put16(&b, 299);
    put16(&b, 7);
    put16(&b, 300);
    put16(&b, static_cast<uint32_t>(count));
    put16(&b, 0xC002);
    EXPECT_EQ(entry(b, 0), std::string(1, static_cast<char>(299 & 0xFF)));
    EXPECT_EQ(entry(b, 1), std::string(1, static_cast<char>(7)));
    EXPECT_EQ(entry(b, 2), std::string(1, static_cast<char>(300 & 0xFF)));
    EXPECT_EQ(entry(b, 3), "<none>");
}

TEST(MemBlkIndex, MalformedBlocksAnswerNothing) {
    const uint8_t tiny[] = {0x00, 0x80};
    EXPECT_EQ(FindIndexInMemblk(MemBlk{tiny, 0}, 0).ptr, nullptr);
    EXPECT_EQ(FindIndexInMemblk(MemBlk{tiny, 1}, 0).ptr, nullptr);
    EXPECT_EQ(FindIndexInMemblk(MemBlk{nullptr, 0}, 0).ptr, nullptr);

    std::vector<uint8_t> too_many;  // claims 100 offsets in a 6-byte block
    put16(&too_many, 1);
    put16(&too_many, 2);
    put16(&too_many, 0x8064);
    EXPECT_EQ(entry(too_many, 0), "<none>");
    EXPECT_EQ(entry(too_many, 100), "<none>");

    std::vector<uint8_t> out_of_order;
    put16(&out_of_order, 9);
    put16(&out_of_order, 4);
    append_text(&out_of_order, "AAAABBBBBCCC");
    put16(&out_of_order, 0x8002);
    EXPECT_EQ(entry(out_of_order, 0), "AAAABBBBB");
    EXPECT_EQ(entry(out_of_order, 1), "<none>");    // runs from 9 back to 4
    EXPECT_EQ(entry(out_of_order, 2), "BBBBBCCC");  // from the last offset, 4, to the end

    std::vector<uint8_t> past_end;
    put16(&past_end, 4);
    put16(&past_end, 50);  // past the 12-byte area
    append_text(&past_end, "AAAABBBBBCCC");
    put16(&past_end, 0x8002);
    EXPECT_EQ(entry(past_end, 0), "AAAA");
    EXPECT_EQ(entry(past_end, 1), "<none>");
    EXPECT_EQ(entry(past_end, 2), "<none>");

    std::vector<uint8_t> huge_offset;  // a 32-bit offset near 4 GiB must not wrap
    put32(&huge_offset, 0xFFFFFFF0u);
    append_text(&huge_offset, "zz");
    put16(&huge_offset, 0x0001);
    EXPECT_EQ(entry(huge_offset, 0), "<none>");
    EXPECT_EQ(entry(huge_offset, 1), "<none>");

    std::vector<uint8_t> remap_too_big;  // r = 0xFFF remap bytes in a tiny block
    put16(&remap_too_big, 1);
    put16(&remap_too_big, 0xCFFF);
    EXPECT_EQ(entry(remap_too_big, 0), "<none>");
    const uint8_t remap_short[] = {0x00, 0x00, 0x40};  // remap flag but no room for the count
    EXPECT_EQ(FindIndexInMemblk(MemBlk{remap_short, 3}, 0).ptr, nullptr);
    // A shortened view of a good block: the trailer then lies on other bytes.
    std::vector<uint8_t> good;
    put16(&good, 1);
    append_text(&good, "ab");
    put16(&good, 0x8001);
    for (size_t cut = 0; cut < good.size(); cut++) {
        MemBlk e = FindIndexInMemblk(MemBlk{good.data(), cut}, 0);
        if (e.ptr) {
            EXPECT_LE(e.ptr + e.size, good.data() + cut) << "cut " << cut;
        }
    }
}

// Address block with the given (start, offset) entries and `data_size` bytes of payload after
// the tables.
std::vector<uint8_t> addr_block(const std::vector<std::pair<uint32_t, uint32_t>>& entries, size_t data_size) {
    std::vector<uint8_t> b;
    put16(&b, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) put24(&b, e.first);
    for (const auto& e : entries) put24(&b, e.second);
    b.resize(b.size() + data_size);
    return b;
}

TEST(MemBlkAddress, FindsEntryByBisection) {
    const uint32_t header = 2 + 6 * 2;
    std::vector<uint8_t> b = addr_block({{0x008000, header}, {0x00C000, header + 0x20}}, 0x40);
    MemBlk blk = {b.data(), b.size()};
    EXPECT_EQ(FindAddrInMemblk(blk, 0x00C010), b.data() + header + 0x20 + 0x10);
    EXPECT_EQ(FindAddrInMemblk(blk, 0x007FFF), nullptr);
    EXPECT_EQ(FindAddrInMemblk(blk, 0x008000), b.data() + header);
    EXPECT_EQ(FindAddrInMemblk(blk, 0x00801F), b.data() + header + 0x1F);
    EXPECT_EQ(FindAddrInMemblk(blk, 0x00C01F), b.data() + b.size() - 1);
    EXPECT_EQ(FindAddrInMemblk(blk, 0x00C020), nullptr);  // one past the block
    EXPECT_EQ(FindAddrInMemblk(blk, 0xFFFFFFFFu), nullptr);

    // Many entries: every address lands where a linear search says.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t i = 0; i < 97; i++) entries.push_back({0x100 + i * 16 + (i % 3), i});
    std::vector<uint8_t> many = addr_block(entries, 4096);
    MemBlk mb = {many.data(), many.size()};
    for (uint32_t address = 0xF0; address < 0x100 + 97 * 16 + 8; address++) {
        const uint8_t* expected = nullptr;
        for (const auto& e : entries) {
            if (e.first <= address) expected = many.data() + e.second + (address - e.first);
        }
        ASSERT_EQ(FindAddrInMemblk(mb, address), expected) << "address " << address;
    }
}

TEST(MemBlkAddress, MalformedBlocksAnswerNothing) {
    const uint8_t one[] = {1};
    EXPECT_EQ(FindAddrInMemblk(MemBlk{one, 1}, 0), nullptr);
    EXPECT_EQ(FindAddrInMemblk(MemBlk{nullptr, 0}, 0), nullptr);
    std::vector<uint8_t> empty = addr_block({}, 16);
    EXPECT_EQ(FindAddrInMemblk(MemBlk{empty.data(), empty.size()}, 5), nullptr);

    std::vector<uint8_t> full = addr_block({{0, 20}, {100, 20}, {200, 20}}, 4);
    for (size_t cut = 0; cut < 20; cut++) {  // too short for three entries' tables
        EXPECT_EQ(FindAddrInMemblk(MemBlk{full.data(), cut}, 0), nullptr) << "cut " << cut;
    }
    EXPECT_EQ(FindAddrInMemblk(MemBlk{full.data(), 20}, 0), nullptr);  // offset 20 == size
    EXPECT_EQ(FindAddrInMemblk(MemBlk{full.data(), 21}, 0), full.data() + 20);

    // Starts out of order and offsets near the 24-bit limit: the answer may be any entry,
    // but never a byte outside the block.
    std::vector<uint8_t> shuffled = addr_block({{500, 0xFFFFFF}, {100, 30}, {300, 2}, {50, 40}}, 64);
    MemBlk sb = {shuffled.data(), shuffled.size()};
    for (uint32_t address = 0; address < 700; address++) {
        const uint8_t* p = FindAddrInMemblk(sb, address);
        if (p) {
            EXPECT_GE(p, shuffled.data()) << "address " << address;
            EXPECT_LT(p, shuffled.data() + shuffled.size()) << "address " << address;
        }
    }
}

}  // namespace
