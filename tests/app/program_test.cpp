// The whole program in a pseudo-terminal: usage, load report, quiet failures,
// exit screen and fatal errors, as a person at a terminal would see them.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/preloaded.hpp"
#include "support/pty_run.hpp"
#include "support/sanitized.hpp"
#include "support/screen_checks.hpp"

namespace {

std::vector<Segment> BannerSegments(int bg) {
    const int b = bg << 4;
    return {{"Quillo/2 ", b | 12}, {"(", b | 11}, {"C", b | 15},     {")", b | 11},
            {"opyright ", b | 15}, {"2026, ", b | 9}, {"The Quillo Project", b | 10}};
}

std::vector<Segment> AddressSegments(const std::string& scheme, int bg) {
    const int b = bg << 4;
    return {{scheme, b | 15}, {"quillo", b | 12}, {".", b | 15}, {"example", b | 12}, {".", b | 15}, {"org", b | 12}};
}

void ExpectUsageScreen(const VtermScreen& screen, int bg) {
    const int b = bg << 4;
    ExpectSegments(screen, 1, 1, BannerSegments(bg));
    EXPECT_EQ(screen.RowText(2), "");
    ExpectSegments(screen, 3, 1,
                   {{"Usage ", b | 14}, {":  ", b | 7}, {"QUILLO ", b | 15}, {"[Drive:[\\Path\\]] ", b | 7},
                    {"FileName.Ext", b | 15}});
    EXPECT_EQ(screen.RowText(4), "");
    std::vector<Segment> contact = AddressSegments("http://", bg);
    contact.push_back({" / telnet://", b | 15});
    const std::vector<Segment> telnet = AddressSegments("", bg);
    contact.insert(contact.end(), telnet.begin() + 1, telnet.end());
    contact.push_back({" ", b | 12});
    ExpectSegments(screen, 5, 1, contact);
    EXPECT_EQ(screen.RowText(5), "http://quillo.example.org / telnet://quillo.example.org");
    EXPECT_EQ(screen.CursorCol(), 1);
    EXPECT_EQ(screen.CursorRow(), 6);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageScreenTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageScreenTest, ShowsUsageAndExitsZero) {
    PtyProgram program(GetParam().args);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    ExpectUsageScreen(program.screen(), 0);
    ExpectBackground(program.screen(), 10, 1, 80, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, UsageScreenTest,
                         ::testing::Values(UsageCase{"no_argument", {}}, UsageCase{"blanks_only", {" \t "}},
                                           UsageCase{"two_words", {"a", "b"}},
                                           UsageCase{"name_with_blank", {"my file.txt"}},
                                           UsageCase{"word_over_255", {std::string(256, 'n')}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, UsageScreenTakesTheColoursFoundAtStart) {
    PtyOptions options;
    options.replies.foreground = Rgb{0xAA, 0xAA, 0xAA};
    options.replies.background = Rgb{0x00, 0x00, 0xAA};
    options.terminal.shown_default_bg = 1;
    PtyProgram program({}, options);
    ASSERT_TRUE(program.WaitExit().has_value());
    ExpectUsageScreen(program.screen(), 1);
    ExpectBackground(program.screen(), 10, 1, 80, 1);
}

TEST(Program, FilesThatDoNotOpenLeaveTheScreenAlone) {
    char dir[] = "/tmp/quillo-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The longest name the program takes is opened (and fails), not refused as a usage error.
    const std::string longest = "/tmp/" + std::string(250, 'n');
    for (const std::string& name : {std::string("/nonexistent/file.txt"), std::string(dir), longest}) {
        PtyOptions options;
        options.terminal.screen_before = "hello\r\nworld";
        PtyProgram program({name}, options);
        const auto status = program.WaitExit();
        ASSERT_TRUE(status.has_value()) << name;
        EXPECT_TRUE(ExitedWith(*status, 0)) << name;
        EXPECT_EQ(program.screen().RowText(1), "hello") << name;
        EXPECT_EQ(program.screen().RowText(2), "world") << name;
        EXPECT_EQ(program.screen().RowText(3), "") << name;
        EXPECT_EQ(program.screen().CursorCol(), 6) << name;
        EXPECT_EQ(program.screen().CursorRow(), 2) << name;
    }
    rmdir(dir);
}

// Where a mode query (DECRQM, which some terminals print the end of) went out
// off the alternate screen, the offset of the first; npos when none did.
size_t ModeQueryOffTheAlternateScreen(const std::string& out) {
    bool alternate = false;
    for (size_t at = 0; at < out.size(); ++at) {
        if (out.compare(at, 7, "\x1b[?1049") == 0 && at + 7 < out.size()) alternate = out[at + 7] == 'h';
        if (out.compare(at, 3, "\x1b[?") == 0) {
            const size_t end = out.find_first_not_of("0123456789", at + 3);
            if (end != std::string::npos && out.compare(end, 2, "$p") == 0 && !alternate) return at;
        }
    }
    return std::string::npos;
}

struct OrdinaryEndCase {
    const char* name;
    std::vector<std::string> args;  // "@file" stands for a file of 100 lines, "@empty" for an empty one
    bool browses;                   // Esc leaves the browse screen
    bool writes_nothing;            // nothing at all reaches the terminal
};

void PrintTo(const OrdinaryEndCase& c, std::ostream* os) { *os << c.name; }

class OrdinaryEndTest : public ::testing::TestWithParam<OrdinaryEndCase> {};

// Every ordinary end leaves no CAN or SUB behind (several terminals draw them
// before the prompt), mode queries go out only on the alternate screen (some
// terminals print their final 'p'), and a file that cannot be opened writes
// nothing at all, not even the start-up queries.
TEST_P(OrdinaryEndTest, LeavesNoStrayByteOnTheMainScreen) {
    const OrdinaryEndCase& c = GetParam();
    std::string lines;
    for (int i = 1; i <= 100; ++i) lines += "line " + std::to_string(i) + "\r\n";
    const TempFile file(lines), empty("");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "@file" ? file : arg == "@empty" ? empty : arg);
    PtyOptions options;
    options.replies.alt_scroll_state = 2;
    options.replies.sync_output = true;
    PtyProgram program(args, options);
    if (c.browses) {
        ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
        ASSERT_TRUE(program.WaitIdle());
        program.SendKeys("\x1b");
    }
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    const std::string& out = program.output();
    EXPECT_EQ(out.find_first_of("\x18\x1a"), std::string::npos) << "CAN or SUB written";
    EXPECT_EQ(ModeQueryOffTheAlternateScreen(out), std::string::npos) << "a mode query on the main screen";
    if (c.writes_nothing) {
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, OrdinaryEndTest,
                         ::testing::Values(OrdinaryEndCase{"esc", {"@file"}, true, false},
                                           OrdinaryEndCase{"usage_screen", {}, false, false},
                                           OrdinaryEndCase{"empty_file", {"@empty"}, false, false},
                                           OrdinaryEndCase{"missing_file", {"/nonexistent/file.txt"}, false, true},
                                           OrdinaryEndCase{"folder", {"/tmp"}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, EmptyFileLeavesOnlyTheLoadReport) {
    const TempFile file("");
    PtyOptions options;
    options.terminal.screen_before = "earlier\r\n\x1b[5;1Hprompt$";
    PtyProgram program({file}, options);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    EXPECT_EQ(program.screen().RowText(1), "earlier");
    EXPECT_EQ(program.screen().RowText(5), "prompt$ All 0 Lines of " + file + " read.");
    EXPECT_EQ(program.screen().CursorRow(), 6);
    EXPECT_EQ(program.screen().CursorCol(), 1);
}

// A terminal that does not say where its cursor is still gets the report of an
// empty file at its cursor, reached by relative moves, never over row 1.
TEST(Program, EmptyFileReportWithoutACursorReplyStaysAtTheCursor) {
    const TempFile file("");
    for (const std::string& before : {std::string("earlier\r\n\x1b[5;1Hprompt$"), std::string("top\x1b[25;1Hbottom$")}) {
        PtyOptions options;
        options.replies.answer_cursor = false;
        options.terminal.screen_before = before;
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.WaitExit().has_value());
        const VtermScreen& screen = program.screen();
        const bool bottom = before.find("bottom") != std::string::npos;
        EXPECT_EQ(screen.RowText(1), bottom ? "" : "earlier");
        EXPECT_EQ(screen.RowText(bottom ? 24 : 5), (bottom ? "bottom$" : "prompt$") + std::string(" All 0 Lines of ") + file + " read.");
        EXPECT_EQ(screen.CursorRow(), bottom ? 25 : 6);
        EXPECT_EQ(screen.CursorCol(), 1);
    }
}

// A terminal taller than the model can be (1000 rows): the report of an empty
// file still lands at the cursor, below the model's last row.
TEST(Program, EmptyFileReportBelowTheRowCap) {
    const TempFile file("");
    PtyOptions options;
    options.window.rows = 1100;
    options.terminal.screen_before = "\x1b[1050;1Hprompt$";
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().RowText(1050), "prompt$ All 0 Lines of " + file + " read.");
    EXPECT_EQ(program.screen().RowText(1000), "");
    EXPECT_EQ(program.screen().CursorRow(), 1051);
    EXPECT_EQ(program.screen().CursorCol(), 1);
}

// A terminal taller than the model: the report of an empty file goes at the
// shell's cursor wherever it stands, the model's last row and below it
// included, the screen scrolls only where the report's line end is on the
// bottom row, and the shell's next prompt lands on the row after the report,
// overwriting nothing.
TEST(Program, EmptyFileReportInATallTerminalLeavesTheShellItsRows) {
    const TempFile file("");
    for (const int cursor_row : {999, 1000, 1001, 1100}) {
        PtyOptions options;
        options.window.rows = 1100;
        options.terminal.screen_before = "\x1b[" + std::to_string(cursor_row - 1) + ";1Hshell last\r\n";
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.WaitExit().has_value()) << cursor_row;
        program.screen().Feed("next$");
        const int report_row = cursor_row == 1100 ? 1099 : cursor_row;  // the bottom row's line end scrolls
        EXPECT_EQ(program.screen().RowText(report_row - 1), "shell last") << cursor_row;
        EXPECT_EQ(program.screen().RowText(report_row), " All 0 Lines of " + file + " read.") << cursor_row;
        EXPECT_EQ(program.screen().RowText(report_row + 1), "next$") << cursor_row;
        EXPECT_EQ(program.screen().RowText(1), "") << cursor_row << ": nothing went to the top";
    }
}

TEST(Program, LoadReportOnTheBottomRowScrollsTheScreen) {
    const TempFile file("\x1a");
    PtyOptions options;
    options.terminal.screen_before = "top\x1b[25;1Hbottom";
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().RowText(24), "bottom All 0 Lines of " + file + " read.");
    EXPECT_EQ(program.screen().RowText(25), "");
    EXPECT_EQ(program.screen().RowText(1), "");  // "top" scrolled away
}

TEST(Program, EscShowsTheExitScreen) {
    const TempFile file("one\r\ntwo\r\n");
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    ExpectSegments(program.screen(), 1, 1, BannerSegments(0));
    EXPECT_EQ(program.screen().RowText(2), "");
    ExpectSegments(program.screen(), 3, 1, AddressSegments("http://", 0));
    EXPECT_EQ(program.screen().RowText(3), "http://quillo.example.org");
    for (int row = 4; row <= 25; ++row) EXPECT_EQ(program.screen().RowText(row), "") << row;
    ExpectBackground(program.screen(), 20, 1, 80, 0);
    EXPECT_EQ(program.screen().CursorCol(), 1);
    EXPECT_EQ(program.screen().CursorRow(), 4);
}

TEST(Program, ReadErrorReportsOnceOnStandardError) {
    const TempFile err("");
    PtyOptions options;
    options.process.stderr_path = err;
    PtyProgram program({"/proc/self/mem"}, options);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 5));
    const std::string report = ReadWhole(err);
    EXPECT_TRUE(std::regex_match(report, std::regex("Runtime error 5 at [0-9A-F]{8} TID=1\\.\r\n"))) << report;
    EXPECT_EQ(program.screen().RowText(1), "") << "no load report";
}

