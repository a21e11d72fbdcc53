// The browse screen: layout, paging, the shown name, and keys that do nothing.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "browse/browse.hpp"
#include "console/console.hpp"
#include "lines/arena.hpp"
#include "lines/line_table.hpp"
#include "lines/memory.hpp"
#include "support/pty_run.hpp"
#include "support/screen_checks.hpp"

namespace {

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kPageUp = "\x1b[5~", kPageDown = "\x1b[6~", kHome = "\x1b[H",
                  kEnd = "\x1b[F";

std::string LineOf(int n) { return ("Line " + std::to_string(n) + ": " + std::string(80, 'a' + n % 26)).substr(0, 80); }

TempFile FileOfLines(int count) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) bytes += LineOf(n) + "\r\n";
    return TempFile(bytes);
}

// The line range as the status row shows it, from column `col` on.
std::string Range(const VtermScreen& screen, int row, int col = 70) {
    std::string text = screen.RowText(row);
    return text.size() >= static_cast<size_t>(col) ? text.substr(static_cast<size_t>(col - 1)) : "";
}

double MemAvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    double kib = 0;
    for (std::string key; meminfo >> key;) {
        if (key == "MemAvailable:") meminfo >> kib;
    }
    return kib * 1024;
}

// `text` with blanks to `cols` cells.
std::string Padded(const std::string& text, size_t cols) { return text + std::string(cols - text.size(), ' '); }

// The model's row as text, one byte a cell.
std::string ModelRow(int row) {
    std::string text;
    for (int col = 1; col <= Screen.cols; ++col) text += static_cast<char>(ConCell(col, row).ch);
    return text;
}

// A key as the key loop reads it: a character code, or 0 and a scan code.
std::string PcKey(ScanCode scan) { return std::string(1, '\0') + static_cast<char>(scan); }
const std::string kPcUp = PcKey(kScanUp), kPcDown = PcKey(kScanDown), kPcPageUp = PcKey(kScanPageUp),
                  kPcPageDown = PcKey(kScanPageDown), kPcHome = PcKey(kScanHome), kPcEnd = PcKey(kScanEnd);

struct WalkStep {
    std::string key;    // as the key loop reads it
    std::string range;  // the status row's range after it
};

