/*
 * Checks the row searches and the fill on rows built cell by cell, running every test once for
 * each length in kLengths. The searches take a start column and an end column that is itself left
 * out, both counted from 0. Expected results come from where the test put the odd cell, so a
 * failure points at a column.
 */
#include "console/cell_runs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

const Cell kBlank{' ', 0x1F, 0};
const Cell kOther{'x', 0x1F, 0};

// Row lengths around the blocks the search goes by, up to the widest window.
const std::vector<int> kLengths = {1, 2, 31, 32, 33, 63, 64, 65, 100, 2000};

// Each cell counts, whichever of its fields differs.
const std::vector<Cell> kChanged = {{'x', 0x1F, 0}, {' ', 0x1E, 0}, {' ', 0x1F, 3}};

class CellRunsTest : public ::testing::TestWithParam<int> {};

TEST_P(CellRunsTest, FindsTheFirstAndLastDifferenceWhereverItIs) {
    const int length = GetParam();
    const std::vector<Cell> row(static_cast<size_t>(length), kBlank);
    // Equal rows give the two "none" answers: the end column from the first search, -1 from the
    // last.
    EXPECT_EQ(FirstDifference(row.data(), row.data(), 0, length), length);
    EXPECT_EQ(LastDifference(row.data(), row.data(), 0, length), -1);
    for (const Cell& changed : kChanged) {
        // The edge positions also give empty ranges below: the last column searches from length,
        // column 0 searches up to 0.
        for (int at = 0; at < length; ++at) {
            std::vector<Cell> other = row;
            other[static_cast<size_t>(at)] = changed;
            EXPECT_EQ(FirstDifference(row.data(), other.data(), 0, length), at) << "at " << at;
            EXPECT_EQ(LastDifference(row.data(), other.data(), 0, length), at) << "at " << at;
            // From after it, or up to it: none.
            EXPECT_EQ(FirstDifference(row.data(), other.data(), at + 1, length), length);
            EXPECT_EQ(LastDifference(row.data(), other.data(), 0, at), -1);
            // Two differences: the first is the lower, the last the higher.
            other[static_cast<size_t>(length - 1 - at)] = changed;
            // With length 33, at 5 pairs with 27; at 16 both fall on one cell, so first and last
            // agree.
            EXPECT_EQ(FirstDifference(row.data(), other.data(), 0, length), std::min(at, length - 1 - at));
            EXPECT_EQ(LastDifference(row.data(), other.data(), 0, length), std::max(at, length - 1 - at));
        }
    }
}

TEST_P(CellRunsTest, TellsWhereTheTrailingRunStarts) {
    const int length = GetParam();
    // Stops at length - 1, since the last cell is always a run of one.
    for (int start = 0; start < length; ++start) {
        std::vector<Cell> row(static_cast<size_t>(length), kBlank);
        for (int col = 0; col < start; ++col) row[static_cast<size_t>(col)] = col % 2 ? kOther : Cell{' ', 0x17, 0};
        if (start > 0) row[static_cast<size_t>(start - 1)] = kOther;
        EXPECT_EQ(TrailingRunStart(row.data(), length), start) << "start " << start;
    }
}

TEST_P(CellRunsTest, FillsExactlyTheCount) {
    const int length = GetParam();
    for (const int count : {0, 1, length / 2, length - 1, length}) {
        if (count < 0) continue;
        // One cell more than length, so that a fill of the whole length that runs over shows up.
        std::vector<Cell> row(static_cast<size_t>(length) + 1, kOther);
        FillCells(row.data(), static_cast<size_t>(count), kBlank);
        for (int col = 0; col <= length; ++col) {
            EXPECT_EQ(row[static_cast<size_t>(col)], col < count ? kBlank : kOther) << "count " << count << " col " << col;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CellRunsTest, ::testing::ValuesIn(kLengths));

}  // namespace