// The program's address as the report gives it, or "" when it is not there.
std::string ReportedAddress(const std::string& report) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex("^Runtime error [0-9]+ at ([0-9A-F]{8}) "))) return "";
    return match[1];
}

// What addr2line makes of an address in the program: "file:line".
std::string SourceLineOf(const std::string& address) {
    const std::string command = std::string("addr2line -e ") + QUILLO_BINARY + " 0x" + address;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[512] = "";
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    pclose(pipe);
    return line;
}

struct RealFaultCase {
    const char* kind;
    int number;
    const char* exception;
};

void PrintTo(const RealFaultCase& c, std::ostream* os) { *os << c.kind; }

class RealFaultTest : public ::testing::TestWithParam<RealFaultCase> {};

// A real fault, inside a library the program calls: the report has the fault's
// number and code, and an address that is the same in every run and that
// addr2line turns into a line of the program's own source.
TEST_P(RealFaultTest, ReportNamesAPlaceInTheProgram) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer reports the fault first";
    const RealFaultCase& c = GetParam();
    const TempFile file("one\r\n");
    std::vector<std::string> addresses;
    for (int run = 0; run < 2; ++run) {
        const TempFile err("");
        PtyOptions options;
        options.process.stderr_path = err;
        FaultAtAResize(options, c.kind);
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: "));
        ResizeToFault(program);
        const auto status = program.WaitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(ExitedWith(*status, c.number)) << *status;
        const std::string report = ReadWhole(err);
        EXPECT_TRUE(std::regex_match(report, std::regex("Runtime error " + std::to_string(c.number) +
                                                        " at [0-9A-F]{8} \\(Exception " + c.exception + "\\) TID=1\\.\r\n")))
            << report;
        EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
        addresses.push_back(ReportedAddress(report));
    }
    EXPECT_EQ(addresses[0], addresses[1]) << "the same fault, the same address";
    const std::string source = SourceLineOf(addresses[0]);
    EXPECT_NE(source.find("terminal.cpp:"), std::string::npos) << addresses[0] << " is " << source;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealFaultTest,
                         ::testing::Values(RealFaultCase{"segv", 216, "C0000005"}, RealFaultCase{"fpe", 200, "C000009B"},
                                           RealFaultCase{"stack", 202, "80010001"}),
                         [](const auto& info) { return std::string(info.param.kind); });

