/*
 * Turns a shift of rows into the band of screen rows it touches and replays it on a list of row
 * numbers, with BandOf supplying the limits for both other shift functions.
 */
#include "console/row_shift.hpp"

#include <algorithm>
#include <cstdlib>

uint64_t RowHash(const Cell* cell, int cols) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (int col = 0; col < cols; ++col, ++cell) {
        const uint32_t value = cell->ch | (cell->attr << 8) | (static_cast<uint32_t>(cell->origin) << 16);
        hash = (hash ^ value) * 1099511628211ull;
    }
    return hash;
}

// Spans source and target rows: 5..10 with by 2 gives 5..12, whose incoming rows start at 11.
Band BandOf(const Shift& shift) {
    return Band{std::min(shift.first, shift.first + shift.by), std::max(shift.last, shift.last + shift.by)};
}

int FirstIncomingRow(const Shift& shift) {
    const Band band = BandOf(shift);
    return shift.by > 0 ? band.bottom - std::abs(shift.by) + 1 : band.top;
}

void MoveRowOrder(std::vector<int>& order, const Shift& shift) {
    const Band band = BandOf(shift);
    const int lines = std::abs(shift.by);
    auto at = order.begin();
    if (shift.by > 0) {
        // With by 1 on band 1..3, {1,2,3} becomes {2,3,1}.
        std::rotate(at + (band.top - 1), at + (band.top - 1 + lines), at + band.bottom);
    } else {
        std::rotate(at + (band.top - 1), at + (band.bottom - lines), at + band.bottom);
    }
}
