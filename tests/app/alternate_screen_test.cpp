// The browse screen on the terminal's alternate screen: the shell's output
// survives the run in the scroll-back, the wheel's keys move the text, and
// every end and stop gives the main screen back.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/preloaded.hpp"
#include "support/pty_run.hpp"
#include "support/sanitized.hpp"

namespace {

TempFile HundredLines() {
    std::string bytes;
    for (int n = 1; n <= 100; ++n) bytes += "line " + std::to_string(n) + "\r\n";
    return TempFile(bytes);
}

// Ten rows the shell had printed, the last one the prompt the program was started from.
std::vector<std::string> ShellRows() {
    std::vector<std::string> rows;
    for (int n = 1; n <= 9; ++n) rows.push_back("shell output " + std::to_string(n));
    rows.push_back("$ quillo");
    return rows;
}

std::string ShellScreen() {
    std::string bytes;
    const std::vector<std::string> rows = ShellRows();
    for (size_t i = 0; i < rows.size(); ++i) bytes += rows[i] + (i + 1 < rows.size() ? "\r\n" : " ");
    return bytes;
}

void ExpectOnlyRows(const VtermScreen& screen, const std::vector<std::string>& rows, int cursor_row) {
    for (int row = 1; row <= screen.rows(); ++row) {
        const std::string expected = static_cast<size_t>(row) <= rows.size() ? rows[static_cast<size_t>(row - 1)] : "";
        EXPECT_EQ(screen.RowText(row), expected) << "row " << row;
    }
    EXPECT_EQ(screen.CursorRow(), cursor_row);
    EXPECT_EQ(screen.CursorCol(), 1);
}

// Browse, walk and leave: the shell's ten rows are in the scroll-back once and
// in order, no browse row is, and the screen is the exit screen as ever.
TEST(AlternateScreen, ShellOutputSurvivesABrowse) {
    const TempFile file = HundredLines();
    PtyOptions options;
    options.terminal.screen_before = ShellScreen();
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    EXPECT_TRUE(program.screen().alternate_screen);
    for (const std::string key : {"\x1b[B", "\x1b[6~", "\x1b[F", "\x1b[A", "\x1b[H"}) {
        program.SendKeys(key);
        ASSERT_TRUE(program.WaitIdle());
    }
    EXPECT_TRUE(program.screen().scrollback.empty()) << "a browse row reached the scroll-back";
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_FALSE(program.screen().alternate_screen);
    EXPECT_EQ(program.screen().scrollback, ShellRows());
    ExpectOnlyRows(program.screen(), {"Quillo/2 (C)opyright 2026, The Quillo Project", "", "http://quillo.example.org"}, 4);
}

// The usage screen clears the main screen too: the shell's rows go first.
TEST(AlternateScreen, ShellOutputSurvivesTheUsageScreen) {
    PtyOptions options;
    options.terminal.screen_before = ShellScreen();
    PtyProgram program({}, options);
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().scrollback, ShellRows());
    EXPECT_EQ(program.screen().RowText(3).substr(0, 14), "Usage :  QUILL");
    EXPECT_EQ(program.screen().CursorRow(), 6);
}

struct AltScrollCase {
    const char* name;
    int state;      // what the terminal answers for mode 1007
    bool late;      // the terminal answers once the first page is out, as xterm does
    bool turned_on; // the program turns it on while browsing, and off at the end
};

void PrintTo(const AltScrollCase& c, std::ostream* os) { *os << c.name; }

class AltScrollTest : public ::testing::TestWithParam<AltScrollCase> {};