// Keys typed while the program starts, before it has drawn anything, are
// kept in order and act once the first page is up.
TEST(Program, KeysTypedAheadOfTheFirstPageAreKept) {
    std::string bytes;
    for (int n = 1; n <= 100; ++n) bytes += "line " + std::to_string(n) + "\r\n";
    const TempFile file(bytes);
    PtyProgram program({file});
    program.SendKeys("\x1b[B\x1b[B\x1b[6~");
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(25).substr(62), "Lines: 25..47");
}

// Esc leaves after its 50 ms wait: well before the half second that would
// turn Esc and the next key into an Alt key.
TEST(Program, EscLeavesWithinItsWait) {
    const TempFile file("one\r\ntwo\r\n");
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    ASSERT_TRUE(program.WaitIdle());
    const int64_t sent = SteadyMs();
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    const int64_t took = SteadyMs() - sent;
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    EXPECT_GE(took, 50);
    EXPECT_LT(took, 300 * TimeScale());
}

struct QueryCase {
    const char* term;
    bool asks_sync_mode;
};

// The mode query goes to every terminal but the Linux console, which prints
// the final byte of a query it does not know.
TEST(Program, StartupQueriesFitTheTerminal) {
    const TempFile file("one\r\n");
    // Mode queries go out on the alternate screen only: GNU screen and the
    // Linux console have none for the program.
    for (const QueryCase& c : {QueryCase{"xterm-256color", true}, QueryCase{"screen", false}, QueryCase{"linux", false}}) {
        PtyOptions options;
        options.terminal.term = c.term;
        if (std::string(c.term) == "screen") options.replies.secondary_attributes = "\x1b[>83;40900;0c";
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: ")) << c.term;
        EXPECT_EQ(program.output().find("\x1b[?2026$p") != std::string::npos, c.asks_sync_mode) << c.term;
        EXPECT_NE(program.output().find("\x1b[c"), std::string::npos) << c.term;
    }
}

