#pragma once
// Runs of cells: where two rows of cells differ, how far a row ends in copies
// of one cell, and filling a run. A window may be 2000 columns wide, and an
// update looks at every row it was told changed: these go by blocks of
// memory, not cell by cell, over the long runs where nothing differs.

#include <cstddef>
#include <type_traits>

#include "console/screen.hpp"

// Cells are compared as memory: equal cells are equal bytes.
static_assert(sizeof(Cell) == 4 && std::has_unique_object_representations_v<Cell>);

// The first index in [from, to) at which `a` and `b` differ, or `to`.
int FirstDifference(const Cell* a, const Cell* b, int from, int to);

// The last index in [from, to) at which `a` and `b` differ, or from - 1.
int LastDifference(const Cell* a, const Cell* b, int from, int to);

// The first index of the run of copies of cells[end - 1] that ends at `end`
// (end > 0): 0 when the whole of [0, end) is one cell.
int TrailingRunStart(const Cell* cells, int end);

// `count` copies of `value` from `first` on.
void FillCells(Cell* first, size_t count, Cell value);