// Alternate scroll (the wheel as cursor keys) is turned on only where the
// terminal reports it off, as soon as it does, before any key, and then off
// again at the end.
TEST_P(AltScrollTest, OnlyWhereReportedOff) {
    const AltScrollCase& c = GetParam();
    const TempFile file = HundredLines();
    PtyOptions options;
    options.replies.alt_scroll_state = c.state;
    if (c.late) options.replies.once_shown = "Lines: 1..23";
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.output().find("\x1b[?1007h") != std::string::npos, c.turned_on) << "before the first key";
    program.SendKeys("\x1b[B");
    ASSERT_TRUE(program.WaitIdle());
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    const std::string& out = program.output();
    const size_t on = out.find("\x1b[?1007h"), off = out.find("\x1b[?1007l");
    EXPECT_EQ(on != std::string::npos, c.turned_on);
    EXPECT_EQ(off != std::string::npos, c.turned_on);
    if (c.turned_on) {
        EXPECT_LT(on, off);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AltScrollTest,
                         ::testing::Values(AltScrollCase{"reported_off", 2, false, true},
                                           AltScrollCase{"reported_off_after_the_first_page", 2, true, true},
                                           AltScrollCase{"reported_on", 1, false, false},
                                           AltScrollCase{"reported_on_after_the_first_page", 1, true, false},
                                           AltScrollCase{"not_reported", 0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wheel's keys come in bursts: five Ups at once are one update, with
// none of the pages between drawn.
TEST(AlternateScreen, BurstOfKeysIsOneUpdate) {
    const TempFile file = HundredLines();
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    program.SendKeys("\x1b[6~");
    ASSERT_TRUE(program.WaitIdle());
    const size_t before = program.output_size();
    program.SendKeys("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A");
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_NE(program.screen().RowText(25).find("Lines: 18..40"), std::string::npos);
    const std::string update = program.output().substr(before);
    for (const char* between : {"22..44", "21..43", "20..42", "19..41"}) {
        EXPECT_EQ(update.find(between), std::string::npos) << between << " was drawn";
    }
}

// Every end gives the main screen back: SIGTERM, and a fault.
TEST(AlternateScreen, EndsLeaveIt) {
    const TempFile file = HundredLines();
    {
        PtyProgram program({file});
        ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
        EXPECT_TRUE(program.screen().alternate_screen);
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitExit().has_value());
        EXPECT_FALSE(program.screen().alternate_screen) << "SIGTERM";
    }
    // The fault comes from a preloaded library, which neither a sanitizer's
    // runtime nor valgrind lets in ahead of itself.
    if (!kSanitized && std::getenv("QUILLO_TEST_WRAPPER") == nullptr) {
        PtyOptions options;
        FaultAtAResize(options, "segv");
        const TempFile err;
        options.process.stderr_path = err;
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
        ResizeToFault(program);
        const auto status = program.WaitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(ExitedWith(*status, 216));
        EXPECT_FALSE(program.screen().alternate_screen) << "a fault";
    }
}

// Ctrl+Z gives the shell its main screen; fg browses on the alternate one again.
TEST(AlternateScreen, StopAndFgLeaveAndComeBack) {
    const TempFile file = HundredLines();
    PtyOptions options;
    options.process.binary = "/bin/bash";
    options.process.env = {"PS1=$ ", "HISTFILE=/dev/null", "PROMPT_COMMAND="};
    PtyProgram shell({"--norc", "--noprofile", "-i"}, options);
    ASSERT_TRUE(shell.PumpUntilShown("$"));
    shell.SendKeys(std::string(QUILLO_BINARY) + " " + file + "\r");
    ASSERT_TRUE(shell.PumpUntilShown("Lines: 1..23"));
    EXPECT_TRUE(shell.screen().alternate_screen);
    shell.SendKeys("\x1a");
    ASSERT_TRUE(shell.PumpUntilShown("Stopped"));
    EXPECT_FALSE(shell.screen().alternate_screen);
    shell.SendKeys("fg\r");
    ASSERT_TRUE(shell.PumpUntil([&] { return shell.screen().alternate_screen; }));
    ASSERT_TRUE(shell.PumpUntilShown("Lines: 1..23"));
    shell.SendKeys("\x1b[B");
    ASSERT_TRUE(shell.PumpUntilShown("Lines: 2..24"));
    shell.SendKeys("\x1b");
    ASSERT_TRUE(shell.PumpUntil([&] { return shell.screen().RowText(3) == "http://quillo.example.org"; }));
    EXPECT_FALSE(shell.screen().alternate_screen);
    // What the shell printed before, and at the stop, is in the scroll-back.
    bool stopped_line_kept = false;
    for (const std::string& line : shell.screen().scrollback) stopped_line_kept |= line.find("Stopped") != std::string::npos;
    EXPECT_TRUE(stopped_line_kept);
    shell.SendKeys("exit\r");
    EXPECT_TRUE(shell.WaitExit().has_value());
}

// Where the terminal has no alternate screen (no smcup: the Linux console; GNU
// screen, which ignores it by default) none is asked for. GNU screen keeps a
// scroll-back of its own: the shell's rows go there before the first page
// (or the usage screen) is drawn over them, once; moving the text adds nothing.
TEST(AlternateScreen, NoneWhereTheTerminalHasNone) {
    const TempFile file = HundredLines();
    struct Case {
        const char* term;
        std::vector<std::string> args;
        std::vector<std::string> scrollback;
    };
    for (const Case& c : {Case{"linux", {file}, {}}, Case{"screen", {file}, ShellRows()}, Case{"screen", {}, ShellRows()}}) {
        const std::string name = std::string(c.term) + (c.args.empty() ? " usage" : " browse");
        PtyOptions options;
        options.terminal.term = c.term;
        options.terminal.alternate_screen = false;
        options.terminal.screen_before = ShellScreen();
        if (std::string(c.term) == "screen") options.replies.secondary_attributes = "\x1b[>83;40900;0c";
        PtyProgram program(c.args, options);
        if (!c.args.empty()) {
            ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23")) << name;
            for (const std::string key : {"\x1b[B", "\x1b[6~", "\x1b[A"}) {
                program.SendKeys(key);
                ASSERT_TRUE(program.WaitIdle()) << name;
            }
            program.SendKeys("\x1b");
        }
        ASSERT_TRUE(program.WaitExit().has_value()) << name;
        EXPECT_EQ(program.output().find("\x1b[?1049"), std::string::npos) << name;
        EXPECT_EQ(program.output().find("\x1b[?1007"), std::string::npos) << name;
        EXPECT_EQ(program.screen().scrollback, c.scrollback) << name;
        if (!c.args.empty()) {
            EXPECT_EQ(program.screen().RowText(3), "http://quillo.example.org") << name;
        }
    }
}

struct MultiplexerCase {
    const char* name;
    bool tmux_set;                     // TMUX in the environment, as tmux and every program under it has
    std::string secondary_attributes;  // what the innermost multiplexer answers to CSI > c
    bool alternate_screen;             // it gives the program an alternate screen
};

void PrintTo(const MultiplexerCase& c, std::ostream* os) { *os << c.name; }

class MultiplexerTest : public ::testing::TestWithParam<MultiplexerCase> {};

// TERM=screen is GNU screen's and tmux's. GNU screen started inside tmux
// inherits TMUX, and tmux reached through sudo has lost it: what counts is the
// innermost multiplexer's answer to the secondary attributes query. GNU
// screen keeps the shell's rows in its own scroll-back before the first page;
// tmux browses on its alternate screen; either way they end up there once.
TEST_P(MultiplexerTest, ToldByItsAnswerNotByTheEnvironment) {
    const MultiplexerCase& c = GetParam();
    const TempFile file = HundredLines();
    PtyOptions options;
    options.terminal.term = "screen";
    options.terminal.alternate_screen = c.alternate_screen;
    options.terminal.screen_before = ShellScreen();
    options.replies.secondary_attributes = c.secondary_attributes;
    if (c.tmux_set) options.process.env = {"TMUX=/tmp/tmux-0/default,1234,0"};
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    EXPECT_EQ(program.screen().scrollback, c.alternate_screen ? std::vector<std::string>{} : ShellRows())
        << "GNU screen keeps the shell's rows before the first page";
    for (const std::string key : {"\x1b[B", "\x1b[6~"}) {
        program.SendKeys(key);
        ASSERT_TRUE(program.WaitIdle());
    }
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.output().find("\x1b[?1049h") != std::string::npos, c.alternate_screen);
    EXPECT_EQ(program.screen().scrollback, ShellRows());
    EXPECT_EQ(program.screen().RowText(3), "http://quillo.example.org");
}

INSTANTIATE_TEST_SUITE_P(
    Screen, MultiplexerTest,
    ::testing::Values(MultiplexerCase{"gnu_screen", false, "\x1b[>83;40900;0c", false},
                      MultiplexerCase{"gnu_screen_inside_tmux", true, "\x1b[>83;40900;0c", false},
                      MultiplexerCase{"tmux", true, "\x1b[>84;0;0c", true},
                      MultiplexerCase{"tmux_without_its_variable", false, "\x1b[>84;0;0c", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
