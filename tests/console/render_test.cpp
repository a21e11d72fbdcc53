// The renderer: whatever the model goes through, a real terminal emulator fed
// the renderer's bytes shows exactly the model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "console/render.hpp"
#include "console/screen.hpp"
#include "support/model_mirror.hpp"

// Allocations of this many bytes or more fail while a test says so, as they
// would under an address-space limit.
size_t g_failing_allocation_from = SIZE_MAX;

namespace {

using Mirror = ModelMirror;

void ExpectShowsModel(const Mirror& mirror, const std::string& context) {
    const std::string mismatch = mirror.Mismatch();
    ASSERT_EQ(mismatch, "") << context;
}

// What an update's bytes leave set in the terminal once they are all read:
// scroll margins, origin mode, auto-wrap off, insert mode, an open synchronized
// update or a pen other than the default. Empty when nothing is.
std::string LeftSet(const std::string& bytes) {
    bool margins = false, origin = false, no_wrap = false, insert = false, sync = false, pen = false;
    for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 2)) {
        size_t end = at + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        if (end >= bytes.size()) return "a sequence cut off";
        const std::string params = bytes.substr(at + 2, end - at - 2);
        const char final = bytes[end];
        if (final == 'r') margins = !params.empty();
        if (final == 'h' || final == 'l') {
            const bool set = final == 'h';
            if (params == "?6") origin = set;
            if (params == "?7") no_wrap = !set;
            if (params == "4") insert = set;
            if (params == "?2026") sync = set;
        }
        if (final == 'm') pen = !(params.empty() || params == "0");
    }
    std::string left;
    if (margins) left += "margins ";
    if (origin) left += "origin ";
    if (no_wrap) left += "no-wrap ";
    if (insert) left += "insert ";
    if (sync) left += "sync ";
    if (pen) left += "pen ";
    return left;
}

std::string RandomText(std::mt19937& rng, int max_length) {
    std::uniform_int_distribution<int> length(0, max_length), byte(0, 255), printable(0x20, 0x7E), kind(0, 9);
    std::string text(static_cast<size_t>(length(rng)), ' ');
    for (char& ch : text) ch = static_cast<char>(kind(rng) < 7 ? printable(rng) : byte(rng));
    return text;
}

// Draws a browse-like page: rows 2..rows-1 from `lines` starting at `top`.
// A model cell, read without counting as a write.
const Cell& ModelAt(int col, int row) { return ModelRowCells(Screen, row)[col - 1]; }

// Text rows first..last of the page that starts at line `top`, then its status row.
void DrawRowsOf(const std::vector<std::string>& lines, int top, int first, int last) {
    CurAttr = 0x1F;
    for (int row = first; row <= last; ++row) {
        ConMoveTo(1, row);
        ConClearToEol();
        const size_t index = static_cast<size_t>(top + row - 2);
        if (index < lines.size()) {
            for (char ch : lines[index].substr(0, static_cast<size_t>(Screen.cols - 1))) ConWriteGlyph(static_cast<uint8_t>(ch));
        }
    }
    CurAttr = 0x70;
    ConMoveTo(std::max(1, Screen.cols - 10), Screen.rows);
    const std::string range = std::to_string(top) + ".." + std::to_string(top + Screen.rows - 3);
    for (char ch : range.substr(0, 8)) ConWriteGlyph(static_cast<uint8_t>(ch));
    ConClearToEol();
}

void DrawPageOf(const std::vector<std::string>& lines, int top) { DrawRowsOf(lines, top, 2, Screen.rows - 1); }

// The page from `top` over the one from `drawn_top`, as the browse screen
// draws it: the text rows both show are moved in the model, only the others
// are drawn.
void MovePageOf(const std::vector<std::string>& lines, int drawn_top, int top) {
    const int text_rows = Screen.rows - 2, by = top - drawn_top;
    bool drawn = true;  // a page is on the screen: the program drew every text row
    for (int row = 2; row < Screen.rows && drawn; ++row) {
        for (int col = 1; col <= Screen.cols && drawn; ++col) drawn = ModelAt(col, row).origin == 0;
    }
    if (!drawn || text_rows < 1 || std::abs(by) >= text_rows) return DrawPageOf(lines, top);
    ConShiftRows(2, Screen.rows - 1, by);
    if (by > 0) {
        DrawRowsOf(lines, top, Screen.rows - by, Screen.rows - 1);
    } else {
        DrawRowsOf(lines, top, 2, 1 - by);
    }
}

