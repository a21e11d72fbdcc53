// What the terminal answers to the program's queries, over links that deliver
// the answers late, in bursts, or mixed with keys: every reply owed is
// counted and swallowed before the end, no key is taken for a reply, and
// nothing is drawn from a reply that does not fit the window. Timed by
// nature against the program's own bounds, which a run under valgrind does
// not stretch: CI's valgrind pass leaves these suites out.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "support/pty_run.hpp"

namespace {

TempFile HundredLines() {
    std::string bytes;
    for (int n = 1; n <= 100; ++n) bytes += "line " + std::to_string(n) + "\r\n";
    return TempFile(bytes);
}

// A box of code page 437's double lines above a row of the bytes that are C1
// controls where a terminal takes no UTF-8, then plain lines.
std::string GlyphFile() {
    std::string bytes = "\xc9\xcd\xcd\xbb\r\n\xda\xc4\xb4\xb3\r\n";
    for (int byte = 0x80; byte <= 0x9F; ++byte) bytes += static_cast<char>(byte);
    bytes += "\r\n";
    for (int n = 1; n <= 60; ++n) bytes += "text line " + std::to_string(n) + "\r\n";
    return bytes;
}

// Reads the program's output until `ms` have passed since it started.
void PumpFor(PtyProgram& program, int ms) {
    [[maybe_unused]] const bool waited =
        program.PumpUntil([&] { return SteadyMsPrecise() - program.start_ms() >= ms * TimeScale(); }, ms + 1000);
}

struct EndCase {
    const char* name;
    int signal_number;  // 0: Esc
    // A stop the kernel discards (no shell to stop to) once the first page is
    // out (0.6 s), and the end 0.2 s after it: the first page's queries and
    // the cursor's, asked again after the stop, are owed together.
    bool stopped_first = false;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class LateBurstsTest : public ::testing::TestWithParam<EndCase> {};

// The replies come 0.6 s late, each burst a further 0.1 s behind the one
// before, and the run ends 0.2 s after the queries went out, or while two
// rounds of them are owed: every reply owed, of every burst, is swallowed
// before the terminal is given back.
TEST_P(LateBurstsTest, NoReplyIsLeftForTheShell) {
    const EndCase& c = GetParam();
    const TempFile file = HundredLines();
    PtyOptions options;
    options.process.hold_terminal = true;
    options.replies.delay_ms = 600;
    options.replies.burst_gap_ms = 100;
    options.replies.sync_output = true;
    options.replies.foreground = Rgb{0xAA, 0xAA, 0xAA};
    options.replies.background = Rgb{0, 0, 0};
    PtyProgram program({file}, options);
    if (c.stopped_first) {
        ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
        program.Signal(SIGTSTP);
        program.PumpUntilQuiet(200, 200);
    } else {
        PumpFor(program, 200);
    }
    if (c.signal_number == 0) {
        program.SendKeys("\x1b");
    } else {
        program.Signal(c.signal_number);
    }
    const auto status = program.WaitExit(5000);
    ASSERT_TRUE(status.has_value());
    if (c.signal_number == 0) {
        EXPECT_TRUE(ExitedWith(*status, 0)) << *status;
    } else {
        EXPECT_TRUE(KilledBy(*status, c.signal_number)) << *status;
    }
    EXPECT_EQ(program.EchoedAfterTheEnd(), "") << "replies left for the shell";
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
}

INSTANTIATE_TEST_SUITE_P(LateReplies, LateBurstsTest,
                         ::testing::Values(EndCase{"esc", 0}, EndCase{"term", SIGTERM}, EndCase{"int", SIGINT},
                                           EndCase{"hup", SIGHUP}, EndCase{"quit", SIGQUIT}, EndCase{"usr1", SIGUSR1},
                                           EndCase{"alrm", SIGALRM}, EndCase{"esc_after_a_stop", 0, true},
                                           EndCase{"term_after_a_stop", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shift, Alt and Ctrl with F3 send what a cursor report of row 1 looks like.
// Typed while the replies are on their way (1.2 s late), they are keys: the
// UTF-8 terminal gets the glyphs in UTF-8.
TEST(Replies, ModifiedF3WhileTheProbeWaitsIsAKey) {
    const TempFile file(GlyphFile());
    PtyOptions options;
    options.replies.delay_ms = 1200;
    PtyProgram program({file}, options);
    PumpFor(program, 300);
    program.SendKeys("\x1b[1;2R\x1b[1;3R\x1b[1;5R");
    PumpFor(program, 1800);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(2), "╔══╗");
}

class ProbeAcrossASignalTest : public ::testing::TestWithParam<EndCase> {};

// A continue, or a stop the kernel discards (no shell to stop to), while
// replies are on their way (each burst 0.6 s behind the one before): each
// report goes to the query it answers, so the UTF-8 terminal keeps its glyphs
// and the shell's rows end up in the scroll-back, all of them.
TEST_P(ProbeAcrossASignalTest, EachReportAnswersItsOwnQuery) {
    const TempFile file(GlyphFile());
    PtyOptions options;
    options.replies.burst_gap_ms = 600;
    options.terminal.screen_before = "shell 1\r\nshell 2\r\nshell 3\r\n$ quillo\r\n";
    PtyProgram program({file}, options);
    PumpFor(program, 200);
    program.Signal(GetParam().signal_number);
    PumpFor(program, 2200);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(2), "╔══╗");
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().scrollback, (std::vector<std::string>{"shell 1", "shell 2", "shell 3", "$ quillo"}));
}

INSTANTIATE_TEST_SUITE_P(ProbeWaits, ProbeAcrossASignalTest,
                         ::testing::Values(EndCase{"cont", SIGCONT}, EndCase{"discarded_stop", SIGTSTP}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AbsurdRowCase {
    const char* name;
    int row;
    std::string term;
    bool browse;  // else the usage screen
};

void PrintTo(const AbsurdRowCase& c, std::ostream* os) { *os << c.name; }

class AbsurdCursorRowTest : public ::testing::TestWithParam<AbsurdRowCase> {};

// A run whose terminal reports every cursor on `row`: what it sent.
std::string OutputWithCursorRow(const AbsurdRowCase& c, int row) {
    const TempFile file = HundredLines();
    PtyOptions options;
    options.terminal.term = c.term;
    options.replies.cursor_row = row;
    options.terminal.screen_before = "shell 1\r\nshell 2\r\n$ ";
    PtyProgram program(c.browse ? std::vector<std::string>{file} : std::vector<std::string>{}, options);
    if (c.browse) {
        EXPECT_TRUE(program.PumpUntilShown("Lines: 1..23"));
        program.SendKeys("\x1b");
    }
    EXPECT_TRUE(program.WaitExit().has_value());
    EXPECT_LE(program.screen().scrollback_lines, 25);
    std::string out = program.output();
    out.erase(0, out.find("\x1b[c") + 3);  // the file's name differs from run to run
    return out;
}

// A terminal that reports a row far below its window: everything drawn from
// the report is drawn as from the window's last row, and the push of the
// shell's rows into the scroll-back is at most a window's worth.
TEST_P(AbsurdCursorRowTest, IsTakenAsTheWindowsLastRow) {
    const AbsurdRowCase& c = GetParam();
    const std::string absurd = OutputWithCursorRow(c, c.row);
    const std::string last_row = OutputWithCursorRow(c, 25);
    EXPECT_EQ(std::count(absurd.begin(), absurd.end(), '\n'), std::count(last_row.begin(), last_row.end(), '\n'));
    EXPECT_EQ(absurd.find(std::to_string(c.row)), std::string::npos) << "a move to the reported row";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AbsurdCursorRowTest,
    ::testing::Values(AbsurdRowCase{"xterm_browse", 99999, "xterm-256color", true},
                      AbsurdRowCase{"xterm_usage", 99999, "xterm-256color", false},
                      AbsurdRowCase{"xterm_browse_huge", 99999999, "xterm-256color", true},
                      AbsurdRowCase{"screen_browse", 99999, "screen", true},
                      AbsurdRowCase{"screen_usage_huge", 99999999, "screen", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every update ends its synchronized block; an end that cuts one short (an
// ending signal while the terminal has read nothing for 0.4 s and the
// update waits for room) still closes it, after a CAN for the sequence it may
// have cut, and leaves the alternate screen.
class StalledEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(StalledEndTest, ClosesTheUpdateItCut) {
    const int signal_number = GetParam().signal_number;
    std::string lines;
    for (int n = 1; n <= 3000; ++n) lines += "a rather long line of text, number " + std::to_string(n) + ", to fill the row\r\n";
    const TempFile file(lines);
    PtyOptions options;
    options.replies.sync_output = true;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    program.SendKeys("\x1b[6~");
    ASSERT_TRUE(program.WaitIdle());
    ASSERT_NE(program.output().find("\x1b[?2026h"), std::string::npos) << "synchronized output is in use";
    // Nothing is read from here on: the terminal's buffer fills, and an update
    // waits for room halfway.
    for (int k = 0; k < 100; ++k) {
        program.SendKeys("\x1b[6~");
        program.WaitExitWithoutReading(10);
    }
    program.Signal(signal_number);
    program.WaitExitWithoutReading(400);
    const auto status = program.WaitExit(3000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(KilledBy(*status, signal_number)) << *status;
    const std::string& out = program.output();
    const size_t last_open = out.rfind("\x1b[?2026h");
    const size_t closed = out.find("\x1b[?2026l", last_open);
    EXPECT_NE(closed, std::string::npos) << "the last update stays open";
    const size_t cancel = out.find('\x18', last_open);
    EXPECT_NE(cancel, std::string::npos) << "no CAN after the cut";
    EXPECT_LT(cancel, closed) << "the CAN comes first";
    EXPECT_FALSE(program.screen().alternate_screen);
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
}

INSTANTIATE_TEST_SUITE_P(StalledEnds, StalledEndTest, ::testing::Values(EndCase{"term", SIGTERM}, EndCase{"hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OneByteCase {
    const char* name;
    int delay_ms;
};

void PrintTo(const OneByteCase& c, std::ostream* os) { *os << c.name; }

class OneByteTerminalTest : public ::testing::TestWithParam<OneByteCase> {};

// The one-byte look-alikes of the glyph file's rows.
std::vector<std::string> LookalikeRows() {
    std::vector<std::string> rows = {"+--+", "+-+|", std::string(32, '?')};
    for (int n = 1; n <= 60; ++n) rows.push_back("text line " + std::to_string(n));
    return rows;
}

// A terminal that takes no UTF-8 (xterm +u8, an ISO-8859-1 locale) acts on
// the bytes 0x80 to 0x9F: none goes to it, before or after its answer, but
// the probe's own two bytes; every page it shows is the look-alikes, whole.
TEST_P(OneByteTerminalTest, GetsNoByteFromC1Up) {
    const OneByteCase& c = GetParam();
    const TempFile file(GlyphFile());
    PtyOptions options;
    options.terminal.utf8 = false;
    options.replies.delay_ms = c.delay_ms;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    PumpFor(program, c.delay_ms + 300);
    ASSERT_TRUE(program.WaitIdle());
    const std::vector<std::string> rows = LookalikeRows();
    auto expect_page = [&](size_t top, const char* after) {
        for (int row = 2; row <= 24; ++row) {
            const size_t line = top + static_cast<size_t>(row - 2);
            EXPECT_EQ(program.screen().RowText(row), line < rows.size() ? rows[line] : "") << after << ", row " << row;
        }
    };
    expect_page(0, "first page");
    for (const auto& [key, top, name] : {std::tuple{"\x1b[6~", size_t{22}, "PgDn"}, std::tuple{"\x1b[F", size_t{40}, "End"},
                                         std::tuple{"\x1b[H", size_t{0}, "Home"}}) {
        program.SendKeys(key);
        ASSERT_TRUE(program.WaitIdle());
        expect_page(top, name);
    }
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    std::string out = program.output();
    const size_t probe = out.find("\xc3\xa9");
    if (probe != std::string::npos) out.erase(probe, 2);
    const auto high = std::find_if(out.begin(), out.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
    EXPECT_EQ(high, out.end()) << "a byte from 0x80 up at " << (high - out.begin());
}

INSTANTIATE_TEST_SUITE_P(Replies, OneByteTerminalTest,
                         ::testing::Values(OneByteCase{"answers_at_once", 0}, OneByteCase{"answers_late", 300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
