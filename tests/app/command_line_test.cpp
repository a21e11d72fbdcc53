// The word rule of the command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.hpp"

namespace {

// Hands argument vectors to SetArguments and reads the words back with ArgWord, from 1 to
// ArgCount. Blanks, tabs and control bytes split an argument, quotes and high bytes stay in the
// word, and empty arguments give none.
struct WordCase {
    const char* name;
    std::vector<std::string> argv;  // as the system hands them over, program name first
    std::vector<std::string> words;
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class WordRuleTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordRuleTest, Words) {
    std::vector<char*> argv;
    // The parameter is const and argv needs writable char pointers; these copies outlive the
    // ArgWord calls below.
    std::vector<std::string> copies = GetParam().argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    SetArguments(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> words;
    for (int n = 1; n <= ArgCount(); ++n) words.push_back(ArgWord(n));
    EXPECT_EQ(words, GetParam().words);
    // One past the last word is an empty string, also when there are no words at all.
    EXPECT_EQ(ArgWord(ArgCount() + 1), "");
}

// The control-byte literals are split because a hex escape takes every hex digit that follows:
// "\x01b" would be the single byte 0x1B.
INSTANTIATE_TEST_SUITE_P(
    Table, WordRuleTest,
    ::testing::Values(WordCase{"none", {"quillo"}, {}},
                      WordCase{"one", {"quillo", "a.txt"}, {"a.txt"}},
                      WordCase{"blanks_and_tabs_only", {"quillo", " \t  "}, {}},
                      WordCase{"two", {"quillo", "a", "b"}, {"a", "b"}},
                      WordCase{"quoted_name_with_blank_splits", {"quillo", "my file.txt"}, {"my", "file.txt"}},
                      WordCase{"tab_separates", {"quillo", "a\tb"}, {"a", "b"}},
                      WordCase{"control_bytes_separate", {"quillo", "a\x01" "b\x1f" "c"}, {"a", "b", "c"}},
                      WordCase{"quotes_are_ordinary", {"quillo", "\"a.txt\""}, {"\"a.txt\""}},
                      WordCase{"high_bytes_belong_to_words", {"quillo", "\xe9t\xe9"}, {"\xe9t\xe9"}},
                      WordCase{"empty_arguments", {"quillo", "", "x", ""}, {"x"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