// The tallest a random resize makes the window.
int g_tallest_resize = 30;

void RandomOperation(std::mt19937& rng, Mirror& mirror, std::vector<std::string>& lines, int& top) {
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> attr(0, 255);
    const int choice = pick(rng);
    if (choice < 30) {
        ConWriteText(RandomText(rng, 30));
    } else if (choice < 45) {
        ConMoveTo(std::uniform_int_distribution<int>(0, Screen.cols + 1)(rng),
                  std::uniform_int_distribution<int>(0, Screen.rows + 1)(rng));
    } else if (choice < 55) {
        CurAttr = static_cast<uint8_t>(attr(rng));
    } else if (choice < 62) {
        ConClearToEol();
    } else if (choice < 70) {
        ConNewLine();
    } else if (choice < 72) {
        ConClearScreen();
    } else if (choice < 74) {
        ConWriteText(std::string(static_cast<size_t>(Screen.cols), 'w'));  // a whole row, wrapping
    } else if (choice < 93) {
        std::uniform_int_distribution<int> move(0, 5);
        const int shifts[] = {1, -1, Screen.rows - 3, -(Screen.rows - 3), 0, 2};
        const int drawn_top = top;
        top = std::max(0, std::min(static_cast<int>(lines.size()) - 1, top + shifts[move(rng)]));
        if (choice < 84) {
            DrawPageOf(lines, top);
        } else {
            MovePageOf(lines, drawn_top, top);
        }
    } else if (choice < 95) {
        // A band of what the program drew moved.
        const int top_row = std::uniform_int_distribution<int>(1, Screen.rows)(rng);
        const int bottom_row = std::uniform_int_distribution<int>(top_row, Screen.rows)(rng);
        const int by = std::uniform_int_distribution<int>(-4, 4)(rng);
        for (int row = top_row; row <= bottom_row; ++row) {
            for (int col = 1; col <= Screen.cols; ++col) {
                if (ModelAt(col, row).origin != 0) ConCell(col, row) = Cell{'u', CurAttr, 0};
            }
        }
        ConShiftRows(top_row, bottom_row, by);
        // The rows that come in are drawn over, or not: they keep what they held.
        const int lines_in = choice == 93 ? std::min(std::abs(by), bottom_row - top_row + 1) : 0;
        for (int k = 0; k < lines_in; ++k) {
            ConMoveTo(1, by > 0 ? bottom_row - k : top_row + k);
            ConClearToEol();
            ConWriteText(RandomText(rng, 10));
        }
    } else if (choice < 96) {
        // What the console sends outside an update during a load: a transient
        // row, and the erase below one found again.
        const int row = std::uniform_int_distribution<int>(1, Screen.rows)(rng);
        if (choice == 95) {
            // Over a row the terminal shows blank already, often: then only
            // what the view forgot of it brings the model back.
            if (pick(rng) < 50) {
                ConMoveTo(1, row);
                ConClearToEol();
                mirror.Flush();
            }
            mirror.ShowTransientRow(row, RandomText(rng, 100));
        } else {
            mirror.EraseFromRow(row);
        }
    } else if (choice < 97) {
        const int cols = std::uniform_int_distribution<int>(10, 100)(rng);
        const int rows = std::uniform_int_distribution<int>(4, g_tallest_resize)(rng);
        mirror.Resize(cols, rows);
    } else {
        ConWriteChar(7);
    }
}

struct DifferentialCase {
    const char* name;
    bool erase;
    bool sync;
    uint32_t seed;
    PenColours colours = {};
    StartCursor cursor = StartCursor::Known;
    bool line_feed_returns = false;
    int rows = 25;  // a taller window has a move's worth told from some of its rows
    bool told_line_feed_returns = false;  // the renderer is told that the terminal returns on LF
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.name; }

