// Guards the chat filter against listed words slipping through disguised (capitals, accents,
// fullwidth letters, look-alike digits, doubled letters, fillers between letters), innocent
// words masked because they contain a listed one, masks of the wrong length, a switch that does
// not switch it off, and texts that escaped it whole: one invalid UTF-8 byte, or more than 1,024
// characters. Runs on a small list of its own; one case checks that the built-in list loads.
#include "netplay/vnet_chat_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform_env.h"

namespace {

// "frog" and "boot" match as whole words only ("boot" keeps its double letter), "cat" is too
// short for fillers, "zap" matches inside words. The blank, carriage-return and invalid lines
// make no word; "  beet\r" is "beet".
const char k_list[] =
    "frog\n"
    "boot\n"
    "cat\n"
    "~zap\n"
    "\n"
    "  \r\n"
    "\xFF\xFE\n"
    "  beet\r\n";

class ChatFilter : public ::testing::Test {
   protected:
    void SetUp() override {
        platform_env_set("VNET_CHAT_FILTER", nullptr);
        vnet_chat_filter_load_list(k_list);
    }
    void TearDown() override {
        platform_env_set("VNET_CHAT_FILTER", nullptr);
        vnet_chat_filter_load_list(nullptr);
    }
    // The text after filtering, and the count through *matches.
    static std::string filtered(const std::string& text, int* matches = nullptr) {
        char buffer[4096];
        const int n = vnet_chat_filter_copy(text.c_str(), buffer, sizeof buffer);
        if (matches) *matches = n;
        return buffer;
    }
};

TEST_F(ChatFilter, ListLoadsOneWordPerNonEmptyLine) {
    EXPECT_EQ(vnet_chat_filter_word_count(), 5);
    EXPECT_EQ(vnet_chat_filter_enabled(), 1);
    EXPECT_EQ(filtered("beet"), "****");
}

TEST_F(ChatFilter, DisguisedWordsAreMaskedOneAsteriskPerCharacter) {
    struct Case {
        const char* text;
        const char* want;
        int matches;
    } cases[] = {
        {"frog", "****", 1},
        {"a FROG here", "a **** here", 1},
        {"Fr\xC3\xB6g!", "****!", 1},                                     // o with diaeresis
        {"\xC5\x95og?", "\xC5\x95og?", 0},                                // r with acute alone is no word
        {"f\xC5\x95\xC3\xB6g", "****", 1},                                // r with acute, o with diaeresis
        {"\xEF\xBD\x86\xEF\xBD\x92\xEF\xBC\xAF\xEF\xBD\x87", "****", 1},  // fullwidth f r O g
        {"fr0g", "****", 1},
        {"ffrrooggg", "*********", 1},
        {"f.r.o.g", "*******", 1},
        {"f r  o g", "********", 1},
        {"f-r_o'g", "*******", 1},
        {"c.a.t", "c.a.t", 0},
        {"c a t", "c a t", 0},
        {"cat", "***", 1},
        {"ccaatt", "******", 1},
        {"booot", "*****", 1},  // the doubled letter is the word's own, then repeats
        {"bot", "bot", 0},      // one o is not "boot"
        {"frog cat frog", "**** *** ****", 3},
    };
    for (const Case& c : cases) {
        int matches = -1;
        EXPECT_EQ(filtered(c.text, &matches), c.want) << c.text;
        EXPECT_EQ(matches, c.matches) << c.text;
    }
}

TEST_F(ChatFilter, WholeWordsNeedABoundaryWhileMarkedWordsMatchInside) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"bullfrog", "bullfrog"},  // a lower-case letter before
        {"frogs", "frogs"},        // and after
        {"Xfrog", "X****"},        // a capital is a boundary
        {"9frog", "9****"},        // so is a digit
        {"FROGS", "****S"},        // the capital after it too
        {"(frog)", "(****)"},
        {"kazapow", "ka***ow"},  // '~' words anywhere
        {"zzzap", "*****"},
        {"\xE3\x80\x80"
         "frog",
         "\xE3\x80\x80****"},  // ideographic space before
        {"\xC3\xA9"
         "frog",
         "\xC3\xA9"
         "frog"},  // an accented letter is no boundary
    };
    for (const Case& c : cases) EXPECT_EQ(filtered(c.text), c.want) << c.text;
}