// A terminal whose theme is no VGA palette gets its own default colours back
// for the colours found at start: the usage screen clears to exactly the
// user's background, its light-grey texts are the user's foreground, and after
// the exit screen the shell goes on in a screen that looks like its own.
TEST(Colours, DarkThemeKeepsItsOwnColours) {
    PtyOptions options;
    options.replies.foreground = Rgb{0xD0, 0xD0, 0xD0};
    options.replies.background = Rgb{0x1E, 0x1E, 0x2E};
    PtyProgram usage({}, options);
    ASSERT_TRUE(usage.WaitExit().has_value());
    ExpectUsageScreen(usage.screen(), 0);
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) ASSERT_EQ(usage.screen().Raw(col, row).bg, -1) << col << "," << row;
    }
    EXPECT_EQ(usage.screen().Raw(7, 3).fg, -1) << "the colon in light grey is the theme's foreground";
    EXPECT_EQ(usage.screen().Raw(1, 3).fg, 14) << "Usage stays yellow";

    const TempFile file("one\r\n");
    PtyProgram browse({file}, options);
    ASSERT_TRUE(browse.PumpUntilShown("Lines: "));
    EXPECT_EQ(browse.screen().Raw(1, 2).bg, 1) << "the text area stays blue";
    browse.SendKeys("\x1b");
    ASSERT_TRUE(browse.WaitExit().has_value());
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(browse.screen().Raw(40, row).bg, -1) << row;
}

