// Guards the TOML subset against drifting from TOML where the two should agree (comments,
// escapes, integers, array-of-tables headers, CRLF) by reading the same files with Python's
// tomllib, and pins each place where the subset deliberately reads differently.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mods/mod_toml.h"
#include "platform/platform_process.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using Pellory::TomlLine;

enum class Form {
    automatic,  // string, else boolean, else integer
    u32,        // parse_hex_u32
};

struct Reading {
    bool ok = false;
    json value;
    std::string error;
};

// What the subset makes of a document, shaped as TOML would shape it: [[a.b]] appends a table
// to the array b of the last table of a, and a later key overwrites an earlier one.
Reading read_subset(const std::string& document, Form form) {
    Reading r;
    r.value = json::object();
    json* table = &r.value;
    std::istringstream in(document);
    Pellory::TomlLineReader reader(in);
    TomlLine line;
    while (reader.next(line)) {
        const std::string where = "line " + std::to_string(line.number) + ": ";
        if (line.kind == TomlLine::Kind::NoEquals) {
            r.error = where + "no '='";
            return r;
        }
        if (line.kind == TomlLine::Kind::Header) {
            json* node = &r.value;
            std::string rest = line.name;
            for (size_t dot; (dot = rest.find('.')) != std::string::npos; rest.erase(0, dot + 1)) {
                node = &(*node)[rest.substr(0, dot)];
                if (node->is_array()) node = &node->back();
            }
            json& array = (*node)[rest];
            if (array.is_null()) array = json::array();
            array.push_back(json::object());
            table = &array.back();
            continue;
        }
        std::string text;
        bool flag = false;
        int64_t number = 0;
        uint32_t u32 = 0;
        if (form == Form::u32 && Pellory::parse_hex_u32(line.value, u32)) {
            (*table)[line.key] = u32;
        } else if (form == Form::automatic && Pellory::parse_string(line.value, text)) {
            (*table)[line.key] = text;
        } else if (form == Form::automatic && Pellory::parse_bool(line.value, flag)) {
            (*table)[line.key] = flag;
        } else if (form == Form::automatic && Pellory::parse_int(line.value, number)) {
            (*table)[line.key] = number;
        } else {
            r.error = where + "key '" + line.key + "' value '" + line.value + "' has no value form";
            return r;
        }
    }
    r.ok = true;
    return r;
}

// tomllib's reading of every document, by document index. Skips the test without python3.
std::vector<Reading> read_with_tomllib(const std::vector<std::string>& documents) {
    std::vector<Reading> readings;
#ifndef PELLORY_PYTHON3
    return readings;
#else
    namespace fs = std::filesystem;
    const fs::path dir = pellory_test_temp_dir("tomllib");
    std::vector<std::string> argv = {PELLORY_PYTHON3, PELLORY_TEST_SOURCE_DIR "/mods/toml_reference.py",
                                     (dir / "out.json").string()};
    for (size_t i = 0; i < documents.size(); i++) {
        const fs::path file = dir / (std::to_string(i) + ".toml");
        std::ofstream(file, std::ios::binary) << documents[i];
        argv.push_back(file.string());
    }
    const int status = platform_run_process(argv, (dir / "log.txt").string());
    if (status != 0) {
        const std::string log = pellory_test_read_file((dir / "log.txt").string());
        fs::remove_all(dir);
        if (status == 3) return readings;  // this python3 has no tomllib
        ADD_FAILURE() << "python3 failed with status " << status << ":\n" << log;
        return readings;
    }
    const json results = json::parse(pellory_test_read_file((dir / "out.json").string()));
    for (size_t i = 3; i < argv.size(); i++) {
        const json& result = results.at(argv[i]);
        Reading r;
        r.ok = result.at("ok").get<bool>();
        if (r.ok) {
            r.value = result.at("value");
        } else {
            r.error = result.at("error").get<std::string>();
        }
        readings.push_back(std::move(r));
    }
    fs::remove_all(dir);
    return readings;
#endif
}