class RenderDifferentialTest : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(RenderDifferentialTest, TerminalShowsTheModelAfterEveryFlush) {
    const DifferentialCase& c = GetParam();
    std::mt19937 rng(c.seed);
    Mirror mirror(80, c.rows, c.erase, c.sync, c.colours, c.cursor);
    g_tallest_resize = std::max(30, c.rows);
    mirror.line_feed_returns = c.line_feed_returns;
    mirror.view.terminal.line_feed_returns = c.told_line_feed_returns;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(RandomText(rng, 80));
    int top = 0;
    std::uniform_int_distribution<int> batch(1, 12);
    int operations = 0;
    while (operations < 12000) {
        const int count = batch(rng);
        for (int i = 0; i < count; ++i) RandomOperation(rng, mirror, lines, top);
        operations += count;
        const std::string bytes = mirror.Flush();
        ExpectShowsModel(mirror, "after " + std::to_string(operations) + " operations");
        ASSERT_EQ(LeftSet(bytes), "") << "after " << operations << " operations";
        if (::testing::Test::HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, RenderDifferentialTest,
                         ::testing::Values(DifferentialCase{"erase", true, false, 1},
                                           DifferentialCase{"no_erase", false, false, 2},
                                           DifferentialCase{"erase_sync", true, true, 3},
                                           DifferentialCase{"erase_other_seed", true, false, 4},
                                           DifferentialCase{"default_colours", true, false, 5, PenColours{7, 0}},
                                           DifferentialCase{"default_colours_blue", false, false, 6, PenColours{15, 1}},
                                           DifferentialCase{"relative_cursor", true, false, 7, {}, StartCursor::Relative},
                                           DifferentialCase{"relative_cursor_no_erase", false, false, 8, {}, StartCursor::Relative},
                                           DifferentialCase{"line_feed_returns", true, false, 9, {}, StartCursor::Known, true},
                                           DifferentialCase{"line_feed_returns_relative", false, false, 10, {},
                                                            StartCursor::Relative, true},
                                           DifferentialCase{"tall", true, false, 11, {}, StartCursor::Known, false, 200},
                                           DifferentialCase{"line_feed_returns_told", true, false, 12, {},
                                                            StartCursor::Known, true, 25, true},
                                           DifferentialCase{"line_feed_returns_told_relative", false, false, 13, {},
                                                            StartCursor::Relative, true, 25, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Render, UnchangedModelSendsNothing) {
    Mirror mirror(80, 25, true, false);
    ConWriteText("hello");
    mirror.Flush();
    EXPECT_EQ(mirror.Flush(), "");
}

// A page moved by a line or two goes out as a move of the text rows and the
// rows that came in, not as a repaint of every row, and sets no margins.
TEST(Render, SmallPageMovesByDeleteAndInsertLine) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(std::string(80, static_cast<char>('A' + i % 26)) + std::to_string(i));
    for (const int by : {1, -1, 2, -2}) {
        Mirror mirror(80, 25, true, false);
        DrawPageOf(lines, 10);
        mirror.Flush();
        DrawPageOf(lines, 10 + by);
        const std::string bytes = mirror.Flush();
        ExpectShowsModel(mirror, "moved by " + std::to_string(by));
        EXPECT_LT(bytes.size(), 80u * static_cast<size_t>(std::abs(by)) + 80) << by;
        // A delete-line at one end of the text rows and an insert-line at the
        // other: a line feed on a bottom margin, or a reverse index, would hand
        // lines to the scroll-back of tmux, GNU screen, alacritty and mlterm.
        const std::string count = std::abs(by) > 1 ? std::to_string(std::abs(by)) : "";
        const std::string up = "\x1b[2H\x1b[" + count + "M\x1b[" + std::to_string(25 - std::abs(by)) + "H\x1b[" + count + "L";
        const std::string down = "\x1b[" + std::to_string(25 - std::abs(by)) + "H\x1b[" + count + "M\x1b[2H\x1b[" + count + "L";
        EXPECT_NE(bytes.find(by > 0 ? up : down), std::string::npos) << by << ": " << ::testing::PrintToString(bytes);
        EXPECT_EQ(bytes.find(";24r"), std::string::npos) << by;
        EXPECT_EQ(bytes.find("\x1bM"), std::string::npos) << by;
        EXPECT_EQ(bytes.find("\x1b[24H\n"), std::string::npos) << by;
        EXPECT_EQ(LeftSet(bytes), "") << by;
    }
}

// A page the browse screen moves in the model (the rows both pages show
// moved, only the others drawn) goes out as the same bytes as the page drawn
// whole, found out by comparing rows; the terminal shows the model either way.
TEST(Render, PageMovedInTheModelSendsWhatARedrawSends) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(std::to_string(i) + std::string(80, static_cast<char>('A' + i % 26)));
    for (const int by : {1, -1, 2, -2, 5, -5, 21, -21, 22, -22, 23}) {
        std::string sent[2];
        for (const bool moved : {false, true}) {
            Mirror mirror(80, 25, true, false);
            DrawPageOf(lines, 30);
            mirror.Flush();
            if (moved) {
                MovePageOf(lines, 30, 30 + by);
            } else {
                DrawPageOf(lines, 30 + by);
            }
            sent[moved] = mirror.Flush();
            ExpectShowsModel(mirror, "moved by " + std::to_string(by) + (moved ? " in the model" : ""));
        }
        EXPECT_EQ(sent[true], sent[false]) << by;
    }
}

// Rows written before a move of their band are still drawn where the move
// takes them: what was written goes along with the rows.
TEST(Render, RowsWrittenBeforeAMoveAreDrawnWhereItTakesThem) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(std::to_string(i) + " text");
    for (const int by : {1, -1, 3, -3}) {
        for (const int row : {2, 3, 12, 22, 24}) {
            Mirror mirror(80, 25, true, false);
            DrawPageOf(lines, 30);
            mirror.Flush();
            ConMoveTo(40, row);
            ConWriteText("written before the move");
            MovePageOf(lines, 30, 30 + by);
            mirror.Flush();
            ExpectShowsModel(mirror, "row " + std::to_string(row) + " moved by " + std::to_string(by));
        }
    }
}

// Two moves of one band before an update, the rows that came in drawn by
// neither: the terminal still shows the model, whatever each move left in
// the rows it brought in.
TEST(Render, TwoMovesOfABandWithNothingDrawnShowTheModel) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(std::to_string(i) + " text");
    for (const auto& [first, second] : {std::pair{2, -1}, std::pair{-2, 1}, std::pair{3, -1}, std::pair{1, 1}}) {
        Mirror mirror(80, 25, true, false);
        DrawPageOf(lines, 30);
        mirror.Flush();
        ConShiftRows(2, 24, first);
        ConShiftRows(2, 24, second);
        mirror.Flush();
        ExpectShowsModel(mirror, "moved by " + std::to_string(first) + " then " + std::to_string(second));
    }
}

