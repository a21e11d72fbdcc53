// The terminal's capabilities from its compiled terminfo entry: both formats,
// entries cut short or lying about their sizes, and where entries are found.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/terminfo.hpp"

namespace {

// Octal, as the format is usually described: 282 and 542, stored low byte first as 1A 01 and 1E
// 02. The first format holds its numbers in 16 bits, the second in 32; the string offsets stay at
// 16 in both.
constexpr int kLegacy = 0432, kWide = 01036;

// Low byte first, whatever the machine's own order. Negative values come out in two's complement:
// -1 as FF FF, -2 as FE FF.
void PutShort(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// A compiled entry as tic writes it. `smcup`/`rmcup` are offsets into the
// table (-1 absent, -2 cancelled); the table holds both texts.
struct EntryParts {
    int magic = kLegacy;
    std::string names = "test|a terminal for tests";
    // Enough flags to reach index 28, where bce sits.
    int bool_count = 37;
    bool bce = true;
    int number_count = 15;
    // Just enough offsets for index 40, the last one, which is rmcup's.
    int string_count = 41;
    // The first text is 8 characters and its NUL, so the second starts at 9.
    int smcup = 0, rmcup = 9;
    // The length is spelled out because the text holds NULs: built from the literal alone, the
    // string would end at the first one.
    std::string table = std::string("\x1b[?1049h\0\x1b[?1049l\0", 18);
};

// Writes the sections in the order of the format: six shorts of header, names, flags, padding,
// numbers, string offsets, table. Nothing is checked, so odd parts give an odd entry. The defaults
// make 206 bytes.
std::string Build(const EntryParts& parts) {
    std::string out;
    PutShort(out, parts.magic);
    // The size counts the closing NUL: 25 characters of names are written as 26.
    PutShort(out, static_cast<int>(parts.names.size()) + 1);
    PutShort(out, parts.bool_count);
    PutShort(out, parts.number_count);
    PutShort(out, parts.string_count);
    PutShort(out, static_cast<int>(parts.table.size()));
    out += parts.names;
    out += '\0';
    // Flag 28 is bce. Flag 1 is set in every entry, so a reader that looks at the wrong place can
    // find a set flag where bce is off.
    for (int i = 0; i < parts.bool_count; ++i) out += static_cast<char>(i == 28 ? parts.bce : (i == 1));
    // The numbers must start at an even offset. By default 12 + 26 + 37 = 75 bytes come before
    // them, so one NUL is added; with 20 flags it is 58 and none is.
    if (out.size() % 2) out += '\0';
    for (int i = 0; i < parts.number_count; ++i) {
        PutShort(out, i == 0 ? 80 : -1);
        // The high half of a 32-bit number: 80 becomes 50 00 00 00, and an absent number is FF in
        // all four bytes.
        if (parts.magic == kWide) PutShort(out, i == 0 ? 0 : -1);
    }
    // Strings 28 and 40 enter and leave the alternate screen; the others are marked absent.
    for (int i = 0; i < parts.string_count; ++i) PutShort(out, i == 28 ? parts.smcup : i == 40 ? parts.rmcup : -1);
    return out + parts.table;
}

// A capability that is merely missing leaves parsed true. An entry that is refused must give false
// for both capabilities as well.
struct ParseCase {
    const char* name;
    std::string entry;
    bool parsed;
    bool bce;
    bool alternate_screen;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Takes a plain function pointer, so the lambdas passed in cannot capture. Each call starts from
// fresh defaults, and no row sees another's change.
EntryParts With(void (*change)(EntryParts&)) {
    EntryParts parts;
    change(parts);
    return parts;
}

// The header is left as it was and still promises the full sizes.
std::string Cut(const std::string& entry, size_t length) { return entry.substr(0, length); }

// Makes the header lie about a body that stays the same. The shorts are at 0 magic, 2 names, 4
// flags, 6 numbers, 8 strings and 10 table; at + 1 must lie inside the entry.
std::string WithShort(std::string entry, size_t at, int value) {
    entry[at] = static_cast<char>(value & 0xFF);
    entry[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    return entry;
}

class TerminfoParseTest : public ::testing::TestWithParam<ParseCase> {};

// The capabilities are checked after a refusal too, so a parser that sets one before it meets the
// damage fails here.
TEST_P(TerminfoParseTest, Capabilities) {
    const ParseCase& c = GetParam();
    TerminalCapabilities capabilities;
    EXPECT_EQ(ParseTerminfoEntry(c.entry, capabilities), c.parsed);
    EXPECT_EQ(capabilities.back_colour_erase, c.bce);
    EXPECT_EQ(capabilities.alternate_screen, c.alternate_screen);
}

// The flags start at byte 12 + 26 = 38, so a cut at 40 leaves two of them, and a cut at 30 ends
// inside the names.
const std::string kWhole = Build(EntryParts{});

// The alternate screen needs both strings. With 30 offsets smcup (28) is there but rmcup (40) is
// not; an offset of 400 lies outside the 18-byte table; a 17-byte table leaves rmcup's text
// without its NUL. Those entries still parse and keep bce. Sizes that are negative or reach past
// the data refuse the whole entry.
INSTANTIATE_TEST_SUITE_P(
    Entries, TerminfoParseTest,
    ::testing::Values(
        ParseCase{"legacy", kWhole, true, true, true},
        ParseCase{"wide_numbers", Build(With([](EntryParts& s) { s.magic = kWide; })), true, true, true},
        ParseCase{"odd_names_pad_before_numbers", Build(With([](EntryParts& s) { s.names = "odd|x"; })), true, true, true},
        ParseCase{"no_bce", Build(With([](EntryParts& s) { s.bce = false; })), true, false, true},
        ParseCase{"too_few_flags_for_bce", Build(With([](EntryParts& s) { s.bool_count = 20; })), true, false, true},
        ParseCase{"no_smcup", Build(With([](EntryParts& s) { s.smcup = -1; })), true, true, false},
        ParseCase{"cancelled_rmcup", Build(With([](EntryParts& s) { s.rmcup = -2; })), true, true, false},
        ParseCase{"too_few_strings", Build(With([](EntryParts& s) { s.string_count = 30; })), true, true, false},
        ParseCase{"string_offset_past_the_table", Build(With([](EntryParts& s) { s.rmcup = 400; })), true, true, false},
        ParseCase{"string_without_its_end",
                  Build(With([](EntryParts& s) { s.table = std::string("\x1b[?1049h\0\x1b[?1049l", 17); })), true, true,
                  false},
        ParseCase{"empty", "", false, false, false},
        ParseCase{"header_only", Cut(kWhole, 12), false, false, false},
        ParseCase{"cut_in_the_flags", Cut(kWhole, 40), false, false, false},
        ParseCase{"cut_in_the_table", Cut(kWhole, kWhole.size() - 1), false, false, false},
        ParseCase{"unknown_magic", WithShort(kWhole, 0, 0x1234), false, false, false},
        ParseCase{"negative_name_size", WithShort(kWhole, 2, -5), false, false, false},
        ParseCase{"negative_string_count", WithShort(kWhole, 8, -1), false, false, false},
        ParseCase{"huge_flag_count", WithShort(kWhole, 4, 0x7FFF), false, false, false},
        ParseCase{"huge_table_size", WithShort(kWhole, 10, 0x7FFF), false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Where entries are looked for: $TERMINFO's letter and hex folders, $TERMINFO_DIRS;
// a TERM with a folder in it names no entry at all.
class TerminfoLookupTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so the old values are taken before a test
    // changes them. TERMINFO_DIRS is cleared so that the machine's own folders do not join the
    // search.
    void SetUp() override {
        char dir[] = "/tmp/quillo-terminfo-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        saved_term_ = Saved("TERM");
        saved_terminfo_ = Saved("TERMINFO");
        saved_dirs_ = Saved("TERMINFO_DIRS");
        unsetenv("TERMINFO_DIRS");
    }
    void TearDown() override {
        Restore("TERM", saved_term_);
        Restore("TERMINFO", saved_terminfo_);
        Restore("TERMINFO_DIRS", saved_dirs_);
        [[maybe_unused]] const int ignored = std::system(("rm -rf " + root_).c_str());
    }
    // The results of mkdir are ignored because the folders may be there from an earlier call. An
    // entry of the same name is overwritten.
    void Install(const std::string& folder, const std::string& sub, const std::string& name, const std::string& entry) {
        mkdir((root_ + "/" + folder).c_str(), 0700);
        mkdir((root_ + "/" + folder + "/" + sub).c_str(), 0700);
        std::ofstream(root_ + "/" + folder + "/" + sub + "/" + name, std::ios::binary) << entry;
    }
    // The flag tells an unset variable from an empty one, which Restore must not mix up.
    static std::pair<bool, std::string> Saved(const char* name) {
        const char* value = std::getenv(name);
        return {value != nullptr, value != nullptr ? value : ""};
    }
    static void Restore(const char* name, const std::pair<bool, std::string>& saved) {
        if (saved.first) {
            setenv(name, saved.second.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::string root_;
    std::pair<bool, std::string> saved_term_, saved_terminfo_, saved_dirs_;
};

TEST_F(TerminfoLookupTest, FoldersAndNames) {
    Install("own", "q", "quillo-letter", kWhole);
    // The hex folder is named after the first letter's code: q is 0x71. This entry differs from
    // the others in bce, so the result tells which file was read.
    Install("own", "71", "quillo-hex", Build(With([](EntryParts& s) { s.bce = false; })));
    Install("dirs", "q", "quillo-dirs", Build(With([](EntryParts& s) { s.smcup = -1; })));
    Install("own", "q", "quillo-corrupt", Cut(kWhole, 30));
    setenv("TERMINFO", (root_ + "/own").c_str(), 1);
    // The search has to get past a folder that does not exist and the empty element between the
    // two colons before it reaches dirs.
    setenv("TERMINFO_DIRS", (root_ + "/nothing-here::" + root_ + "/dirs").c_str(), 1);
    struct Case {
        const char* term;
        bool bce, alternate_screen;
    };
    for (const Case& c : {Case{"quillo-letter", true, true}, Case{"quillo-hex", false, true},
                          Case{"quillo-dirs", true, false}, Case{"quillo-corrupt", false, false},
                          Case{"no-such-terminal", false, false}}) {
        setenv("TERM", c.term, 1);
        const TerminalCapabilities capabilities = TerminfoCapabilities();
        EXPECT_EQ(capabilities.back_colour_erase, c.bce) << c.term;
        EXPECT_EQ(capabilities.alternate_screen, c.alternate_screen) << c.term;
    }
    // A name with a folder in it would open any file: it names no entry.
    Install("own", "q", "x", kWhole);
    // Joined to $TERMINFO and the folder for its first letter, this gives own/./../own/q/x, which
    // is the good entry just installed. A false result therefore means that the name was refused,
    // not that the file was missing.
    setenv("TERM", "../own/q/x", 1);
    EXPECT_FALSE(TerminfoCapabilities().back_colour_erase);
    unsetenv("TERM");
    EXPECT_FALSE(TerminfoCapabilities().back_colour_erase);
}

// What is at $TERMINFO's path for the name but is no entry (a file that does
// not parse, a folder, a FIFO, a terminal) counts as not found: the search goes
// on to the system's entry, and opening it blocks nothing. The look-up runs in
// a child with an alarm, so that a blocking open fails the case, not the run.
TEST_F(TerminfoLookupTest, WhatIsNoEntryHidesNothingBehindIt) {
    // Has bce but no smcup, a pair that neither the whole entry nor an empty result gives, so the
    // child can tell that this one was found.
    Install("dirs", "q", "quillo-hidden", Build(With([](EntryParts& s) { s.smcup = -1; })));
    setenv("TERMINFO", (root_ + "/own").c_str(), 1);
    setenv("TERMINFO_DIRS", (root_ + "/dirs").c_str(), 1);
    setenv("TERM", "quillo-hidden", 1);
    const std::string at = root_ + "/own/q/quillo-hidden";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Each step puts something else at the same path. The last three install an unrelated x first,
    // only to have the folder own/q made.
    const Case cases[] = {
        {"empty_file", [&] { Install("own", "q", "quillo-hidden", ""); }},
        {"not_an_entry", [&] { Install("own", "q", "quillo-hidden", "#!/bin/sh\necho hello\n"); }},
        {"cut_short", [&] { Install("own", "q", "quillo-hidden", Cut(kWhole, 30)); }},
        {"folder", [&] { Install("own", "q", "x", ""); ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }},
        {"fifo", [&] { Install("own", "q", "x", ""); ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"terminal", [&] { Install("own", "q", "x", ""); ASSERT_EQ(symlink("/dev/ptmx", at.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        // Starts from nothing, since a folder, FIFO or link left by the case before would be in
        // the way of the next.
        [[maybe_unused]] const int cleared = std::system(("rm -rf " + root_ + "/own").c_str());
        c.make();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The alarm's default action ends the child with a signal, which the parent sees as
            // not having exited.
            alarm(2);
            const TerminalCapabilities capabilities = TerminfoCapabilities();
            // Leaves at once, without running the exit handlers or flushing the buffers copied
            // from the test process by fork.
            _exit(capabilities.back_colour_erase && !capabilities.alternate_screen ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << c.name << ": the look-up blocked (status " << status << ")";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": the entry behind it was not found";
    }
}

}  // namespace

// GNU screen is told from TERM and TMUX: tmux goes by the same names, and sets TMUX.
TEST_F(TerminfoLookupTest, GnuScreenIsAScreenTermOutsideTmux) {
    struct Case {
        const char* term;
        bool in_tmux;
        bool gnu_screen;
    };
    // The fixture saves the terminfo variables and TERM but not TMUX, so this test does it alone.
    const auto saved_tmux = Saved("TMUX");
    for (const Case& c : {Case{"screen", false, true}, Case{"screen.xterm-256color", false, true},
                          Case{"screen-256color", true, false}, Case{"tmux-256color", false, false},
                          Case{"xterm-256color", false, false}, Case{"", false, false}}) {
        setenv("TERM", c.term, 1);
        if (c.in_tmux) {
            setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
        } else {
            unsetenv("TMUX");
        }
        EXPECT_EQ(TerminfoCapabilities().gnu_screen, c.gnu_screen) << c.term << (c.in_tmux ? " in tmux" : "");
    }
    Restore("TMUX", saved_tmux);
}