TEST_F(ChatFilter, SwitchedOffItMasksNothingButStillCountsItsWords) {
    for (const char* value : {"no", "0", "False", "n"}) {
        platform_env_set("VNET_CHAT_FILTER", value);
        vnet_chat_filter_load_list(k_list);
        EXPECT_EQ(vnet_chat_filter_enabled(), 0) << value;
        EXPECT_EQ(vnet_chat_filter_word_count(), 5) << value;
        int matches = -1;
        EXPECT_EQ(filtered("frog", &matches), "frog") << value;
        EXPECT_EQ(matches, 0) << value;
    }
    platform_env_set("VNET_CHAT_FILTER", "yes");
    vnet_chat_filter_load_list(k_list);
    EXPECT_EQ(vnet_chat_filter_enabled(), 1);
    vnet_chat_filter_load_list("\n\n");
    EXPECT_EQ(vnet_chat_filter_enabled(), 0);  // no words
}

TEST_F(ChatFilter, InvalidBytesNoLongerShieldTheText) {
    // The invalid byte comes back as U+FFFD once something was masked.
    EXPECT_EQ(filtered("frog \xFF"), "**** \xEF\xBF\xBD");
    // A truncated character at the end, a lone continuation byte and an overlong '/'.
    EXPECT_EQ(filtered("\x80 frog \xC0\xAF \xE2\x82"),
              "\xEF\xBF\xBD **** \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD");
    // Nothing masked: the text stays byte for byte, invalid bytes and all.
    EXPECT_EQ(filtered("hello \xFF"), "hello \xFF");
    // An invalid byte inside a word breaks it as any other non-letter would.
    EXPECT_EQ(filtered("fr\xFFog"), "fr\xFFog");
}

TEST_F(ChatFilter, LongTextsAreFilteredThroughout) {
    // 1,500 characters: words at the start, across the first window's scanned half, near the
    // end of the first window and at the very end.
    std::string text(1500, 'x');
    const size_t at[] = {0, 510, 1021, 1496};
    for (size_t p : at) {
        if (p > 0) text[p - 1] = ' ';
        text.replace(p, 4, "frog");
        if (p + 4 < text.size()) text[p + 4] = ' ';
    }
    std::string want = text;
    for (size_t p : at) want.replace(p, 4, "****");
    int matches = 0;
    EXPECT_EQ(filtered(text, &matches), want);
    EXPECT_EQ(matches, 4);
    // Two-byte characters: 1,500 of them and a word at the end.
    std::string wide;
    for (int i = 0; i < 1500; i++) wide += "\xC3\xA9";
    EXPECT_EQ(filtered(wide + " frog"), wide + " ****");
}

TEST_F(ChatFilter, RewritingNeverPassesTheBuffer) {
    // Three invalid bytes grow to nine as U+FFFD; the buffer holds what fits, terminated.
    char buffer[12] = "zap\xFF\xFF\xFF";
    EXPECT_EQ(vnet_chat_filter_apply(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "***\xEF\xBF\xBD\xEF\xBF\xBD");
    // An unterminated buffer ends at its capacity.
    char raw[4] = {'f', 'r', 'o', 'g'};
    EXPECT_EQ(vnet_chat_filter_apply(raw, sizeof raw), 1);
    EXPECT_EQ(std::string(raw, 3), "***");
    EXPECT_EQ(raw[3], 0);
    // Null and empty arguments.
    EXPECT_EQ(vnet_chat_filter_apply(nullptr, 10), 0);
    char out[8] = "x";
    EXPECT_EQ(vnet_chat_filter_copy(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // The copy takes at most capacity - 1 bytes.
    EXPECT_EQ(vnet_chat_filter_copy("cat frog", out, 4), 1);
    EXPECT_STREQ(out, "***");
}

TEST_F(ChatFilter, BuiltInListLoadsAndMasks) {
    vnet_chat_filter_load_list(nullptr);
    EXPECT_GT(vnet_chat_filter_word_count(), 100);
    EXPECT_EQ(vnet_chat_filter_enabled(), 1);
    EXPECT_EQ(filtered("what the FUUUCK"), "what the ******");
    EXPECT_EQ(filtered("a classic passage"), "a classic passage");
}

}  // namespace
