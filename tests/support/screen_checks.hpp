#pragma once
// Checks on what a libvterm screen shows, for the end-to-end tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vterm_screen.hpp"

// A piece of a row: its text and the PC attribute every cell of it has.
struct Segment {
    std::string text;
    int attr;
};

// The row, from column `col`, shows these segments one after the other.
inline void ExpectSegments(const VtermScreen& screen, int row, int col, const std::vector<Segment>& segments) {
    for (const Segment& segment : segments) {
        for (char ch : segment.text) {
            const ShownCell cell = screen.At(col, row);
            EXPECT_EQ(cell.ch, static_cast<char32_t>(static_cast<unsigned char>(ch)))
                << "row " << row << " col " << col << " in \"" << segment.text << "\"";
            EXPECT_EQ(screen.AttrAt(col, row), segment.attr)
                << "row " << row << " col " << col << " in \"" << segment.text << "\"";
            ++col;
        }
    }
}

// Every cell from `from` to `to` on the row has the background `bg`.
inline void ExpectBackground(const VtermScreen& screen, int row, int from, int to, int bg) {
    for (int col = from; col <= to; ++col) EXPECT_EQ(screen.At(col, row).bg, bg) << "row " << row << " col " << col;
}
