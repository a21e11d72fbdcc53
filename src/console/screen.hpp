#pragma once
// The text console's screen: cells, cursor and the current attribute, held in
// memory. Every console operation changes this model only; ConFlush (console.hpp)
// brings the terminal up to date with it. Positions are 1-based, column first.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// One screen cell. `origin` tells cells the program drew (0) from cells that
// still show whatever the terminal had on row `origin` before the program
// started: the program cannot know that content, only where it has moved to.
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    uint16_t origin = 0;
    bool operator==(const Cell&) const = default;
};

// Where cell (col, row), 1-based, lies in a row-major grid `cols` wide.
constexpr size_t CellIndex(int cols, int col, int row) {
    return static_cast<size_t>(row - 1) * static_cast<size_t>(cols) + static_cast<size_t>(col - 1);
}

// The cells of a grid of `cols` x `rows`.
constexpr size_t CellCount(int cols, int rows) { return CellIndex(cols, 1, rows + 1); }

struct ScreenModel {
    int cols = 80;
    int rows = 25;
    int cursor_col = 1;
    int cursor_row = 1;
    uint8_t start_attr = 0x07;  // what untouched cells are repainted in
    // Row by row: row r is the row of cells that starts at cell
    // row_order[r - 1] * cols, so that moving rows (a shift of a band, a
    // scroll) reorders the rows instead of moving their cells.
    std::vector<Cell> cells;
    std::vector<int> row_order;
    int pending_scrolls = 0;    // whole-screen scrolls since the last flush
    int pending_bells = 0;      // bells rung since the last flush
    bool cursor_placed = false;  // the program has moved the cursor or drawn since the start
    bool cleared = false;        // ConClearScreen since the last flush

    // What changed since the last flush, so that an update costs in
    // proportion to it: the rows written (1-based), or every row, and one
    // move of a band of rows (ConShiftRows), by 0 when there was none. The
    // renderer takes them and starts them afresh.
    bool all_written = true;
    std::vector<uint8_t> row_written;
    struct RowShift {
        int top = 0, bottom = 0, by = 0;
    } shift;
};

// The cells of the model's row `row`, 1-based, from its first column on.
inline const Cell* ModelRowCells(const ScreenModel& model, int row) {
    return &model.cells[static_cast<size_t>(model.row_order[static_cast<size_t>(row - 1)]) * static_cast<size_t>(model.cols)];
}

// The largest screen the model takes on. A bigger window is used from its top
// left corner up to this size (2 million cells), and the rest of it is left
// as it was: the kernel reports sizes up to 65535 x 65535, whose cells would
// not fit in memory.
constexpr int kMaxScreenCols = 2000;
constexpr int kMaxScreenRows = 1000;

// The attribute of all output: bits 0-3 foreground, 4-6 background, 7 blink.
extern uint8_t CurAttr;
extern ScreenModel Screen;

// Starts a fresh model of `cols` x `rows` whose cells are all untouched, with the
// cursor at (col, row) and CurAttr at `attr` (blink cleared).
void ConResetModel(int cols, int rows, int col, int row, uint8_t attr);

// Takes a new size: cells that fit are kept, new ones are blank in CurAttr,
// the cursor is kept inside the screen.
void ConResizeModel(int cols, int rows);

Cell& ConCell(int col, int row);

void ConClearScreen();

// Moves rows top..bottom up by `by` rows (down where negative), as a scroll of
// that band would: the rows that come in at its other end keep what they held
// and are to be drawn by the caller. The band holds what the program drew (a
// page over a cleared screen). The renderer moves the terminal's rows alike,
// and need not find the move again.
void ConShiftRows(int top, int bottom, int by);
void ConClearToEol();
void ConMoveTo(int column, int row);
void ConWriteText(std::string_view text);
void ConWriteChar(uint8_t ch);
void ConWriteNumber(int32_t n);
void ConWriteNumber64(int64_t n);
void ConNewLine();

// Puts the glyph of `ch` at the cursor and advances as for any printable byte,
// with no control action (LF shows its glyph instead of moving down).
void ConWriteGlyph(uint8_t ch);