// A region scroll must not pass over a row that still holds what the terminal
// showed before the program: that cannot be painted again.
TEST(Render, RegionScrollSparesCellsTheProgramNeverDrew) {
    Mirror mirror(10, 8, true, false);
    CurAttr = 0x1F;
    for (int row = 2; row <= 4; ++row) {
        ConMoveTo(1, row);
        ConWriteText(std::string(10, static_cast<char>('P' + row - 2)));
    }
    mirror.Flush();
    ConMoveTo(1, 8);
    ConNewLine();  // P, Q, R move up to rows 1-3; rows 4-7 still show what was there
    mirror.Flush();
    for (int row = 5; row <= 7; ++row) {
        ConMoveTo(1, row);
        ConWriteText(std::string(10, static_cast<char>('P' + row - 5)));
    }
    mirror.Flush();
    ExpectShowsModel(mirror, "P, Q, R drawn again four rows lower");
}

TEST(Render, ScrollKeepsWhatTheProgramNeverDrew) {
    Mirror mirror(20, 5, true, false);
    ConMoveTo(1, 5);
    ConWriteText(" All 0 Lines read. ");
    ConNewLine();
    const std::string bytes = mirror.Flush();
    ExpectShowsModel(mirror, "load report");
    EXPECT_EQ(mirror.vt.RowText(1), std::string(20, 'b'));
    EXPECT_LT(bytes.size(), 80u);
}