TEST(ModTomlAgainstTomllib, SharedDocumentsReadTheSame) {
    const std::vector<std::string> documents = {
        // A package-like document with every value form and both header kinds of the manifest.
        "format_version = 1\n"
        "id = \"demo.pack\"   # trailing comment\n"
        "version = \"1.0.0\"\n"
        "name = \"Demo # not a comment\"\n"
        "description = \"Quote \\\" inside, then # still inside\" # comment\n"
        "empty = \"\"\n"
        "path = \"C:\\\\Games\\\\rom.sfc\"\n"
        "escapes = \"tab\\there\\nline\\rcr\\\\back\"\n"
        "utf8 = \"caf\xC3\xA9 \xE2\x98\x83\"\n"
        "flag = true\n"
        "off = false\n"
        "neg = -42\n"
        "pos = +17\n"
        "zero = -0\n"
        "big = 9223372036854775807\n"
        "small = -9223372036854775808\n"
        "\n"
        "[[feature]]\n"
        "id = \"a\"\n"
        "default_enabled = true\n"
        "\n"
        "[[ feature ]]\n"
        "id = \"b\"\n"
        "\n"
        "[[option]]\n"
        "feature = \"a\"\n"
        "[[option.choice]]\n"
        "value = \"x\"\n"
        "[[option.choice]]\n"
        "value = \"y\"\n"
        "[[option]]\n"
        "feature = \"b\"\n"
        "[[option.choice]]\n"
        "value = \"z\"\n",
        // CRLF line ends, and a last line without any.
        "a = 1\r\nb = \"x\"\r\n[[t]]\r\nc = true\r\nd = \"no end\"",
        // White space everywhere it may stand, comments and blank lines only.
        "\t a\t=\t\"v\"\t\n\n   # comment\n\t\n",
        "# nothing here\n\n",
        // An escaped quote does not end the string, so the '#' after it is inside.
        "s = \"a\\\"#b\" # c\n",
        // Empty tables in an array, and bare keys of digits, dashes and underscores.
        "[[t]]\n[[t]]\nx = 1\n[[u]]\na-b_c9 = 2\n9 = 3\n",
    };
    const std::vector<Reading> reference = read_with_tomllib(documents);
    if (reference.empty()) PELLORY_TEST_NEEDS("python3 with tomllib is not installed");
    ASSERT_EQ(reference.size(), documents.size());
    for (size_t i = 0; i < documents.size(); i++) {
        SCOPED_TRACE("document " + std::to_string(i));
        const Reading ours = read_subset(documents[i], Form::automatic);
        ASSERT_TRUE(reference[i].ok) << reference[i].error;
        ASSERT_TRUE(ours.ok) << ours.error;
        EXPECT_EQ(ours.value, reference[i].value)
            << "ours: " << ours.value.dump() << "\ntomllib: " << reference[i].value.dump();
    }

    // Numbers both readers take: parse_hex_u32 against TOML integers.
    std::vector<std::string> numbers = {"0", "16", "0x10", "0xff", "0xDEADBEEF", "4294967295", "+7", "0x0"};
    std::vector<std::string> number_documents;
    for (const std::string& n : numbers) number_documents.push_back("v = " + n + "\n");
    const std::vector<Reading> number_reference = read_with_tomllib(number_documents);
    ASSERT_EQ(number_reference.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); i++) {
        const Reading ours = read_subset(number_documents[i], Form::u32);
        ASSERT_TRUE(number_reference[i].ok) << numbers[i] << ": " << number_reference[i].error;
        ASSERT_TRUE(ours.ok) << numbers[i] << ": " << ours.error;
        EXPECT_EQ(ours.value, number_reference[i].value) << numbers[i];
    }
}

TEST(ModTomlAgainstTomllib, DeliberateDifferencesStayAsTheyAre) {
    struct Row {
        const char* what;
        std::string document;
        Form form;
        const char* tomllib;  // JSON, or null when tomllib refuses the document on `line`
        int line;
        const char* ours;  // JSON, or null when the subset refuses it
        const char* ours_error;
    };
    const std::vector<Row> rows = {
        {"a leading 0 is octal to parse_hex_u32", "v = 010\n", Form::u32, nullptr, 1, R"({"v": 8})", nullptr},
        {"a quoted number is a number to parse_hex_u32", "v = \"16\"\n", Form::u32, R"({"v": "16"})", 0,
         R"({"v": 16})", nullptr},
        {"a sign and a leading zero", "v = +05\n", Form::automatic, nullptr, 1, R"({"v": 5})", nullptr},
        {"the later duplicate key wins", "a = 1\na = 2\n", Form::automatic, nullptr, 2, R"({"a": 2})",
         nullptr},
        {"a = b = c is key a with the value b = c", "a = b = c\n", Form::automatic, nullptr, 1, nullptr,
         "line 1: key 'a' value 'b = c' has no value form"},
        {"an unescaped inner quote is copied", "s = \"x\"y\"\n", Form::automatic, nullptr, 1,
         R"({"s": "x\"y"})", nullptr},
        {"no unicode escapes", "s = \"\\u0041\"\n", Form::automatic, R"({"s": "A"})", 0, nullptr,
         "line 1: key 's' value '\"\\u0041\"' has no value form"},
        {"a byte-order mark stays in the first key",
         "\xEF\xBB\xBF"
         "a = 1\n",
         Form::automatic, nullptr, 1, R"({"\ufeffa": 1})", nullptr},
    };
    std::vector<std::string> documents;
    for (const Row& row : rows) documents.push_back(row.document);
    const std::vector<Reading> reference = read_with_tomllib(documents);
    if (reference.empty()) PELLORY_TEST_NEEDS("python3 with tomllib is not installed");
    ASSERT_EQ(reference.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        if (row.tomllib) {
            ASSERT_TRUE(reference[i].ok) << reference[i].error;
            EXPECT_EQ(reference[i].value, json::parse(row.tomllib));
        } else {
            EXPECT_FALSE(reference[i].ok) << reference[i].value.dump();
            EXPECT_NE(reference[i].error.find("line " + std::to_string(row.line) + ","), std::string::npos)
                << reference[i].error;
        }
        const Reading ours = read_subset(row.document, row.form);
        if (row.ours) {
            ASSERT_TRUE(ours.ok) << ours.error;
            EXPECT_EQ(ours.value, json::parse(row.ours));
        } else {
            EXPECT_FALSE(ours.ok);
            EXPECT_EQ(ours.error, row.ours_error);
        }
    }
}

}  // namespace
