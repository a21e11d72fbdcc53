#include "console/screen.hpp"

#include <algorithm>
#include <cstdlib>

#include "console/cell_runs.hpp"

uint8_t CurAttr = 0x07;
ScreenModel Screen;

namespace {

constexpr uint8_t kCR = 13, kLF = 10, kBS = 8, kBEL = 7;


Cell BlankCell() { return Cell{' ', CurAttr, 0}; }

void BlankRow(int row, int from_col) {
    if (from_col > Screen.cols) return;
    FillCells(&ConCell(from_col, row), static_cast<size_t>(Screen.cols - from_col + 1), BlankCell());
}

// Every row in its own row of cells, in order.
void ResetRowOrder() {
    Screen.row_order.resize(static_cast<size_t>(Screen.rows));
    for (int row = 0; row < Screen.rows; ++row) Screen.row_order[static_cast<size_t>(row)] = row;
}

void ScrollUpOneRow() {
    std::rotate(Screen.row_order.begin(), Screen.row_order.begin() + 1, Screen.row_order.end());
    Screen.all_written = true;
    BlankRow(Screen.rows, 1);
    ++Screen.pending_scrolls;
}

// Keeps the column, so starting a new line takes a kCR as well.
void LineFeed() {
    if (Screen.cursor_row == Screen.rows) {
        ScrollUpOneRow();
    } else {
        ++Screen.cursor_row;
    }
}

}  // namespace

Cell& ConCell(int col, int row) {
    if (!Screen.all_written) Screen.row_written[static_cast<size_t>(row)] = 1;
    return const_cast<Cell*>(ModelRowCells(Screen, row))[col - 1];
}

void ConShiftRows(int top, int bottom, int by) {
    top = std::max(top, 1);
    bottom = std::min(bottom, Screen.rows);
    const int lines = std::abs(by);
    if (by == 0 || top > bottom) return;
    if (lines > bottom - top) {
        Screen.all_written = true;  // nothing stays: every row is drawn afresh
        return;
    }
    // The rows move, not their cells: a move costs the same in any width.
    // The rows that come in hold what went out at the other end.
    auto order = Screen.row_order.begin();
    if (by > 0) {
        std::rotate(order + (top - 1), order + (top - 1 + lines), order + bottom);
    } else {
        std::rotate(order + (top - 1), order + (bottom - lines), order + bottom);
    }
    if (Screen.all_written) return;
    // What was written moves with the rows. The rows that come in count as
    // written: a later move of the band can carry what they hold into the
    // rows it keeps.
    auto flag = Screen.row_written.begin();
    const int first_new = by > 0 ? bottom - lines + 1 : top;
    if (by > 0) {
        std::move(flag + top + lines, flag + bottom + 1, flag + top);
    } else {
        std::move_backward(flag + top, flag + bottom - lines + 1, flag + bottom + 1);
    }
    std::fill(flag + first_new, flag + first_new + lines, 1);
    ScreenModel::RowShift& shift = Screen.shift;
    if (shift.by == 0) {
        shift = {top, bottom, by};
    } else if (shift.top == top && shift.bottom == bottom && std::abs(shift.by + by) <= bottom - top) {
        shift.by += by;  // the same band again: one move, the sum
    } else {
        Screen.all_written = true;  // two moves of different bands: the renderer finds its own
    }
}

void ConResetModel(int cols, int rows, int col, int row, uint8_t attr) {
    // The cells' memory is kept for the new model: a window of a million
    // cells would otherwise be had from the kernel afresh, page by page.
    std::vector<Cell> cells = std::move(Screen.cells);
    Screen = ScreenModel{};
    Screen.cells = std::move(cells);
    Screen.cols = std::clamp(cols, 1, kMaxScreenCols);
    Screen.rows = std::clamp(rows, 1, kMaxScreenRows);
    Screen.cursor_col = std::clamp(col, 1, Screen.cols);
    Screen.cursor_row = std::clamp(row, 1, Screen.rows);
    CurAttr = attr & 0x7F;
    Screen.start_attr = CurAttr;
    ResetRowOrder();
    // Row by row in order: each cell holds what the terminal showed on its
    // row. Cells already there are filled, not made afresh one by one.
    Screen.cells.resize(CellCount(Screen.cols, Screen.rows));
    for (int r = 1; r <= Screen.rows; ++r) {
        FillCells(&Screen.cells[CellIndex(Screen.cols, 1, r)], static_cast<size_t>(Screen.cols),
                  Cell{' ', CurAttr, static_cast<uint16_t>(r)});
    }
}