// Nothing drawn: nothing sent, not even a cursor move. A repaint of cells the
// program never drew (after a resize) puts the cursor back where it stood.
// A line feed goes out alone where the output processing makes it CR LF:
// that CR cancels the pending wrap and ends in column 1 before it moves down.
// Elsewhere the CR is the program's own, sent first.
TEST(Render, LineFeedLeansOnTheOutputProcessingOnlyWhereTold) {
    for (const bool told : {false, true}) {
        Mirror mirror(80, 6, true, false);
        mirror.line_feed_returns = told;
        mirror.view.terminal.line_feed_returns = told;
        mirror.Flush();
        ConMoveTo(1, 3);
        for (int col = 1; col <= 80; ++col) ConWriteGlyph('x');  // the model's cursor goes on to row 4
        const std::string bytes = mirror.Flush();
        const std::string move = std::string(told ? "x\n" : "x\r\n") + "\x1b[m";  // the pen reset ends every update
        EXPECT_EQ(bytes.substr(bytes.size() - move.size()), move) << (told ? "told" : "not told");
        ConWriteGlyph('y');
        mirror.Flush();
        ExpectShowsModel(mirror, told ? "told" : "not told");
    }
}

TEST(Render, CursorMovesOnlyWithWhatIsDrawn) {
    Mirror mirror(20, 5, true, false);
    EXPECT_EQ(mirror.Flush(), "");
    mirror.Resize(30, 6);
    mirror.Flush();
    ExpectShowsModel(mirror, "repainted after a resize");
}

struct RelativeMoveCase {
    const char* name;
    int col, row;  // where the next glyph goes, after one in the last column of row 3
};

void PrintTo(const RelativeMoveCase& c, std::ostream* os) { *os << c.name; }

class RelativeMoveTest : public ::testing::TestWithParam<RelativeMoveCase> {};

// Where no report told the cursor's place on the screen, moves are relative;
// one from a glyph in the last column (the terminal holds the wrap pending)
// cancels the pending wrap first, so the next glyph lands where it belongs.
TEST_P(RelativeMoveTest, FromTheLastColumnCancelsThePendingWrap) {
    const RelativeMoveCase& c = GetParam();
    Mirror mirror(20, 6, true, false, {}, StartCursor::Relative);
    ConMoveTo(20, 3);
    ConWriteGlyph('x');
    ConMoveTo(c.col, c.row);  // the update ends with the cursor there
    mirror.Flush();
    ExpectShowsModel(mirror, std::string(c.name) + ", the cursor placed");
    ConWriteGlyph('y');
    mirror.Flush();
    ExpectShowsModel(mirror, std::string(c.name) + ", a glyph there");
}