// Black on white: drawn in its own colours the usage screen's texts would
// vanish, so it is drawn in light grey on black, explicitly.
TEST(Colours, LightThemeGetsAReadableUsageScreen) {
    PtyOptions options;
    options.replies.foreground = Rgb{0x00, 0x00, 0x00};
    options.replies.background = Rgb{0xFF, 0xFF, 0xFF};
    PtyProgram program({}, options);
    ASSERT_TRUE(program.WaitExit().has_value());
    ExpectUsageScreen(program.screen(), 0);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(program.screen().Raw(40, row).bg, 0) << row;
    EXPECT_EQ(program.screen().Raw(7, 3).fg, 7);
}

// The Linux console shows SGR 90-97 as bold plus a colour and keeps the bold
// until SGR 22 or 0: no normal foreground may be set while it lasts.
std::string BoldLeaks(const std::string& output) {
    bool bold = false;
    for (size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 2)) {
        const size_t end = output.find_first_of("mHABCDJKrhlpcnMLX", at + 2);
        if (end == std::string::npos || output[end] != 'm') continue;
        std::stringstream params(output.substr(at + 2, end - at - 2));
        std::string code;
        if (end == at + 2) bold = false;  // CSI m is CSI 0 m
        while (std::getline(params, code, ';')) {
            const int n = code.empty() ? 0 : std::stoi(code);
            if (n == 0 || n == 22) bold = false;
            if (n >= 90 && n <= 97) bold = true;
            if (((n >= 30 && n <= 37) || n == 39) && bold) return "normal foreground " + code + " while bold, at byte " + std::to_string(at);
        }
    }
    return "";
}

TEST(Colours, LinuxConsoleIntensityIsClearedForNormalColours) {
    std::string bytes;
    for (int n = 1; n <= 100; ++n) bytes += "line " + std::to_string(n) + "\r\n";
    const TempFile file(bytes);
    PtyOptions options;
    options.terminal.term = "linux";
    PtyProgram browse({file}, options);
    ASSERT_TRUE(browse.PumpUntilShown("Lines: "));
    for (const char* key : {"\x1b[B", "\x1b[6~", "\x1b[4~", "\x1b[A", "\x1b[1~"}) {
        browse.SendKeys(key);
        ASSERT_TRUE(browse.WaitIdle());
    }
    browse.SendKeys("\x1b");
    ASSERT_TRUE(browse.WaitExit().has_value());
    EXPECT_EQ(BoldLeaks(browse.output()), "") << "browse and exit screens";
    PtyProgram usage({}, options);
    ASSERT_TRUE(usage.WaitExit().has_value());
    EXPECT_EQ(BoldLeaks(usage.output()), "") << "usage screen";
}

// The usage screen needs the start-up replies (the colours, the cursor): its
// wait ends with the device-attributes reply, not at the bound, which only a
// terminal that answers nothing costs. The browse screen, drawn whole in its
// own colours, waits only for the probe that tells how its glyphs go out.
TEST(StartupWait, EndsWithTheLastReplyAndOnlyWhereNeeded) {
    const TempFile file("one\r\n");
    auto usage_ms = [&](bool silent) {
        PtyOptions options;
        options.replies.silent = silent;
        PtyProgram program({}, options);
        EXPECT_TRUE(program.WaitExit().has_value());
        return SteadyMsPrecise() - program.start_ms();
    };
    auto first_page_ms = [&](bool silent) {
        PtyOptions options;
        options.replies.silent = silent;
        PtyProgram program({file}, options);
        EXPECT_TRUE(program.PumpUntil([&] { return program.screen().RowText(2) == "one"; }));
        return SteadyMsPrecise() - program.start_ms();
    };
    EXPECT_LT(usage_ms(false), 100 * TimeScale());
    const double silent_usage = usage_ms(true);
    EXPECT_GT(silent_usage, 1000) << "the bound, for a terminal that says nothing";
    EXPECT_LT(silent_usage, 3000);
    EXPECT_LT(first_page_ms(false), 100 * TimeScale());
    // The page's glyphs wait for the terminal to tell whether it takes UTF-8.
    const double silent_first_page = first_page_ms(true);
    EXPECT_GT(silent_first_page, 1000) << "the bound, for a terminal that says nothing";
    EXPECT_LT(silent_first_page, 3000);
}

