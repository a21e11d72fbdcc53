// The pen: the shortest SGR sequence from one attribute to another, and which
// attributes the terminal's reset pen stands for.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/pen.hpp"

namespace {

struct PenCase {
    const char* name;
    int from;
    uint8_t attr;
    PenColours colours;
    const char* sgr;
};

void PrintTo(const PenCase& c, std::ostream* os) { *os << c.name; }

class PenTest : public ::testing::TestWithParam<PenCase> {};

TEST_P(PenTest, Sequence) {
    std::string out;
    AppendPen(out, GetParam().from, GetParam().attr, GetParam().colours);
    EXPECT_EQ(out, GetParam().sgr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenTest,
    ::testing::Values(PenCase{"fresh_explicit", -1, 0x1F, {}, "\x1b[0;97;44m"},
                      PenCase{"fresh_start_colours_are_the_defaults", -1, 0x07, {7, 0}, "\x1b[0m"},
                      PenCase{"start_background_is_the_default", -1, 0x0C, {7, 0}, "\x1b[0;91m"},
                      PenCase{"normal_to_bright", 0x70, 0x1F, {}, "\x1b[97;44m"},
                      // The Linux console keeps the bold of 90-97 until 22 or 0.
                      PenCase{"bright_to_normal_afresh", 0x1F, 0x70, {}, "\x1b[0;30;47m"},
                      PenCase{"bright_to_normal_same_background", 0x1F, 0x17, {}, "\x1b[22;37m"},
                      PenCase{"bright_to_default_foreground", 0x0C, 0x07, {7, 0}, "\x1b[0m"},
                      PenCase{"bright_to_bright", 0x0C, 0x0B, {7, 0}, "\x1b[96m"},
                      PenCase{"bright_to_normal_keeping_blink", 0x9C, 0x97, {7, 0}, "\x1b[22;39m"},
                      PenCase{"blink_on", 0x07, 0x87, {7, 0}, "\x1b[5m"},
                      PenCase{"blink_off_with_a_colour", 0x87, 0x0E, {7, 0}, "\x1b[0;93m"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reset pen is the terminal's own colours: an attribute is it only where
// both its colours go out as the defaults, and it does not blink.
TEST(Pen, ResetPenIsTheTerminalsOwnColours) {
    struct Case {
        uint8_t attr;
        PenColours colours;
        bool reset;
    };
    for (const Case& c : {Case{0x07, {7, 0}, true}, Case{0x87, {7, 0}, false}, Case{0x0F, {7, 0}, false},
                          Case{0x17, {7, 0}, false}, Case{0x1F, {15, 1}, true}, Case{0x07, {}, false}}) {
        EXPECT_EQ(IsResetPen(c.attr, c.colours), c.reset) << int(c.attr) << " " << c.colours.default_fg;
    }
}

}  // namespace