struct WalkCase {
    const char* name;
    int lines;
    int rows;
    std::vector<WalkStep> steps;
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class PagingWalkTest : public ::testing::TestWithParam<WalkCase> {};

// In-process, with a scripted keyboard and the model alone: after each step
// of the walk the page shows the lines its range names, from the top line on.
// Each step browses afresh with every key up to it, then Esc.
TEST_P(PagingWalkTest, Ranges) {
    const WalkCase& c = GetParam();
    const TempFile file = FileOfLines(c.lines);
    std::string keys;
    for (const WalkStep& step : c.steps) {
        keys += step.key;
        ConResetModel(80, c.rows, 1, 1, 0x07);
        LoadFile(file);
        ConScriptKeys(keys);
        BrowseFile("x");
        const std::string after = "after " + ::testing::PrintToString(keys);
        const std::string status = ModelRow(c.rows);
        ASSERT_EQ(status.substr(62, 7), "Lines: ") << after;
        const std::string range = status.substr(69, status.find(' ', 69) - 69);
        EXPECT_EQ(range, step.range) << after;
        const int top = std::stoi(step.range);
        const int last = std::stoi(step.range.substr(step.range.find("..") + 2));
        for (int row = 2; row < c.rows; ++row) {
            const int line = top + row - 2;
            EXPECT_EQ(ModelRow(row), line <= last ? LineOf(line) : std::string(80, ' ')) << "row " << row << " " << after;
        }
        for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PagingWalkTest,
    ::testing::Values(
        WalkCase{"hundred_lines",
                 100,
                 25,
                 {{"", "1..23"}, {kPcPageDown, "23..45"}, {kPcPageDown, "45..67"}, {kPcPageDown, "67..89"},
                  {kPcPageDown, "78..100"}, {kPcPageDown, "78..100"}, {kPcEnd, "78..100"}, {kPcPageUp, "56..78"},
                  {kPcPageUp, "34..56"}, {kPcPageUp, "12..34"}, {kPcPageUp, "1..23"}, {kPcUp, "1..23"},
                  {kPcDown, "2..24"}, {kPcEnd, "78..100"}, {kPcDown, "78..100"}, {kPcHome, "1..23"}}},
        WalkCase{"ctrl_keys_are_commands",
                 100,
                 25,
                 {{"\x02", "2..24"}, {"\x04", "1..23"}, {"\x06", "78..100"}, {"\x01", "77..99"}, {"\x05", "1..23"}}},
        WalkCase{"five_lines", 5, 25, {{"", "1..5"}, {kPcPageDown, "1..5"}, {kPcEnd, "1..5"}, {kPcDown, "1..5"}}},
        WalkCase{"ten_lines_end", 10, 25, {{kPcEnd, "1..10"}}},
        WalkCase{"twenty_three_lines", 23, 25, {{kPcPageDown, "1..23"}, {kPcDown, "1..23"}}},
        WalkCase{"twenty_four_lines", 24, 25, {{kPcPageDown, "2..24"}, {kPcPageUp, "1..23"}}},
        WalkCase{"rows_24", 100, 24, {{"", "1..22"}, {kPcPageDown, "22..43"}, {kPcEnd, "79..100"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same commands from a terminal: its cursor and editing keys in every
// form they come in, through a pty, as a user's terminal sends them.
TEST(BrowseScreen, TerminalKeysPageAsTheirCommands) {
    const TempFile file = FileOfLines(100);
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    const std::vector<WalkStep> steps = {{kPageDown, "23..45"}, {kPageUp, "1..23"}, {kDown, "2..24"},
                                         {kUp, "1..23"},       {kEnd, "78..100"},  {kHome, "1..23"},
                                         {"\x1bOB", "2..24"}, {"\x1b[4~", "78..100"}, {"\x1b[1~", "1..23"},
                                         {"\x1b[[A", "1..23"}};
    for (const WalkStep& step : steps) {
        program.SendKeys(step.key);
        ASSERT_TRUE(program.WaitIdle()) << "after key " << ::testing::PrintToString(step.key);
        EXPECT_EQ(Range(program.screen(), 25), step.range) << "after key " << ::testing::PrintToString(step.key);
        EXPECT_EQ(program.screen().RowText(2), LineOf(std::stoi(step.range))) << ::testing::PrintToString(step.key);
    }
}

// Where the shell's output processing sends each line feed as CR LF, and
// where it sends it as it is: every move leaves every row of the page right.
TEST(BrowseScreen, PagesAlikeWithOrWithoutOutputProcessing) {
    const TempFile file = FileOfLines(100);
    for (const bool processing : {true, false}) {
        const std::string mode = processing ? "opost" : "-opost";
        PtyOptions options;
        options.terminal.output_processing = processing;
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23")) << mode;
        const std::vector<WalkStep> steps = {{kDown, "2..24"},     {kPageDown, "24..46"}, {kUp, "23..45"},
                                             {kEnd, "78..100"},   {kPageUp, "56..78"},   {kHome, "1..23"}};
        for (const WalkStep& step : steps) {
            program.SendKeys(step.key);
            ASSERT_TRUE(program.WaitIdle()) << mode;
            const std::string after = mode + ", after " + ::testing::PrintToString(step.key);
            EXPECT_EQ(Range(program.screen(), 25), step.range) << after;
            for (int row = 2; row <= 24; ++row) {
                EXPECT_EQ(program.screen().RowText(row), LineOf(std::stoi(step.range) + row - 2)) << after << ", row " << row;
            }
        }
        program.SendKeys("\x1b");
        ASSERT_TRUE(program.WaitExit().has_value()) << mode;
    }
}

struct BurstCase {
    const char* name;
    std::string keys;  // typed together on the page from line 5: read in one go, drawn in one update
    int top;           // the page's first line after them
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class KeyBurstTest : public ::testing::TestWithParam<BurstCase> {};

// Several moves of the page in one update, small and large, one way and the
// other, that keep most of its rows: the terminal shows every row of the
// page they lead to.
TEST_P(KeyBurstTest, ShowsThePageTheyLeadTo) {
    const BurstCase& c = GetParam();
    const TempFile file = FileOfLines(100);
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    for (int k = 0; k < 4; ++k) {
        program.SendKeys(kDown);
        ASSERT_TRUE(program.WaitIdle());
    }
    program.SendKeys(c.keys);
    ASSERT_TRUE(program.WaitIdle());
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(program.screen().RowText(row), LineOf(c.top + row - 2)) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, KeyBurstTest,
    ::testing::Values(BurstCase{"down_then_home", kDown + kHome, 1}, BurstCase{"down_then_page_up", kDown + kPageUp, 1},
                      BurstCase{"home_then_down_twice", kHome + kDown + kDown, 3},
                      BurstCase{"down_three_then_up_five", kDown + kDown + kDown + kUp + kUp + kUp + kUp + kUp, 3},
                      BurstCase{"up_then_down", kUp + kDown, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrowseScreen, KeysThatAreNoCommandsSendNothing) {
    const TempFile file = FileOfLines(100);
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    const size_t before = program.output_size();
    program.SendKeys("a1\r \t\x7f" "\x1bOP\x1b[15~\x1b[D\x1b[C\x1b[2~\x1b[3~\x1bx");
    ASSERT_TRUE(program.WaitIdle());
    program.SendKeys("\x1b\r");  // Alt+Enter, no Esc
    ASSERT_TRUE(program.WaitIdle());
    program.SendKeys("\x1b\x7f");  // Alt+Backspace
    ASSERT_TRUE(program.WaitIdle());
    program.SendKeys("\x1b\x1b");  // Alt+Esc, as most terminals send it
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_FALSE(program.Ended()) << "Alt+Esc left";
    EXPECT_EQ(program.output_size(), before);
    program.SendKeys(kDown);
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(Range(program.screen(), 25), "2..24");
}

TEST(BrowseScreen, ResizeRedrawsForTheNewSize) {
    const TempFile file = FileOfLines(100);
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.SendKeys(kPageDown);
    ASSERT_TRUE(program.PumpUntil([&] { return Range(program.screen(), 25) == "23..45"; }));
    program.Resize(60, 20);
    kill(program.pid(), SIGWINCH);
    ASSERT_TRUE(program.PumpUntil([&] { return program.screen().RowText(20).find("23..40") != std::string::npos; }));
    EXPECT_EQ(program.screen().RowText(1).substr(0, 9), " Quillo/2");
    EXPECT_EQ(program.screen().RowText(2), LineOf(23).substr(0, 60));
    const std::string status = program.screen().RowText(20);
    EXPECT_EQ(status.substr(status.size() - 6), "23..40");
    EXPECT_EQ(program.screen().CursorRow(), 20);
}

// A bell in a line rings each time a page holding the line is drawn.
TEST(BrowseScreen, BellRingsOncePerPageThatHoldsIt) {
    std::string bytes = "one\r\nt\aw\ao\r\n";  // two bells in one line ring once: they cannot be told apart
    for (int n = 3; n <= 100; ++n) bytes += "x\r\n";
    const TempFile file(bytes);
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(3), "two");
    struct Step {
        std::string key;
        int bells;
    };
    for (const Step& step : {Step{"", 1}, Step{kDown, 2}, Step{kDown, 2}, Step{"a", 2}, Step{kUp, 3}, Step{kHome, 4}}) {
        if (!step.key.empty()) program.SendKeys(step.key);
        ASSERT_TRUE(program.WaitIdle());
        EXPECT_EQ(program.screen().bells, step.bells) << "after key " << ::testing::PrintToString(step.key);
    }
}

// A terminal that knows synchronized output gets every update inside one
// begin-end pair, so it never shows half a page.
TEST(BrowseScreen, SynchronizedUpdatesAreClosed) {
    const TempFile file = FileOfLines(100);
    for (const bool late : {false, true}) {  // the mode's reply at once, or after the first page as xterm sends it
        SCOPED_TRACE(late ? "replies after the first page" : "replies at once");
        PtyOptions options;
        options.replies.sync_output = true;
        if (late) options.replies.once_shown = "Lines: 1..23";
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: "));
        ASSERT_TRUE(program.WaitIdle());
        for (const std::string& key : {kDown, kPageDown, kEnd, kUp}) {
            program.SendKeys(key);
            ASSERT_TRUE(program.WaitIdle());
        }
        const std::string& out = program.output();
        const std::string begin = "\x1b[?2026h", end = "\x1b[?2026l";
        int pairs = 0;
        for (size_t at = out.find(begin); at != std::string::npos; at = out.find(begin, at + 1)) {
            const size_t close = out.find(end, at);
            ASSERT_NE(close, std::string::npos);
            EXPECT_EQ(out.find(begin, at + 1) < close, false) << "a second begin before the end";
            ++pairs;
        }
        EXPECT_GE(pairs, 4);  // one update per key; the first page may come before the mode's reply
        program.SendKeys("\x1b");
        ASSERT_TRUE(program.WaitExit().has_value());
        EXPECT_EQ(program.output().rfind(begin) < program.output().rfind(end), true);
    }
}

struct TinyCase {
    int cols, rows;
};

void PrintTo(const TinyCase& c, std::ostream* os) { *os << c.cols << "x" << c.rows; }

class TinyWindowTest : public ::testing::TestWithParam<TinyCase> {};

// Down to 1x1, nothing the browse screen writes scrolls the screen: no text
// rows below three rows, the title and status cut short of the bottom-right cell.
TEST_P(TinyWindowTest, NothingScrolls) {
    const TinyCase c = GetParam();
    std::string bytes;
    for (int n = 1; n <= 50; ++n) bytes += std::string(80, static_cast<char>('a' + n % 26)) + "\r\n";
    const TempFile file(bytes);
    PtyOptions options;
    options.window.cols = c.cols;
    options.window.rows = c.rows;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntil([&] { return program.output().find("Lines") != std::string::npos || c.cols < 70; }));
    for (const std::string& key : {std::string(""), kDown, kEnd, kPageUp}) {
        if (!key.empty()) program.SendKeys(key);
        ASSERT_TRUE(program.WaitIdle());
        EXPECT_EQ(program.screen().scrollback_lines, 0) << "after key " << ::testing::PrintToString(key);
    }
    std::string title = std::string(" Quillo/2").substr(0, static_cast<size_t>(c.cols));
    while (!title.empty() && title.back() == ' ') title.pop_back();
    if (c.rows >= 2) {
        EXPECT_EQ(program.screen().RowText(1).substr(0, title.size()), title);
    }
    if (c.rows >= 3) {
        EXPECT_EQ(program.screen().RowText(2).size(), static_cast<size_t>(c.cols)) << program.screen().RowText(2);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyWindowTest,
                         ::testing::Values(TinyCase{1, 1}, TinyCase{10, 1}, TinyCase{60, 1}, TinyCase{80, 1},
                                           TinyCase{80, 2}, TinyCase{5, 2}, TinyCase{80, 3}, TinyCase{3, 3},
                                           TinyCase{1, 5}),
                         [](const auto& info) {
                             return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

struct EraseCase {
    const char* term;
    bool erases;  // the terminfo entry has bce
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.term; }

class EraseTest : public ::testing::TestWithParam<EraseCase> {};

// Erase to the end of a row only where terminfo says it paints the current
// background; everywhere the status row ends in its own colour, without a scroll.
TEST_P(EraseTest, ByTerminfo) {
    const EraseCase& c = GetParam();
    const TempFile file = FileOfLines(5);
    PtyOptions options;
    options.terminal.term = c.term;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.output().find("\x1b[K") != std::string::npos, c.erases);
    EXPECT_EQ(program.screen().AttrAt(80, 25), 0x70);
    EXPECT_EQ(program.screen().AttrAt(80, 10), 0x1F);
    EXPECT_EQ(program.screen().scrollback_lines, 0);
    EXPECT_EQ(program.screen().RowText(1).substr(0, 9), " Quillo/2");
}

INSTANTIATE_TEST_SUITE_P(Terms, EraseTest,
                         ::testing::Values(EraseCase{"xterm-256color", true}, EraseCase{"linux", true},
                                           EraseCase{"screen", false}, EraseCase{"tmux-256color", false},
                                           EraseCase{"xterm-kitty", false}, EraseCase{"no-such-terminal", false}),
                         [](const auto& info) {
                             std::string name = info.param.term;
                             for (char& ch : name) ch = ch == '-' ? '_' : ch;
                             return name;
                         });

// The bundled sample's boxes: every edge in one column.
TEST(Sample, BoxEdgesLineUp) {
    std::ifstream in(QUILLO_SAMPLE, std::ios::binary);
    std::string line;
    int boxes = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t left = line.find_first_of("\xba\xc9\xc8");
        if (left == std::string::npos) continue;
        EXPECT_EQ(line.size(), 27u) << line;
        ++boxes;
    }
    EXPECT_EQ(boxes, 4);
}

// A terminal that does not take UTF-8 (xterm +u8, the Linux console out of
// UTF-8 mode) keeps the layout: once it has shown what it makes of a two-byte
// glyph, every cell goes out as one byte, an ASCII look-alike (+ - | for box
// drawing, else ?), and the title, text and status rows stay where they are.
TEST(BrowseScreen, TerminalWithoutUtf8KeepsTheLayout) {
    std::string lines;
    for (int n = 1; n <= 60; ++n) lines += "line " + std::to_string(n) + " \xc9\xcd\xbb\xba\xb3\xc4\xb1\x82\x01\r\n";
    const TempFile file(lines);
    for (const bool alternate_screen : {true, false}) {
        const char* term = alternate_screen ? "xterm-256color" : "linux";
        PtyOptions options;
        options.terminal.term = term;
        options.terminal.alternate_screen = alternate_screen;
        options.terminal.utf8 = false;
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23")) << term;
        ASSERT_TRUE(program.WaitIdle()) << term;
        for (const std::string& key : {std::string(), kPageDown, kDown}) {
            if (!key.empty()) {
                program.SendKeys(key);
                ASSERT_TRUE(program.WaitIdle()) << term;
            }
            const VtermScreen& screen = program.screen();
            EXPECT_EQ(screen.RowText(1).substr(0, 9), " Quillo/2") << term;
            const int first = key.empty() ? 1 : key == kPageDown ? 23 : 24;
            EXPECT_EQ(screen.RowText(2), "line " + std::to_string(first) + " +-+||-???") << term;
            EXPECT_EQ(screen.RowText(25).substr(0, 7), " File: ") << term;
            EXPECT_NE(screen.RowText(25).find("Lines: " + std::to_string(first) + ".."), std::string::npos)
                << term << ": " << screen.RowText(25);
            for (int row = 1; row <= 25; ++row) {
                for (int col = 1; col <= 80; ++col) EXPECT_LT(screen.At(col, row).ch, 0x80u) << term << " " << col << "," << row;
            }
        }
        program.SendKeys("\x1b");
        ASSERT_TRUE(program.WaitExit().has_value()) << term;
    }
}

// Moving through the file hands no file line to the terminal's scroll-back,
// and however the run ends, the terminal gets its whole screen's scroll
// margins back: a line feed on the bottom row scrolls the whole screen again.
TEST(BrowseScreen, ScrollBackAndMarginsAreLeftAlone) {
    for (const int signal_number : {0, SIGTERM}) {
        const TempFile file = FileOfLines(100);
        PtyProgram program({file});
        ASSERT_TRUE(program.PumpUntilShown("Lines: "));
        for (int i = 0; i < 13; ++i) program.SendKeys(kDown);
        program.SendKeys(kUp);
        ASSERT_TRUE(program.WaitIdle());
        EXPECT_EQ(Range(program.screen(), 25), "13..35");
        EXPECT_EQ(program.screen().scrollback_lines, 0);
        if (signal_number != 0) {
            program.Signal(signal_number);
        } else {
            program.SendKeys("\x1b");
        }
        ASSERT_TRUE(program.WaitExit().has_value());
        const int before = program.screen().scrollback_lines;
        program.screen().Feed("\x1b[25;1Hshell output\r\n");
        EXPECT_EQ(program.screen().scrollback_lines, before + 1) << "margins left set, signal " << signal_number;
    }
}

// SIGKILL cannot be caught: whatever an update set must be undone by the end
// of that update. After Down, Up and PgDn and a kill -9, the shell's next 40
// lines scroll the whole screen into the scroll-back, in its own colours.
TEST(BrowseScreen, KillNineLeavesNothingSet) {
    const TempFile file = FileOfLines(100);
    PtyOptions options;
    options.terminal.alternate_screen = false;  // the main screen's scroll-back tells whether margins were left set
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    for (const std::string& key : {kDown, kUp, kPageDown}) {
        program.SendKeys(key);
        ASSERT_TRUE(program.WaitIdle());
    }
    EXPECT_EQ(Range(program.screen(), 25), "23..45");
    program.Signal(SIGKILL);
    ASSERT_TRUE(program.WaitExit().has_value());
    VtermScreen& screen = program.screen();
    const int before = screen.scrollback_lines;
    screen.Feed("\r\n");
    for (int n = 1; n <= 40; ++n) screen.Feed("shell line " + std::to_string(n) + "\r\n");
    EXPECT_EQ(screen.scrollback_lines, before + 41) << "scroll margins left set";  // the first line feed too
    EXPECT_EQ(screen.RowText(24), "shell line 40");
    EXPECT_EQ(screen.RowText(1), "shell line 17");
    EXPECT_EQ(screen.Raw(1, 24).fg, -1) << "the shell prints in a pen left set";
    EXPECT_EQ(screen.Raw(1, 24).bg, -1) << "the shell prints in a pen left set";
}

// The lines GNU screen would put in its scroll-back for these bytes: it counts
// a delete-line with the cursor on the top margin, and a line feed on the
// bottom margin, as a scroll of its window. Cursor rows are followed through
// the moves the renderer sends (CUP, LF, margins, which home the cursor).
int ScreenScrollbackLines(const std::string& bytes, int rows) {
    int row = 1, top = 1, bottom = rows, lines = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            if (row == bottom) {
                ++lines;
            } else if (row < rows) {
                ++row;
            }
            continue;
        }
        if (bytes[i] != '\x1b' || i + 1 >= bytes.size() || bytes[i + 1] != '[') continue;
        size_t end = i + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        if (end >= bytes.size()) break;
        const std::string params = bytes.substr(i + 2, end - i - 2);
        const int first = params.empty() || params[0] == '?' ? 0 : std::atoi(params.c_str());
        switch (bytes[end]) {
            case 'H': row = std::max(first, 1); break;
            case 'A': row = std::max(row - std::max(first, 1), 1); break;
            case 'B': row = std::min(row + std::max(first, 1), rows); break;
            case 'r':
                top = params.empty() ? 1 : std::max(first, 1);
                bottom = params.find(';') == std::string::npos ? rows : std::atoi(params.c_str() + params.find(';') + 1);
                row = 1;
                break;
            case 'M':
                if (row == top) lines += std::max(first, 1);
                break;
            default: break;
        }
        i = end;
    }
    return lines;
}

// GNU screen hands no file line to its scroll-back on a walk down the file.
TEST(BrowseScreen, DownInGnuScreenLeavesItsScrollBackAlone) {
    const TempFile file = FileOfLines(100);
    PtyOptions options;
    options.terminal.term = "screen";
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    ASSERT_TRUE(program.WaitIdle());
    const size_t before = program.output_size();
    for (int i = 0; i < 10; ++i) {
        program.SendKeys(kDown);
        ASSERT_TRUE(program.WaitIdle());
    }
    EXPECT_EQ(Range(program.screen(), 25), "11..33");
    EXPECT_EQ(ScreenScrollbackLines(program.output().substr(before), 25), 0);
    EXPECT_EQ(program.screen().scrollback_lines, 0);
}

// In-process, the scripted keyboard and the model screen: what the browse
// screen draws, cell by cell, with no terminal between.

// Browses `file` through the scripted `keys` (Esc once they are used up), on
// a model of 80x25 started with the cursor at the top left.
void BrowseInTheModel(const std::string& file, const std::string& keys = "") {
    ConResetModel(80, 25, 1, 1, 0x07);
    LoadFile(file);
    ConScriptKeys(keys);
    BrowseFile(file);
}

void ReleaseTheLines() {
    for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
}

// The whole screen at 80x25 on a 100-line file.
TEST(BrowseModel, Layout) {
    const TempFile file = FileOfLines(100);
    BrowseInTheModel(file);
    EXPECT_EQ(ModelRow(1), Padded(" Quillo/2 (C)2026 Quillo Project  Quillo Board quillo.example.org", 80));
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(ConCell(col, 1).attr, 0x70) << col;
    for (int row = 2; row <= 24; ++row) {
        EXPECT_EQ(ModelRow(row), LineOf(row - 1)) << row;
        EXPECT_EQ(ConCell(1, row).attr, 0x1F) << row;
        EXPECT_EQ(ConCell(80, row).attr, 0x1F) << row;
    }
    std::string shown = file;
    for (char& ch : shown) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const std::string status = ModelRow(25);
    EXPECT_EQ(status.substr(0, 7 + shown.size() + 14), " File: " + shown + ", 100 Lines,  ");
    // The figure is the kernel's MemAvailable in bytes (or less, under a
    // cgroup limit): not kB taken for bytes, not a limit that is not there.
    const size_t figure_at = 7 + shown.size() + 14;
    const double figure = std::stod(status.substr(figure_at, status.find(' ', figure_at) - figure_at));
    const double kernel = MemAvailableBytes();
    EXPECT_LT(figure, kernel * 1.1 + (1 << 20));
    EXPECT_GT(figure, kernel / 100);
    EXPECT_EQ(status.substr(62), "Lines: 1..23      ");
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(ConCell(col, 25).attr, 0x70) << col;
    EXPECT_EQ(Screen.cursor_col, 75);
    EXPECT_EQ(Screen.cursor_row, 25);
    ReleaseTheLines();
}

// A file shorter than the page: the rows past its end are blank blue rows.
TEST(BrowseModel, ShortFileLeavesBlankBlueRows) {
    const TempFile file = FileOfLines(5);
    BrowseInTheModel(file);
    EXPECT_EQ(ModelRow(6), LineOf(5));
    for (int row = 7; row <= 24; ++row) {
        EXPECT_EQ(ModelRow(row), std::string(80, ' ')) << row;
        for (int col = 1; col <= 80; ++col) EXPECT_EQ(ConCell(col, row).attr, 0x1F) << row << ", " << col;
    }
    ReleaseTheLines();
}

// An LF is a glyph of its own, a tab one cell, BS a step back; a line of 80
// fills its row, and nothing of a line reaches another row.
TEST(BrowseModel, LineContentStaysInItsRow) {
    const TempFile file("a\nb\tc\bd\r\n" + std::string(80, 'z') + "\r\n");
    BrowseInTheModel(file);
    EXPECT_EQ(ModelRow(2), Padded("a\nb\td", 80));
    EXPECT_EQ(ModelRow(3), std::string(80, 'z'));
    EXPECT_EQ(ModelRow(4), std::string(80, ' '));
    EXPECT_EQ(ModelRow(25).substr(0, 7), " File: ");
    ReleaseTheLines();
}

// Five-digit numbers: the range moves left with its label, stays whole, and
// writes no bottom-right cell, so nothing scrolls.
TEST(BrowseModel, FiveDigitRangeStaysWholeWithoutScrolling) {
    const TempFile file = FileOfLines(10050);
    BrowseInTheModel(file, kPcEnd);
    EXPECT_EQ(ModelRow(25).substr(60), "Lines: 10028..10050 ");
    EXPECT_EQ(ModelRow(1).substr(0, 9), " Quillo/2");
    EXPECT_EQ(Screen.pending_scrolls, 0);
    ReleaseTheLines();
    BrowseInTheModel(file, kPcEnd + kPcHome);
    EXPECT_EQ(ModelRow(25).substr(62), "Lines: 1..23      ");
    EXPECT_EQ(ModelRow(1).substr(0, 9), " Quillo/2");
    EXPECT_EQ(Screen.pending_scrolls, 0);
    ReleaseTheLines();
}

// In-process, with a scripted keyboard and the model screen alone.
TEST(BrowseModel, EscLeavesTheScreenAsDrawnInTitleColours) {
    ConResetModel(80, 25, 1, 1, 0x07);
    LoadFile(FileOfLines(30));
    // Ctrl+C's code is PgDn's command (a terminal sends it as an interrupt, so
    // only here can it arrive as a key); F1 does nothing; then Esc when the script runs out.
    ConScriptKeys("\x03" + PcKey(kScanF1));
    BrowseFile("x");
    EXPECT_EQ(CurAttr, 0x70);
    EXPECT_EQ(ConCell(70, 25).ch, '8');  // 8..30
    EXPECT_EQ(ConCell(1, 2).attr, 0x1F);
    for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
    EXPECT_EQ(ArenaAreaCount(), 0u);
}

uint64_t g_fake_free = 0;

// The system's figure such that the status row shows exactly g_fake_free.
uint64_t FakeSystemFigure() { return g_fake_free - ArenaFreeBytes(); }

struct StatusRowCase {
    const char* name;
    int cols;
    std::string file_name;
    uint64_t free_figure;
    std::string keys;    // before the row is read
    std::string status;  // the whole row, one byte a cell
};

void PrintTo(const StatusRowCase& c, std::ostream* os) { *os << c.name; }

class StatusRowTest : public ::testing::TestWithParam<StatusRowCase> {};

// A 200-line file. At 80 columns and more the file text runs from column 2
// to column 62 and "Lines: " covers it from column 63; narrower, the file
// text shows whole fields only (the name may be cut at its end), a blank
// before "Lines:", so that no figure is ever cut into another number.
TEST_P(StatusRowTest, ShowsWholeFields) {
    const StatusRowCase& c = GetParam();
    const TempFile file = FileOfLines(200);
    g_fake_free = c.free_figure;
    uint64_t (*const kept)() = SystemMemoryFigure;
    SystemMemoryFigure = FakeSystemFigure;
    ConResetModel(c.cols, 25, 1, 1, 0x07);
    LoadFile(file);
    ConScriptKeys(c.keys);
    BrowseFile(c.file_name);
    SystemMemoryFigure = kept;
    EXPECT_EQ(ModelRow(25), c.status);
    for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, StatusRowTest,
    ::testing::Values(
        StatusRowCase{"short_at_80", 80, "numcr.txt", 24815152338, "",
                      " File: NUMCR.TXT, 200 Lines,  24815152338 Bytes free.         Lines: 1..23      "},
        StatusRowCase{"ends_at_column_62", 80, "eighteen-chars.txt", 24815152338, "",
                      " File: EIGHTEEN-CHARS.TXT, 200 Lines,  24815152338 Bytes free.Lines: 1..23      "},
        StatusRowCase{"covered_from_column_63", 80, "a-name-of-thirty-two-chars-x.txt", 24815152338, "",
                      " File: A-NAME-OF-THIRTY-TWO-CHARS-X.TXT, 200 Lines,  248151523Lines: 1..23      "},
        StatusRowCase{"wider_than_80", 100, "eighteen-chars.txt", 24815152338, "",
                      " File: EIGHTEEN-CHARS.TXT, 200 Lines,  24815152338 Bytes free.Lines: 1..23" + std::string(26, ' ')},
        StatusRowCase{"everything_at_79", 79, "numcr.txt", 9999999, "",
                      " File: NUMCR.TXT, 200 Lines,  9999999 Bytes free.             Lines: 1..23     "},
        StatusRowCase{"no_free_figure_at_60", 60, "numcr.txt", 24815152338, "",
                      " File: NUMCR.TXT, 200 Lines,                   Lines: 1..23 "},
        StatusRowCase{"no_count_at_50", 50, "a/long/path/to/numcr.txt", 24815152338, "\x06",
                      " File: A/LONG/PATH/TO/NUMCR.TXT   Lines: 178..200 "},
        StatusRowCase{"name_cut_at_40", 40, "a/long/path/to/numcr.txt", 24815152338, "",
                      " File: A/LONG/PATH/TO/NUMC Lines: 1..23 "},
        StatusRowCase{"only_the_range_at_20", 20, "numcr.txt", 24815152338, "", "       Lines: 1..23 "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