// A PC colour as the VGA palette shows it, or the terminal's default (-1)
// as `fallback`.
Rgb ShownRgb(int colour, const Rgb& fallback) {
    static const Rgb kVga[16] = {{0, 0, 0},       {0, 0, 0xAA},    {0, 0xAA, 0},    {0, 0xAA, 0xAA},
                                 {0xAA, 0, 0},    {0xAA, 0, 0xAA}, {0xAA, 0x55, 0}, {0xAA, 0xAA, 0xAA},
                                 {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
                                 {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
    return colour < 0 ? fallback : kVga[colour];
}

double Brightness(const Rgb& rgb) { return (0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b) / 255.0; }

// Every glyph of the first `rows` rows stands out from its background on a
// terminal whose default colours are black on white.
void ExpectReadableOnWhite(const VtermScreen& screen, int rows, const std::string& what) {
    const Rgb black{0, 0, 0}, white{0xFF, 0xFF, 0xFF};
    for (int row = 1; row <= rows; ++row) {
        for (int col = 1; col <= screen.cols(); ++col) {
            const ShownCell cell = screen.Raw(col, row);
            if (cell.ch == U' ') continue;
            const double contrast = std::abs(Brightness(ShownRgb(cell.fg, black)) - Brightness(ShownRgb(cell.bg, white)));
            EXPECT_GT(contrast, 0.2) << what << ": row " << row << " col " << col << " '" << Utf8(cell.ch) << "'";
        }
    }
}

// tmux 3.3, urxvt and a slow link tell no colours: the usage and exit screens
// must stay readable on a white terminal all the same.
TEST(Colours, UntoldBackgroundGetsExplicitColours) {
    {
        PtyProgram program({});  // answers the cursor and attribute queries, no colour query
        ASSERT_TRUE(program.WaitExit().has_value());
        EXPECT_EQ(program.screen().RowText(3).substr(0, 10), "Usage :  Q");
        ExpectReadableOnWhite(program.screen(), 5, "usage screen");
    }
    const TempFile file("one\r\ntwo\r\n");
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().RowText(3), "http://quillo.example.org");
    ExpectReadableOnWhite(program.screen(), 3, "exit screen");
}

// GNU screen passes on the background query but never the foreground one: its
// usage screen ends as soon as the background reply is in, not at the bound.
TEST(StartupWait, GnuScreenNeedsOnlyTheBackgroundReply) {
    PtyOptions options;
    options.terminal.term = "screen";
    options.replies.secondary_attributes = "\x1b[>83;40900;0c";
    options.replies.background = Rgb{0, 0, 0};
    options.replies.colour_delay_ms = 300;
    PtyProgram program({}, options);
    ASSERT_TRUE(program.WaitExit().has_value());
    const double took = SteadyMsPrecise() - program.start_ms();
    EXPECT_GT(took, 300 * TimeScale());
    EXPECT_LT(took, (300 + 100) * TimeScale()) << "waited for a foreground reply that never comes";
    ExpectUsageScreen(program.screen(), 0);
}

enum class SlowPath { Usage, EmptyFile, MissingFile, Browse };

struct SlowLinkCase {
    const char* name;
    SlowPath path;
    int reply_delay_ms;
    int colour_reply_delay_ms;  // 0: with the others
    std::string term = "xterm-256color";
};

void PrintTo(const SlowLinkCase& c, std::ostream* os) { *os << c.name; }

class SlowLinkTest : public ::testing::TestWithParam<SlowLinkCase> {};

// Over a link whose replies come late, each path is right all the same: what
// it draws uses the replies, a path that draws nothing moves no cursor, and no
// reply is left for the shell to read as typed input.
TEST_P(SlowLinkTest, RepliesAreAwaitedAndSwallowed) {
    const SlowLinkCase& c = GetParam();
    const TempFile lines("one\r\ntwo\r\n"), empty("");
    PtyOptions options;
    options.terminal.term = c.term;
    if (c.term == "screen") options.replies.secondary_attributes = "\x1b[>83;40900;0c";
    options.process.hold_terminal = true;
    options.replies.delay_ms = c.reply_delay_ms;
    options.replies.colour_delay_ms = c.colour_reply_delay_ms;
    options.replies.foreground = Rgb{0xAA, 0xAA, 0xAA};
    options.replies.background = Rgb{0x00, 0x00, 0xAA};
    options.terminal.shown_default_bg = 1;
    options.terminal.screen_before = "earlier\r\n\x1b[5;1Hprompt$";
    std::vector<std::string> args;
    if (c.path == SlowPath::EmptyFile) args = {empty};
    if (c.path == SlowPath::MissingFile) args = {"/nonexistent/file.txt"};
    if (c.path == SlowPath::Browse) args = {lines};
    PtyProgram program(args, options);
    if (c.path == SlowPath::Browse) {
        ASSERT_TRUE(program.PumpUntilShown("Lines: "));
        program.SendKeys("\x1b");
    }
    const auto status = program.WaitExit(5000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    const VtermScreen& screen = program.screen();
    switch (c.path) {
        case SlowPath::Usage:
            ExpectUsageScreen(screen, 1);
            ExpectBackground(screen, 10, 1, 80, 1);
            break;
        case SlowPath::EmptyFile:
            EXPECT_EQ(screen.RowText(5), "prompt$ All 0 Lines of " + empty + " read.");
            EXPECT_EQ(screen.CursorRow(), 6);
            break;
        case SlowPath::MissingFile:
            EXPECT_EQ(screen.RowText(5), "prompt$");
            EXPECT_EQ(screen.CursorCol(), 8);
            EXPECT_EQ(screen.CursorRow(), 5);
            break;
        case SlowPath::Browse: EXPECT_EQ(screen.RowText(3), "http://quillo.example.org"); break;
    }
    EXPECT_EQ(program.EchoedAfterTheEnd(), "") << "replies left for the shell";
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SlowLinkTest,
    ::testing::Values(SlowLinkCase{"usage_400ms", SlowPath::Usage, 400, 0},
                      SlowLinkCase{"usage_1s", SlowPath::Usage, 1000, 0},
                      SlowLinkCase{"empty_file_400ms", SlowPath::EmptyFile, 400, 0},
                      SlowLinkCase{"empty_file_1s", SlowPath::EmptyFile, 1000, 0},
                      SlowLinkCase{"missing_file_400ms", SlowPath::MissingFile, 400, 0},
                      SlowLinkCase{"missing_file_1s", SlowPath::MissingFile, 1000, 0},
                      SlowLinkCase{"browse_400ms", SlowPath::Browse, 400, 0},
                      SlowLinkCase{"browse_1s", SlowPath::Browse, 1000, 0},
                      // GNU screen answers the cursor and attributes at once, and the colours
                      // come from the terminal around it, later.
                      SlowLinkCase{"screen_usage", SlowPath::Usage, 0, 400, "screen"},
                      SlowLinkCase{"screen_missing_file", SlowPath::MissingFile, 0, 400, "screen"},
                      SlowLinkCase{"screen_empty_file", SlowPath::EmptyFile, 0, 400, "screen"}),
    [](const auto& info) { return std::string(info.param.name); });

// Scroll margins and origin mode left set by an earlier program: the first
// page is drawn where it belongs all the same.
TEST(Program, StateLeftByAnEarlierProgramIsReset) {
    std::string bytes;
    for (int n = 1; n <= 100; ++n) bytes += "line " + std::to_string(n) + "\r\n";
    const TempFile file(bytes);
    PtyOptions options;
    options.terminal.screen_before = "\x1b[5;10r\x1b[?6h\x1b[4h";
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.SendKeys("\x1b[B\x1b[B");
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(1).substr(0, 9), " Quillo/2");
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(program.screen().RowText(row), "line " + std::to_string(row + 1)) << row;
    EXPECT_EQ(program.screen().RowText(25).substr(62), "Lines: 3..25");
    EXPECT_EQ(program.screen().CursorRow(), 25);
}

TEST(Program, WithoutATerminalEndsAtOnce) {
    const TempFile file("one\r\ntwo\r\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{file}}) {
        PtyOptions options;
        options.process.detached = true;
        PtyProgram program(args, options);
        const auto status = program.WaitExit(1000);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(ExitedWith(*status, 0));
    }
}

}  // namespace
