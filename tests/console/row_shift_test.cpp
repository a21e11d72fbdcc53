// Moving rows instead of painting them, on small grids: each row is one
// letter, its hash.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/row_shift.hpp"

namespace {

// Rows as shown and as wanted, one letter a row, top first.
RowHashes Rows(const std::string& shown, const std::string& wanted) {
    RowHashes rows{{0}, {0}, {0}};
    for (size_t i = 0; i < wanted.size(); ++i) {
        rows.wanted.push_back(static_cast<uint64_t>(wanted[i]));
        rows.shown.push_back(static_cast<uint64_t>(shown[i]));
        rows.in_place.push_back(wanted[i] == shown[i]);
    }
    return rows;
}

struct ShiftCase {
    std::string name, shown, wanted;
    Shift expected;  // gain 0: no move
};

void PrintTo(const ShiftCase& c, std::ostream* out) { *out << c.name; }

class BestShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(BestShiftTest, MovesTheBandThatSavesTheMostRows) {
    const ShiftCase& c = GetParam();
    const Shift found = BestShiftByHashes(Rows(c.shown, c.wanted), static_cast<int>(c.wanted.size()),
                                          [](const Shift&) { return true; });
    EXPECT_EQ(found.gain, c.expected.gain);
    if (c.expected.gain == 0) return;
    EXPECT_EQ(found.first, c.expected.first);
    EXPECT_EQ(found.last, c.expected.last);
    EXPECT_EQ(found.by, c.expected.by);
}

// T is a title row and S a status row, which stay; the letters between are lines.
INSTANTIATE_TEST_SUITE_P(
    Grids, BestShiftTest,
    ::testing::Values(ShiftCase{"one_line_down", "TabcdS", "TbcdxS", {2, 4, 1, 3}},
                      ShiftCase{"one_line_up", "TabcdS", "TxabcS", {3, 5, -1, 3}},
                      ShiftCase{"two_lines_down", "TabcdeS", "TcdexyS", {2, 4, 2, 3}},
                      ShiftCase{"one_row_kept_is_not_worth_a_move", "TabS", "TbxS", {}},
                      ShiftCase{"nothing_moves_out_of_row_one", "abcd", "bcdx", {}},
                      ShiftCase{"rows_in_place_save_nothing", "TaaaaS", "TaaaaS", {}},
                      ShiftCase{"nothing_alike", "TabcS", "TxyzS", {}}),
    [](const ::testing::TestParamInfo<ShiftCase>& info) { return info.param.name; });

TEST(BestShift, AMoveTheCallerRefusesIsNotTaken) {
    const Shift found =
        BestShiftByHashes(Rows("TabcdS", "TbcdxS"), 6, [](const Shift& run) { return run.by < 0; });
    EXPECT_EQ(found.gain, 0);
}

// The terminal's rows after a move: the rows of the band move along, and the
// ones that come in are those that left at the band's other end.
TEST(RowOrder, FollowsTheMoveOfTheBand) {
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    const Shift down{2, 4, 1, 3};
    MoveRowOrder(order, down);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 4, 1, 5}));
    EXPECT_EQ(FirstIncomingRow(down), 5);

    order = {0, 1, 2, 3, 4, 5};
    const Shift up{3, 5, -1, 3};
    MoveRowOrder(order, up);
    EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 2, 3, 5}));
    EXPECT_EQ(FirstIncomingRow(up), 2);
}

TEST(RowHash, TellsRowsApartByGlyphColourAndOrigin) {
    const std::vector<Cell> row = {{'a', 0x1F, 0}, {'b', 0x1F, 0}};
    auto hash_with = [&](size_t col, Cell cell) {
        std::vector<Cell> changed = row;
        changed[col] = cell;
        return RowHash(changed.data(), 2);
    };
    const uint64_t same = RowHash(row.data(), 2);
    EXPECT_EQ(hash_with(1, {'b', 0x1F, 0}), same);
    EXPECT_NE(hash_with(1, {'c', 0x1F, 0}), same);
    EXPECT_NE(hash_with(1, {'b', 0x17, 0}), same);
    EXPECT_NE(hash_with(1, {'b', 0x1F, 3}), same);
}

}  // namespace
