// The screen model: what each console operation does to cells and cursor.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/screen.hpp"

namespace {

// The model's rows as text, with '.' for cells never drawn.
std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int r = 1; r <= Screen.rows; ++r) {
        std::string row;
        for (int c = 1; c <= Screen.cols; ++c) {
            const Cell& cell = ConCell(c, r);
            // A blank that was drawn shows as a space, so the expected rows tell a cleared cell
            // from an untouched one.
            row += cell.origin != 0 ? '.' : static_cast<char>(cell.ch);
        }
        rows.push_back(row);
    }
    return rows;
}

// The steps are held as a function because the model is global: they have to run after the test's
// reset, not while the table is built.
struct ModelCase {
    const char* name;
    std::function<void()> steps;  // run on a fresh 5x3 screen, cursor at (1,1)
    std::vector<std::string> rows;
    int cursor_col, cursor_row;
    // Cases that leave this out also assert that nothing scrolled.
    int scrolls = 0;
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ScreenModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ScreenModelTest, Cells) {
    const ModelCase& c = GetParam();
    ConResetModel(5, 3, 1, 1, 0x07);
    c.steps();
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(Screen.cursor_col, c.cursor_col);
    EXPECT_EQ(Screen.cursor_row, c.cursor_row);
    EXPECT_EQ(Screen.pending_scrolls, c.scrolls);
}

// Wrapping happens as soon as the last column is filled: f goes to row 2, and z in the bottom
// right cell scrolls at once, leaving the cursor at (1,3). A line feed moves down without changing
// the column, so after x at (2,3) the rows scroll up and y lands in column 3 of a new row of drawn
// blanks. The 11 digits of 12345678901 fill two rows of five and one more cell, which leaves the
// cursor at (2,3).
INSTANTIATE_TEST_SUITE_P(
    Table, ScreenModelTest,
    ::testing::Values(
        ModelCase{"text", [] { ConWriteText("ab"); }, {"ab...", ".....", "....."}, 3, 1},
        ModelCase{"cr_returns", [] { ConWriteText("abc\rX"); }, {"Xbc..", ".....", "....."}, 2, 1},
        ModelCase{"lf_keeps_column", [] { ConWriteText("ab\nc"); }, {"ab...", "..c..", "....."}, 4, 2},
        ModelCase{"bs_not_past_column_1", [] { ConWriteText("a\b\bX"); }, {"X....", ".....", "....."}, 2, 1},
        ModelCase{"bs_erases_nothing", [] { ConWriteText("ab\b"); }, {"ab...", ".....", "....."}, 2, 1},
        ModelCase{"bel_takes_no_cell", [] { ConWriteText("a\ab"); }, {"ab...", ".....", "....."}, 3, 1},
        ModelCase{"tab_is_a_glyph", [] { ConWriteText("a\tb"); }, {"a\tb..", ".....", "....."}, 4, 1},
        ModelCase{"wrap_after_last_column", [] { ConWriteText("abcdef"); }, {"abcde", "f....", "....."}, 2, 2},
        ModelCase{"lf_on_bottom_row_scrolls", [] { ConMoveTo(2, 3); ConWriteText("x\ny"); },
                  {".....", ".x...", "  y  "}, 4, 3, 1},
        ModelCase{"bottom_right_cell_scrolls_at_once", [] { ConMoveTo(5, 3); ConWriteChar('z'); },
                  {".....", "....z", "     "}, 1, 3, 1},
        ModelCase{"move_ignores_zero_and_off_screen",
                  [] { ConMoveTo(3, 2); ConMoveTo(0, 1); ConMoveTo(1, 0); ConMoveTo(6, 1); ConMoveTo(1, 4); },
                  {".....", ".....", "....."}, 3, 2},
        ModelCase{"clear_to_eol_keeps_cursor", [] { ConMoveTo(3, 2); ConClearToEol(); },
                  {".....", "..   ", "....."}, 3, 2},
        ModelCase{"clear_screen_homes", [] { ConWriteText("ab"); ConClearScreen(); },
                  {"     ", "     ", "     "}, 1, 1},
        ModelCase{"numbers", [] { ConWriteNumber(-42); ConWriteNumber(0); }, {"-420.", ".....", "....."}, 5, 1},
        ModelCase{"number_64", [] { ConWriteNumber64(12345678901LL); }, {"12345", "67890", "1...."}, 2, 3},
        ModelCase{"new_line", [] { ConWriteText("ab"); ConNewLine(); ConWriteText("c"); },
                  {"ab...", "c....", "....."}, 2, 2},
        ModelCase{"glyph_shows_lf", [] { ConWriteGlyph('\n'); }, {"\n....", ".....", "....."}, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenModel, CellsTakeTheAttributeOfTheirMoment) {
    ConResetModel(5, 3, 1, 1, 0x07);
    CurAttr = 0x1F;
    ConWriteChar('a');
    CurAttr = 0x70;
    ConMoveTo(1, 3);
    ConWriteChar('\n');  // the row scrolled in on the bottom row is blank in CurAttr
    // The line feed scrolled the row holding a away, and the old row 2 is now row 1. An undrawn
    // cell keeps the number of the row it started on, while 0 marks a drawn one.
    EXPECT_EQ(ConCell(1, 1).origin, 2);
    EXPECT_EQ(ConCell(3, 3).attr, 0x70);
    EXPECT_EQ(ConCell(3, 3).origin, 0);
    ConClearScreen();
    CurAttr = 0x1F;
    ConWriteChar('b');
    // ConClearScreen homed the cursor, so b lands at (1,1) in the new attribute while its
    // neighbour keeps the 0x70 of the clear.
    EXPECT_EQ(ConCell(1, 1).attr, 0x1F);
    EXPECT_EQ(ConCell(2, 1).attr, 0x70);
}

// Blink is the top bit: 0x9E without 0x80 is 0x1E.
TEST(ScreenModel, StartAttributeDropsBlink) {
    ConResetModel(5, 3, 1, 1, 0x9E);
    EXPECT_EQ(CurAttr, 0x1E);
}

TEST(ScreenModel, ResizeKeepsWhatFitsAndTheCursorInside) {
    ConResetModel(5, 3, 5, 3, 0x07);
    ConMoveTo(1, 1);
    ConWriteText("abcde");
    // Filling all five columns wrapped the cursor to (1,2), so it is put back in the corner that
    // the smaller size cuts off. The resize then has to pull it in both ways, from (5,3) to (3,2).
    ConMoveTo(5, 3);
    ConResizeModel(3, 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"abc", "..."}));
    EXPECT_EQ(Screen.cursor_col, 3);
    EXPECT_EQ(Screen.cursor_row, 2);
}

}  // namespace
