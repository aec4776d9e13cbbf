// Guards the TOML subset's lexer and value forms against misreading a line (a '#' inside a
// string taken for a comment, a header taken for a key), accepting a value outside its form or
// range, writing an output on failure, and a string that does not survive writing and reading.
#include "mods/mod_toml.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/checksum.h"

namespace {

using Pellory::TomlLine;
using Kind = TomlLine::Kind;

// Gathers what TomlLineReader reports for a document held in memory. Blank and comment-only lines
// give no entry, so the index in the result is not the line number; tests that care about position
// read TomlLine::number.
std::vector<TomlLine> lines_of(const std::string& document) {
    std::istringstream in(document);
    Pellory::TomlLineReader reader(in);
    std::vector<TomlLine> lines;
    // One object is handed to each next() call and push_back stores a copy, so earlier entries
    // keep their own content.
    TomlLine line;
    while (reader.next(line)) lines.push_back(line);
    return lines;
}

TEST(ModTomlDocument, CutsCommentsHeadersAndKeyLines) {
    struct Case {
        const char* raw;
        Kind kind;
        // Compared with name for a Header and with key for a KeyValue; for NoEquals neither it nor
        // value is checked.
        const char* name_or_key;
        const char* value;
    };
    // The comment goes first, then the kind is decided. A header needs both "[[" and "]]", so
    // "[[feature = 1" falls through to a key line, while "[feature.values]" has no '=' and ends as
    // NoEquals. A key line splits at its first '=', which leaves "b = c" as the value of a.
    const Case cases[] = {
        {R"(a = "x # y" # comment)", Kind::KeyValue, "a", R"("x # y")"},
        {R"(a = "x\"#y" # comment)", Kind::KeyValue, "a", R"("x\"#y")"},
        {R"(a = "x\\" # comment)", Kind::KeyValue, "a",
         R"("x\\")"},  // escaped backslash, then the quote ends
        {R"(a = "unclosed # runs on)", Kind::KeyValue, "a", R"("unclosed # runs on)"},
        {"  key\t=\t5  ", Kind::KeyValue, "key", "5"},
        {"a = b = c", Kind::KeyValue, "a", "b = c"},
        {"=", Kind::KeyValue, "", ""},
        {"a = 1\r", Kind::KeyValue, "a", "1"},
        {"[[ feature ]]", Kind::Header, "feature", ""},
        {"[[option.choice]]  # a comment", Kind::Header, "option.choice", ""},
        {"[[]]", Kind::Header, "", ""},
        {"[[feature", Kind::NoEquals, "", ""},
        {"[[feature = 1", Kind::KeyValue, "[[feature", "1"},
        {"[feature.values]", Kind::NoEquals, "", ""},
        {"\xEF\xBB\xBF"
         "a = 1",
         Kind::KeyValue,
         "\xEF\xBB\xBF"
         "a",
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::vector<TomlLine> lines = lines_of(c.raw);
        // Fatal on a mismatch, because lines[0] is read right after.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].kind, c.kind);
        if (c.kind == Kind::Header) {
            EXPECT_EQ(lines[0].name, c.name_or_key);
        }
        if (c.kind == Kind::KeyValue) {
            EXPECT_EQ(lines[0].key, c.name_or_key);
            EXPECT_EQ(lines[0].value, c.value);
        }
    }
}

TEST(ModTomlDocument, NumbersEveryPhysicalLineAndReadsALastLineWithoutLf) {
    // 1 << 20 is 1048576 characters, long enough to expose a line buffer of fixed size that cuts
    // or splits the line.
    const std::string long_value(1 << 20, 'x');
    // The physical lines are 1 a comment, 2 empty, 3 blanks, 4 "a = 1", 5 an indented comment, 6
    // "[single]" and 7 the long value. Skipped lines still count, which gives the numbers 4, 6 and
    // 7 below.
    const std::vector<TomlLine> lines =
        lines_of("# comment\r\n\n  \t\na = 1\r\n   # indented comment\n[single]\nz = \"" + long_value + "\"");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].number, 4u);
    EXPECT_EQ(lines[0].key, "a");
    EXPECT_EQ(lines[1].number, 6u);
    EXPECT_EQ(lines[1].text, "[single]");
    EXPECT_EQ(lines[2].number, 7u);
    // The reader leaves the value raw, so its two quotes are still there; removing them is the
    // work of parse_string.
    EXPECT_EQ(lines[2].value.size(), long_value.size() + 2);
}

TEST(ModTomlValues, StringsTakeFiveEscapesAndNothingElse) {
    struct Case {
        const char* text;
        // Holds nullopt where parse_string must refuse the text.
        std::optional<std::string> content;
    };
    // Blanks around the quotes are dropped, then the first and last characters must be two
    // separate quotes, so a lone quote is refused while a pair gives the empty string. An unknown
    // escape refuses the whole text instead of being copied.
    const Case cases[] = {
        {R"("abc")", "abc"},
        {"  \"abc\"\t", "abc"},
        {R"("C:\\Games\\rom.sfc")", R"(C:\Games\rom.sfc)"},
        {R"("C:\Games\rom.sfc")", std::nullopt},  // \G is no escape
        {R"("\"\\\n\r\t")", "\"\\\n\r\t"},
        {R"("")", ""},
        {R"(")", std::nullopt},
        {R"("\")", std::nullopt},  // a backslash right before the closing quote
        {R"("abc\")", std::nullopt},
        {R"(a"b"c)", std::nullopt},
        {R"("a"b")", "a\"b"},  // an unescaped inner quote is copied
        {R"("\u0041")", std::nullopt},
        {"'abc'", std::nullopt},
        {"abc", std::nullopt},
        {R"("abc)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // A refused text must leave the output as it was, so this marker has to survive; value_or
        // below expects it in exactly those rows.
        std::string out = "untouched";
        EXPECT_EQ(Pellory::parse_string(c.text, out), c.content.has_value()) << c.text;
        EXPECT_EQ(out, c.content.value_or("untouched")) << c.text;
    }
}

TEST(ModTomlValues, BooleansAndIntegersAcceptOnlyTheirExactForms) {
    struct BoolCase {
        const char* text;
        std::optional<bool> value;
    };
    for (const BoolCase& c :
         {BoolCase{"true", true}, BoolCase{" false ", false}, BoolCase{"True", std::nullopt},
          BoolCase{"TRUE", std::nullopt}, BoolCase{"\"true\"", std::nullopt}, BoolCase{"truex", std::nullopt},
          BoolCase{"1", std::nullopt}, BoolCase{"", std::nullopt}}) {
        // A bool has no spare value to serve as a marker. Starting from both values shows a write
        // on refusal whichever value is written.
        for (bool initial : {false, true}) {
            bool out = initial;
            EXPECT_EQ(Pellory::parse_bool(c.text, out), c.value.has_value()) << c.text;
            EXPECT_EQ(out, c.value.value_or(initial)) << c.text;
        }
    }

    struct IntCase {
        const char* text;
        std::optional<int64_t> value;
    };
    // Decimal only, with at most one sign. A leading zero does not change the base, so "+05" is 5,
    // unlike in parse_hex_u32. The two int64 limits are accepted and the next number beyond each
    // is refused, not clamped.
    const IntCase ints[] = {
        {"0", 0},
        {"+5", 5},
        {"+05", 5},
        {"-5", -5},
        {" 42 ", 42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\"5\"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const IntCase& c : ints) {
        // No row expects 1234, so both a write on refusal and a missing write on success show up.
        int64_t out = 1234;
        EXPECT_EQ(Pellory::parse_int(c.text, out), c.value.has_value()) << c.text;
        EXPECT_EQ(out, c.value.value_or(1234)) << c.text;
    }
}

TEST(ModTomlValues, UnsignedNumbersTakeTheAutomaticBaseAndStayBelowTwoToThe32) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    // The prefix picks the base: "0x10" is 16, " 010 " is octal 8, and "08" is refused because 8
    // is no octal digit. Double quotes around the number are optional, with blanks allowed inside
    // them, but an unmatched or single quote is refused. 4294967295 is the last value that fits
    // and 4294967296 the first refused. A minus sign passes only for zero.
    const Case cases[] = {
        {"0x10", 16},
        {"\"0x10\"", 16},
        {" 010 ", 8},
        {"\" 0x20 \"", 32},
        {"0XfF", 255},
        {"4294967295", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0", 0},
        {"00", 0},
        {"-0", 0},
        {"+7", 7},
        {"0x100000000", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"08", std::nullopt},
        {"0x", std::nullopt},
        {"0xg", std::nullopt},
        {"'16'", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"16", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        uint32_t out = 1234;
        EXPECT_EQ(Pellory::parse_hex_u32(c.text, out), c.value.has_value()) << c.text;
        EXPECT_EQ(out, c.value.value_or(1234)) << c.text;
    }
}

// The fixed expected text pins the writer by itself; a round trip alone would also pass if writer
// and reader shared the same mistake.
TEST(ModTomlValues, QuotedTextsReadBackByteForByte) {
    // a, quote, b, LF, backslash: each escape the writer knows, once.
    EXPECT_EQ(Pellory::quote_toml("a\"b\n\\"), R"("a\"b\n\\")");

    // Vertical tab and form feed are not among the five escapes, so they have to pass through as
    // raw bytes.
    std::vector<std::string> texts = {"", "#", "\\", "\"", "a # b", "\r\n\t\v\f"};
    std::string every_byte;
    // The counter is an int because an 8-bit one could never reach 256. Bytes are appended one by
    // one so that the NUL is kept too.
    for (int b = 0; b < 256; b++) every_byte.push_back(static_cast<char>(b));
    texts.push_back(every_byte);
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    // Characters that mean something to the lexer or the escapes. The letters n, r and t matter
    // after a backslash: a backslash followed by n must come back as two characters, not as a line
    // feed.
    const char kBiased[] = "\"\\#\n\r\t nrt=[]";
    for (int i = 0; i < 500; i++) {
        std::string text(rng() % 40, '\0');
        // About half the characters come from kBiased and the rest are arbitrary bytes. sizeof
        // counts the closing NUL, so subtracting 1 leaves the indexes 0 to 12 for its 13
        // characters.
        for (char& c : text) c = rng() % 2 ? kBiased[rng() % (sizeof kBiased - 1)] : static_cast<char>(rng());
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const std::string quoted = Pellory::quote_toml(text);
        std::string back;
        ASSERT_TRUE(Pellory::parse_string(quoted, back)) << quoted;
        ASSERT_EQ(back, text);
        // Also as a key line with a comment behind it.
        const std::vector<TomlLine> lines = lines_of("k = " + quoted + " # comment\n");
        // One line also proves that a line feed in the text was written as an escape, since a raw
        // one would split the line.
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_TRUE(Pellory::parse_string(lines[0].value, back)) << quoted;
        ASSERT_EQ(back, text);
    }
}

TEST(ModTomlModel, IdRule) {
    // 96 characters is the longest id accepted; the refused list below adds one more to reach 97.
    const std::string longest(96, 'a');
    // Dots may stand inside an id, even doubled, but not at either end as the refused list shows.
    for (const std::string& id : {std::string("a"), std::string("a-b_c.9"), std::string("a..b"), longest}) {
        EXPECT_TRUE(Pellory::valid_id(id)) << id;
    }
    for (const std::string& id :
         {std::string(""), std::string(".a"), std::string("a."), std::string("A"), std::string("a/b"),
          std::string("a b"), std::string("caf\xC3\xA9"), longest + "a"}) {
        EXPECT_FALSE(Pellory::valid_id(id)) << id;
    }
}

TEST(ModTomlModel, OptionValuesAreCheckedByType) {
    // The type is left at its default, so the boolean rows also depend on that default being the
    // boolean type.
    Pellory::Option boolean;
    boolean.label = "Flag";
    Pellory::Option choice;
    choice.label = "Mode";
    choice.type = Pellory::OptionType::choice;
    choice.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    // With no choices nothing can match, not even an empty value.
    Pellory::Option no_choices = choice;
    no_choices.choices.clear();
    Pellory::Option integer;
    integer.label = "Level";
    integer.type = Pellory::OptionType::integer;
    integer.min = 0;
    integer.max = 10;
    integer.step = 5;
    // A step of 0 has no multiples to test against, so even the value equal to min is refused.
    Pellory::Option zero_step = integer;
    zero_step.step = 0;
    // Steps count from min, not from zero: 9223372036854775807 is no multiple of 3 yet is
    // accepted, while 9223372036854775806 is one and is refused, because it lies 2^64 - 2 above
    // min.
    Pellory::Option wide = integer;  // a difference that overflows int64
    wide.min = INT64_MIN;
    wide.max = INT64_MAX;
    wide.step = 3;

    struct Case {
        const Pellory::Option* option;
        const char* value;
        const char* error;  // null when accepted
    };
    // Booleans must match exactly, so " true" fails here although parse_bool drops blanks, while
    // integers may have blanks around them. With the range 0 to 10 and step 5, 3 is off the step,
    // 15 is above max and -5 is below min; all three give the same message.
    const Case cases[] = {
        {&boolean, "true", nullptr},
        {&boolean, "false", nullptr},
        {&boolean, " true", "Flag must be true or false"},
        {&boolean, "1", "Flag must be true or false"},
        {&choice, "slow", nullptr},
        {&choice, "Slow", "Mode has an unknown choice"},
        {&no_choices, "", "Mode has an unknown choice"},
        {&integer, "5", nullptr},
        {&integer, " 10 ", nullptr},
        {&integer, "0", nullptr},
        {&integer, "3", "Level is outside its allowed range"},
        {&integer, "15", "Level is outside its allowed range"},
        {&integer, "-5", "Level is outside its allowed range"},
        {&integer, "five", "Level is outside its allowed range"},
        {&zero_step, "0", "Level is outside its allowed range"},
        {&wide, "9223372036854775807", nullptr},  // 2^64 - 1 above min is a multiple of 3
        {&wide, "9223372036854775806", "Level is outside its allowed range"},
    };
    for (const Case& c : cases) {
        // An accepted value must leave the error text alone, so the marker is expected back in
        // those rows.
        std::string error = "untouched";
        EXPECT_EQ(Pellory::validate_option_value(*c.option, c.value, &error), c.error == nullptr) << c.value;
        EXPECT_EQ(error, c.error ? c.error : "untouched") << c.value;
        // The error pointer is optional, and passing null must not change the verdict.
        EXPECT_EQ(Pellory::validate_option_value(*c.option, c.value, nullptr), c.error == nullptr) << c.value;
    }
}

TEST(ModTomlModel, LookupsTakeTheFirstExactMatchAndDigestsPrintLowerCase) {
    // The helpers fill the fields a lookup compares, plus a name or label that tells apart entries
    // with equal ids.
    auto feature = [](const char* id, const char* name) {
        Pellory::Feature f;
        f.id = id;
        f.name = name;
        return f;
    };
    auto option = [](const char* feature_id, const char* id, const char* label) {
        Pellory::Option o;
        o.feature = feature_id;
        o.id = id;
        o.label = label;
        return o;
    };
    auto resource = [](const char* feature_id, const char* id, const char* label) {
        Pellory::Resource r;
        r.feature = feature_id;
        r.id = id;
        r.label = label;
        return r;
    };
    Pellory::Package p;
    p.features = {feature("f", "first"), feature("F", "capital"), feature("f", "second")};
    // Both options have the id "o", so only the feature can tell them apart; a lookup by id alone
    // would return "one" for feature "g".
    p.options = {option("f", "o", "one"), option("g", "o", "other")};
    p.resources = {resource("g", "r", "first"), resource("g", "r", "second")};
    // Fatal on null, because the next line dereferences the same lookup.
    ASSERT_NE(Pellory::find_feature(p, "f"), nullptr);
    EXPECT_EQ(Pellory::find_feature(p, "f")->name, "first");
    EXPECT_EQ(Pellory::find_feature(p, "F")->name, "capital");
    EXPECT_EQ(Pellory::find_feature(p, "x"), nullptr);
    EXPECT_EQ(Pellory::find_option(p, "g", "o")->label, "other");
    EXPECT_EQ(Pellory::find_option(p, "h", "o"), nullptr);
    EXPECT_EQ(Pellory::find_resource(p, "g", "r")->label, "first");
    EXPECT_EQ(Pellory::find_resource(p, "f", "r"), nullptr);

    // Two spellings mean a directory, and the match is exact: a capital letter, a short form or an
    // empty format does not count.
    const std::pair<const char*, bool> formats[] = {{"directory", true}, {"folder", true}, {"Folder", false},
                                                    {"dir", false},      {"", false},      {"n64", false}};
    for (const auto& [format, folder] : formats) {
        Pellory::Resource r;
        r.format = format;
        EXPECT_EQ(Pellory::resource_is_directory(r), folder) << format;
    }

    // SHA-256 gives 32 bytes and hex32 prints two digits for each, 64 in all. The digest of "abc"
    // contains the bytes 0x01 and 0x03, so a dropped leading zero would show.
    uint8_t digest[32];
    sha256_compute("abc", 3, digest);
    EXPECT_EQ(Pellory::hex32(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
