#pragma once
// Moving a band of rows instead of painting them: which band one move of the
// terminal's rows brings into place, and what that move does to the rows.
// Pure: the renderer draws the move and the rows that come in.

#include <cstdint>
#include <vector>

#include "console/screen.hpp"

// Model rows first..last are what the terminal shows `by` rows lower (by > 0:
// the content has to move up).
struct Shift {
    int first = 0, last = 0, by = 0;
    int gain = 0;  // rows that would otherwise be painted
};

// Rows that a move saves from painting must outweigh its own bytes.
constexpr int kMinShiftGain = 2;

// A row's cells as one number: rows are matched by it before cell by cell.
uint64_t RowHash(const Cell* cell, int cols);

// Each row of the screen as wanted (the model) and as shown (the terminal),
// 1-based (index 0 is unused), and whether the row shows what is wanted already.
struct RowHashes {
    std::vector<uint64_t> wanted, shown;
    std::vector<char> in_place;
};

// The band of rows that one move brings into place, the one that saves the
// most rows from painting among those `allowed` lets through; gain 0 when none
// does. Matched by the hashes alone, so that it costs no more than the rows
// squared however alike they are (the blank rows of a short file).
template <typename Allowed>
Shift BestShiftByHashes(const RowHashes& rows_of, int rows, Allowed allowed);

// Moving content up out of row 1 takes a delete-line there, which GNU screen
// hands to its scroll-back as it would a scroll.
inline bool DeletesRowOne(const Shift& shift) { return shift.by > 0 && shift.first == 1; }

// The rows a shift moves, from the top of its region to the bottom.
struct Band {
    int top, bottom;
};
Band BandOf(const Shift& shift);

// The first of the rows a shift brings in, which are |by| rows.
int FirstIncomingRow(const Shift& shift);

// The screen's rows in the order they stand after the shift: `order[r - 1]`
// is what stands on screen row r; the rows that come in are the ones that left.
void MoveRowOrder(std::vector<int>& order, const Shift& shift);

template <typename Allowed>
Shift BestShiftByHashes(const RowHashes& rows_of, int rows, Allowed allowed) {
    Shift best;
    auto same = [&](int row, int shown_row) {
        return rows_of.wanted[static_cast<size_t>(row)] == rows_of.shown[static_cast<size_t>(shown_row)];
    };
    for (int by = -(rows - 2); by <= rows - 2; ++by) {
        if (by == 0) continue;
        Shift run{0, 0, by, 0};
        const int last_row = rows < rows - by ? rows : rows - by;
        for (int row = by < 0 ? 1 - by : 1; row <= last_row + 1; ++row) {
            if (row <= last_row && same(row, row + by)) {
                if (run.first == 0) run.first = row;
                run.last = row;
                if (!rows_of.in_place[static_cast<size_t>(row)]) ++run.gain;
                continue;
            }
            if (run.gain > best.gain && !DeletesRowOne(run) && allowed(run)) best = run;
            run = Shift{0, 0, by, 0};
        }
    }
    return best.gain < kMinShiftGain ? Shift{} : best;
}
