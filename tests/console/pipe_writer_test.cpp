// The pipe-code writer: what each code does to CurAttr and what is written.

#include <gtest/gtest.h>

#include <string>

#include "console/pipe_writer.hpp"
#include "console/screen.hpp"

namespace {

// Each table row runs one text through PipeWrite on a fresh model and checks the glyphs that land
// on row 1 and the value left in the global CurAttr. The glyphs are read back from the shared
// Screen, so the model must be reset before a write and be wide enough that nothing wraps.
// Separate tests cover the attribute stored per cell, the line end and texts of 255 characters.
struct PipeCase {
    const char* name;
    std::string text;
    uint8_t attr_before;
    std::string written;  // the glyphs on row 1, in order
    uint8_t attr_after;
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

// Reads the columns left of the cursor, so it gives the full output only if writing began at
// column 1 and stayed on row 1.
std::string WrittenRow() {
    std::string row;
    for (int c = 1; c < Screen.cursor_col; ++c) row += static_cast<char>(ConCell(c, 1).ch);
    return row;
}

class PipeWriterTest : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeWriterTest, WritesAndColours) {
    const PipeCase& c = GetParam();
    ConResetModel(300, 3, 1, 1, 0x07);
    // Set after the reset, which loads CurAttr itself and would drop the blink bit of 0x8F.
    CurAttr = c.attr_before;
    PipeWrite(c.text);
    EXPECT_EQ(WrittenRow(), c.written);
    EXPECT_EQ(CurAttr, c.attr_after);
}

// A bar takes the next two characters as its field, and a field that is no number is swallowed:
// ||12 consumes |1 and prints 2. A background code keeps blink, a foreground code clears it: |21
// turns 0x8F into 0xDF (21 - 16 = 5), then |07 gives 0x57.
INSTANTIATE_TEST_SUITE_P(
    Table, PipeWriterTest,
    ::testing::Values(
        PipeCase{"empty", "", 0x07, "", 0x07},
        PipeCase{"no_bar", "plain", 0x1F, "plain", 0x1F},
        PipeCase{"code_between", "A|12B", 0x17, "AB", 0x1C},
        PipeCase{"zero_changes_nothing", "|00x", 0x17, "x", 0x17},
        PipeCase{"above_23_changes_nothing", "|24|99x", 0x17, "x", 0x17},
        PipeCase{"background_keeps_blink", "|21", 0x8F, "", 0xDF},
        PipeCase{"foreground_clears_blink", "|21|07", 0x8F, "", 0x57},
        PipeCase{"digit_then_letter", "|1xa", 0x07, "a", 0x07},
        PipeCase{"letter_then_digit", "|x1a", 0x07, "a", 0x07},
        PipeCase{"digit_then_blank", "|7 a", 0x1E, "a", 0x1E},
        PipeCase{"negative", "|-1a", 0x07, "a", 0x07},
        PipeCase{"leading_blank", "| 7", 0x01, "", 0x07},
        PipeCase{"plus_sign", "|+7", 0x01, "", 0x07},
        PipeCase{"hex", "|$7", 0x01, "", 0x07},
        PipeCase{"hex_letter", "|$C", 0x01, "", 0x0C},
        PipeCase{"hex_lower", "|$c", 0x01, "", 0x0C},
        PipeCase{"bar_last", "ab|", 0x07, "ab", 0x07},
        PipeCase{"short_field_at_end", "ab|5", 0x07, "ab", 0x05},
        PipeCase{"short_bad_field_at_end", "ab|x", 0x07, "ab", 0x07},
        PipeCase{"double_bar", "||12", 0x07, "2", 0x07},
        PipeCase{"two_codes", "|12|16", 0x77, "", 0x0C},
        PipeCase{"sign_without_digit", "|+a|$", 0x07, "", 0x07},
        PipeCase{"control_bytes_go_through", "a\tb", 0x07, "a\tb", 0x07}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipeWriter, EachCharacterTakesTheAttributeOfItsMoment) {
    ConResetModel(80, 3, 1, 1, 0x07);
    PipeWrite("A|12B|17C");
    EXPECT_EQ(ConCell(1, 1).attr, 0x07);
    EXPECT_EQ(ConCell(2, 1).attr, 0x0C);
    // Code 17 sets only the background, to 17 - 16 = 1, so C keeps the foreground of B.
    EXPECT_EQ(ConCell(3, 1).attr, 0x1C);
}

TEST(PipeWriter, LineEndKeepsTheLastColour) {
    ConResetModel(80, 3, 1, 1, 0x07);
    PipeWriteLn("x|14");
    EXPECT_EQ(Screen.cursor_col, 1);
    EXPECT_EQ(Screen.cursor_row, 2);
    EXPECT_EQ(CurAttr, 0x0E);
}

TEST(PipeWriter, FullLengthTextsEndWhateverTheirTail) {
    for (const char* tail : {"abc", "a|1", "ab|", "|12"}) {
        ConResetModel(300, 3, 1, 1, 0x07);
        const std::string text = std::string(252, 'x') + tail;
        PipeWrite(text);
        // The tail |12 writes no glyph, so the 252 letters alone leave the cursor at column 253.
        EXPECT_GE(Screen.cursor_col, 253) << tail;
    }
}

}  // namespace
