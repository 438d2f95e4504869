// Outside text on a terminal: what each form gives for clean names, for
// names that would steer the terminal, for bytes that are not UTF-8, and
// for input longer than a message may echo. The $'...' forms are checked by
// bash itself: reading one back must give the original bytes.
#include "text/shown_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char* what;
    std::string input;
    std::string shown;   // shownName
    std::string quoted;  // quotedName
    std::string plain;   // terminalText
};

const Case cases[] = {
    {"clean", "song.wav", "song.wav", "'song.wav'", "song.wav"},
    {"spaces and UTF-8", "Für Elise – 1.flac", "Für Elise – 1.flac", "'Für Elise – 1.flac'", "Für Elise – 1.flac"},
    {"apostrophe", "Don't.ogg", "Don't.ogg", "\"Don't.ogg\"", "Don't.ogg"},
    {"apostrophe and dollar", "it's $5.ogg", "it's $5.ogg", "$'it\\'s $5.ogg'", "it's $5.ogg"},
    {"title and clear", "x\033]0;pwned\a\033[2J.wav", "$'x\\033]0;pwned\\a\\033[2J.wav'",
     "$'x\\033]0;pwned\\a\\033[2J.wav'", "x?]0;pwned??[2J.wav"},
    {"clipboard", "\033]52;c;aGk=\a", "$'\\033]52;c;aGk=\\a'", "$'\\033]52;c;aGk=\\a'", "?]52;c;aGk=?"},
    {"newline, tab, backspace, DEL", "a\nb\tc\bd\x7f", "$'a\\nb\\tc\\bd\\177'", "$'a\\nb\\tc\\bd\\177'", "a?b?c?d?"},
    {"C1 control as UTF-8",
     "a\xc2\x9b"
     "2J",
     "$'a\\u009B2J'", "$'a\\u009B2J'", "a?2J"},
    {"bidi override", "abc\xe2\x80\xaegpj.exe", "$'abc\\u202Egpj.exe'", "$'abc\\u202Egpj.exe'", "abc?gpj.exe"},
    {"invalid UTF-8", "caf\xe9.wav", "$'caf\\351.wav'", "$'caf\\351.wav'", "caf?.wav"},
    {"overlong slash", "a\xc0\xaf", "$'a\\300\\257'", "$'a\\300\\257'", "a??"},
    {"backslash in an unclean name", "a\\b\x01", "$'a\\\\b\\001'", "$'a\\\\b\\001'", "a\\b?"},
    {"clean name that looks quoted", "$'x'", "$'$\\'x\\''", "$'$\\'x\\''", "$'x'"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class ShownTextCases : public testing::TestWithParam<Case> {};

TEST_P(ShownTextCases, EachFormGivesWhatATerminalCanShow) {
    const Case& c = GetParam();
    EXPECT_EQ(text::shownName(c.input), c.shown);
    EXPECT_EQ(text::quotedName(c.input), c.quoted);
    EXPECT_EQ(text::terminalText(c.input), c.plain);
    EXPECT_EQ(text::isCleanText(c.input), c.plain == c.input);
}

INSTANTIATE_TEST_SUITE_P(Table, ShownTextCases, testing::ValuesIn(cases), [](const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// What bash reads back from a $'...' form, given to it through the
// environment so that no other shell parses it first.
std::string bashReads(const std::string& quoted) {
    setenv("TUMBRA_QUOTED", ("printf %s " + quoted).c_str(), 1);
    FILE* pipe = popen("bash -c \"$TUMBRA_QUOTED\"", "r");
    std::string out;
    char buffer[256];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe) pclose(pipe);
    return out;
}

TEST(ShownText, BashReadsBackTheExactBytes) {
    for (const Case& c : cases) EXPECT_EQ(bashReads(text::quotedName(c.input)), c.input) << c.what;
}

TEST(ShownText, LongInputIsCutOnACharacterAndMarked) {
    const std::string line(50'000'000, 'a');
    const std::string shown = text::shownName(line);
    EXPECT_EQ(shown, std::string(text::shownTextLimit, 'a') + "…");

    // A three-byte character across the limit is left out whole, not split.
    const std::string wide = std::string(text::shownTextLimit - 1, 'a') + "–tail\033";
    EXPECT_EQ(text::terminalText(wide), std::string(text::shownTextLimit - 1, 'a') + "…");
    EXPECT_EQ(text::quotedName(wide), "'" + std::string(text::shownTextLimit - 1, 'a') + "'…");

    // The escapes of the part kept count, not the bytes they are made of:
    // 256 escape characters still show as 256 escapes.
    const std::string escapes(text::shownTextLimit * 4, '\033');
    const std::string quoted = text::quotedName(escapes);
    EXPECT_TRUE(quoted.ends_with("'…"));
    EXPECT_EQ(quoted.size(), 2 + text::shownTextLimit * 4 + 1 + std::string("…").size());
}

// Columns as a terminal draws them: a status line measured in bytes or in
// characters runs past the edge with wide names and wraps.
TEST(ShownText, ColumnsCountWideAndCombiningCharacters) {
    struct {
        const char* text;
        size_t columns;
        size_t cutAt4;  // bytes kept by cutToColumns(text, 4)
    } const cases[] = {
        {"abcdef", 6, 4},
        {"日本語です", 10, 6},  // two columns each: two fit in four
        {"e\xcc\x81"
         "e\xcc\x81"
         "xyz",
         5, 8},  // a combining accent stays with its letter
        {"ab\xf0\x9f\x8e\xb5"
         "cd",
         6, 6},  // an emoji takes two
        {"a?b?", 4, 4},
        {"ab日", 4, 5},
        {"abc日", 5, 3},  // a wide character that does not fit is left out whole
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::displayColumns(c.text), c.columns) << c.text;
        EXPECT_EQ(text::cutToColumns(c.text, 4).size(), c.cutAt4) << c.text;
    }
}

}  // namespace
