#include "console/cell_runs.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Cells compared in one call: long enough that the call costs little beside
// the compare, short enough that a difference is found close to where it is.
constexpr int kBlock = 32;
constexpr size_t kBlockBytes = kBlock * sizeof(Cell);

bool BlocksEqual(const Cell* a, const Cell* b) { return std::memcmp(a, b, kBlockBytes) == 0; }

}  // namespace

int FirstDifference(const Cell* a, const Cell* b, int from, int to) {
    int at = from;
    while (to - at >= kBlock && BlocksEqual(a + at, b + at)) at += kBlock;
    while (at < to && a[at] == b[at]) ++at;
    return at;
}

int LastDifference(const Cell* a, const Cell* b, int from, int to) {
    int end = to;  // [end, to) is known equal
    while (end - from >= kBlock && BlocksEqual(a + end - kBlock, b + end - kBlock)) end -= kBlock;
    int at = end - 1;
    while (at >= from && a[at] == b[at]) --at;
    return at;
}

int TrailingRunStart(const Cell* cells, int end) {
    const Cell value = cells[end - 1];
    std::array<Cell, kBlock> copies;
    copies.fill(value);
    int start = end;  // [start, end) is known to be copies
    while (start >= kBlock && BlocksEqual(cells + start - kBlock, copies.data())) start -= kBlock;
    while (start > 0 && cells[start - 1] == value) --start;
    return start;
}

void FillCells(Cell* first, size_t count, Cell value) {
    if (count == 0) return;
    first[0] = value;
    // Each copy doubles the filled run: a few calls of memcpy fill a row.
    for (size_t filled = 1; filled < count;) {
        const size_t step = std::min(filled, count - filled);
        std::memcpy(first + filled, first, step * sizeof(Cell));
        filled += step;
    }
}