void ConResizeModel(int cols, int rows) {
    cols = std::clamp(cols, 1, kMaxScreenCols);
    rows = std::clamp(rows, 1, kMaxScreenRows);
    if (cols == Screen.cols && rows == Screen.rows) return;
    std::vector<Cell> resized(CellCount(cols, rows), BlankCell());
    for (int r = 1; r <= std::min(rows, Screen.rows); ++r) {
        for (int c = 1; c <= std::min(cols, Screen.cols); ++c) {
            resized[CellIndex(cols, c, r)] = ConCell(c, r);
        }
    }
    Screen.cells = std::move(resized);
    Screen.cols = cols;
    Screen.rows = rows;
    ResetRowOrder();
    Screen.all_written = true;
    Screen.cursor_col = std::min(Screen.cursor_col, cols);
    Screen.cursor_row = std::min(Screen.cursor_row, rows);
    Screen.pending_scrolls = 0;
}

void ConClearScreen() {
    Screen.cursor_placed = true;
    Screen.cleared = true;
    Screen.all_written = true;
    FillCells(Screen.cells.data(), Screen.cells.size(), BlankCell());
    Screen.cursor_col = 1;
    Screen.cursor_row = 1;
    Screen.pending_scrolls = 0;  // nothing scrolled is left to show
}

void ConClearToEol() {
    Screen.cursor_placed = true;
    BlankRow(Screen.cursor_row, Screen.cursor_col);
}

void ConMoveTo(int column, int row) {
    // A position off the screen is ignored, not clamped, and leaves cursor_placed as it was.
    if (column < 1 || row < 1 || column > Screen.cols || row > Screen.rows) return;
    Screen.cursor_placed = true;
    Screen.cursor_col = column;
    Screen.cursor_row = row;
}

void ConWriteGlyph(uint8_t ch) {
    Screen.cursor_placed = true;
    ConCell(Screen.cursor_col, Screen.cursor_row) = Cell{ch, CurAttr, 0};
    if (Screen.cursor_col < Screen.cols) {
        ++Screen.cursor_col;
        return;
    }
    // The console does not defer the wrap: the cursor moves on at once, and
    // writing the bottom-right cell scrolls the screen.
    Screen.cursor_col = 1;
    LineFeed();
}

void ConWriteChar(uint8_t ch) {
    Screen.cursor_placed = true;
    switch (ch) {
        case kCR: Screen.cursor_col = 1; break;
        case kLF: LineFeed(); break;
        // Backspace erases nothing and stops at column 1 instead of going back a row.
        case kBS: Screen.cursor_col = std::max(Screen.cursor_col - 1, 1); break;
        case kBEL: ++Screen.pending_bells; break;
        default: ConWriteGlyph(ch); break;
    }
}

void ConWriteText(std::string_view text) {
    for (char ch : text) ConWriteChar(static_cast<uint8_t>(ch));
}

void ConWriteNumber64(int64_t n) {
    char digits[24];
    size_t start = sizeof digits;
    // Negating as unsigned also works for the lowest int64_t, whose magnitude has no positive
    // int64_t.
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    // Digits fill the buffer from its end: -42 stores 2, 4, then the sign. The body runs once even
    // for 0, which gives "0".
    do {
        digits[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (n < 0) digits[--start] = '-';
    ConWriteText(std::string_view(digits + start, sizeof digits - start));
}

void ConWriteNumber(int32_t n) { ConWriteNumber64(n); }

void ConNewLine() {
    ConWriteChar(kCR);
    ConWriteChar(kLF);
}