INSTANTIATE_TEST_SUITE_P(Moves, RelativeMoveTest,
                         ::testing::Values(RelativeMoveCase{"same_cell", 20, 3}, RelativeMoveCase{"one_left", 19, 3},
                                           RelativeMoveCase{"far_left", 5, 3}, RelativeMoveCase{"row_above", 20, 2},
                                           RelativeMoveCase{"row_below", 20, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The transient row on the main screen goes as the switch to the alternate
// screen begins, and the cursor goes back to where the shell left it: the
// main screen, as the switch leaves it, holds the shell's rows and not the row.
TEST(Render, TransientRowIsErasedAtTheSwitch) {
    Mirror mirror(40, 10, true, false);
    mirror.ShowTransientRow(4, " Loading X: 12 bytes");
    mirror.view.asked.erase_before_the_switch = {4, 3, 3};
    mirror.view.asked.alternate_screen_wanted = true;
    CurAttr = 0x1F;
    ConClearScreen();
    std::string bytes;
    RenderUpdate(mirror.view, Screen, bytes);
    const size_t the_switch = bytes.find("\x1b[?1049h");
    ASSERT_NE(the_switch, std::string::npos);
    mirror.vt.Feed(bytes.substr(0, the_switch));
    EXPECT_EQ(mirror.vt.RowText(3), std::string(40, static_cast<char>(StartGlyph(3)))) << "a shell row went";
    EXPECT_EQ(mirror.vt.RowText(4), "") << "the transient row stayed";
    EXPECT_EQ(mirror.vt.CursorCol(), 3);
    EXPECT_EQ(mirror.vt.CursorRow(), 3);
    mirror.vt.Feed(bytes.substr(the_switch));
    EXPECT_TRUE(mirror.vt.alternate_screen);
    EXPECT_EQ(mirror.view.asked.erase_before_the_switch.row, 0) << "asked once";
}

// A terminal taller than the model can be (over 1000 rows): the model's
// scroll moves only its rows, inside margins, and setting margins homes the
// cursor, which the view knows: what is drawn after lands where it belongs.
TEST(Render, ScrollInATerminalTallerThanTheModel) {
    VtermScreen vt(80, 1100);
    ConResetModel(80, 1100, 1, 1, 0x07);
    ASSERT_EQ(Screen.rows, kMaxScreenRows);
    TerminalView view;
    view.terminal.rows_beyond_model = 1100;
    ViewStart(view, Screen, StartCursor::Known);
    std::string bytes;
    ConMoveTo(1, Screen.rows);
    ConWriteText("last row");
    RenderUpdate(view, Screen, bytes);
    vt.Feed(bytes);
    ConNewLine();  // at the model's bottom: the model scrolls
    ConWriteText("after");
    bytes.clear();
    RenderUpdate(view, Screen, bytes);
    vt.Feed(bytes);
    EXPECT_EQ(vt.RowText(Screen.rows - 1), "last row");
    EXPECT_EQ(vt.RowText(Screen.rows), "after");
    EXPECT_EQ(vt.RowText(Screen.rows + 1), "") << "the rows below the model's moved";
    EXPECT_EQ(vt.CursorRow(), Screen.rows);
    EXPECT_EQ(vt.CursorCol(), 6);
}

// The cell under the cursor is written as a real blank, not left to an erase:
// some terminals draw no cursor on an erased cell.
TEST(Render, CellUnderTheCursorIsARealBlank) {
    Mirror mirror(80, 25, true, false);
    CurAttr = 0x70;
    ConMoveTo(70, 25);
    ConWriteText("1..23");
    ConClearToEol();
    const std::string bytes = mirror.Flush();
    EXPECT_NE(bytes.find("1..23 \x1b[K"), std::string::npos);
    ExpectShowsModel(mirror, "range and blank tail");
}

// Every update that begins with the terminal's modes unknown resets them.
TEST(Render, FirstDrawingUpdateResetsMarginsAndModes) {
    Mirror mirror(20, 5, true, false);
    mirror.vt.Feed("\x1b[2;4r\x1b[?6h");
    ConMoveTo(1, 5);
    ConWriteText("bottom");
    const std::string bytes = mirror.Flush();
    EXPECT_EQ(bytes.find("\x1b[r\x1b[?6l\x1b[?7h\x1b[4l"), 0u);
    ExpectShowsModel(mirror, "drawn outside the old margins");
    ConWriteText("!");
    EXPECT_EQ(mirror.Flush().find("\x1b[r"), std::string::npos) << "once is enough";
}

TEST(Render, FileBytesNeverReachTheTerminalRaw) {
    Mirror mirror(80, 25, true, false);
    for (int byte = 0; byte < 256; ++byte) ConWriteGlyph(static_cast<uint8_t>(byte));
    const std::string bytes = mirror.Flush();
    // Only the renderer's own sequences use ESC; no C0 control but ESC, CR and LF,
    // and no C1 control, is ever sent.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        EXPECT_TRUE(byte >= 0x20 || byte == 0x1B || byte == '\r' || byte == '\n') << "byte " << int(byte) << " at " << i;
    }
    ExpectShowsModel(mirror, "all glyphs");
}

// A resize whose cells cannot be had: the view keeps its old size and cells
// together, so that the last update (the run's end after the failure) reads
// and writes only what is there.
TEST(Render, NoMemoryForANewSizeLeavesTheViewWhole) {
    Mirror mirror(80, 25, true, false);
    ConWriteText("hello");
    mirror.Flush();
    ConResizeModel(2000, 1000);
    g_failing_allocation_from = 1000000;
    for (int update = 0; update < 2; ++update) {
        std::string bytes;
        EXPECT_THROW(RenderUpdate(mirror.view, Screen, bytes), std::bad_alloc) << update;
        EXPECT_EQ(mirror.view.shows.cells.size(), CellCount(mirror.view.shows.cols, mirror.view.shows.rows))
            << update;
    }
    g_failing_allocation_from = SIZE_MAX;
    ConResizeModel(80, 25);
    mirror.Flush();
    ExpectShowsModel(mirror, "after the failed resize");
}

}  // namespace

// The replaceable allocation functions, on malloc and free throughout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    void* memory = size < g_failing_allocation_from ? std::malloc(size == 0 ? 1 : size) : nullptr;
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
