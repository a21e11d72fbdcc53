// The start-up replies: which start attribute and pen colours the terminal's
// colour replies give, and when every reply counts as in.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "console/start_replies.hpp"

namespace {

using Rgb = std::array<uint8_t, 3>;

struct ColourCase {
    std::string name;
    std::optional<Rgb> fg, bg;  // what the terminal told, if anything
    uint8_t start_attr;
    PenColours pen;
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

StartupReplies RepliesWith(const ColourCase& c) {
    StartupReplies replies;
    if (c.fg) {
        replies.have_fg = true;
        replies.fg = *c.fg;
    }
    if (c.bg) {
        replies.have_bg = true;
        replies.bg = *c.bg;
    }
    return replies;
}

class StartColoursTest : public ::testing::TestWithParam<ColourCase> {};

// Only a background known to be dark lets the start colours go out as the
// terminal's own defaults; anything else starts light grey on black, explicit.
TEST_P(StartColoursTest, FollowTheTerminalsColoursOnlyWhereItsBackgroundIsDark) {
    const ColourCase& c = GetParam();
    const StartupReplies replies = RepliesWith(c);
    EXPECT_EQ(StartAttribute(replies), c.start_attr);
    EXPECT_EQ(PenColoursFor(replies), c.pen);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StartColoursTest,
    ::testing::Values(
        ColourCase{"nothing_told", std::nullopt, std::nullopt, 0x07, PenColours{}},
        ColourCase{"foreground_only", Rgb{0xFF, 0xFF, 0xFF}, std::nullopt, 0x07, PenColours{}},
        ColourCase{"grey_on_black", Rgb{0xAA, 0xAA, 0xAA}, Rgb{0, 0, 0}, 0x07, PenColours{7, 0}},
        ColourCase{"white_on_black", Rgb{0xFF, 0xFF, 0xFF}, Rgb{0, 0, 0}, 0x0F, PenColours{15, 0}},
        ColourCase{"near_white_on_navy", Rgb{0xE0, 0xE0, 0xE0}, Rgb{0, 0, 0x80}, 0x1F, PenColours{15, 1}},
        ColourCase{"solarized_dark", Rgb{0x83, 0x94, 0x96}, Rgb{0x00, 0x2B, 0x36}, 0x07, PenColours{7, 0}},
        ColourCase{"dark_background_only", std::nullopt, Rgb{0x10, 0x10, 0x10}, 0x07, PenColours{7, 0}},
        ColourCase{"black_on_white", Rgb{0, 0, 0}, Rgb{0xFF, 0xFF, 0xFF}, 0x07, PenColours{}},
        ColourCase{"black_on_light_grey", Rgb{0, 0, 0}, Rgb{0xC0, 0xC0, 0xC0}, 0x07, PenColours{}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// A bright colour is nearest one of the eight a background can have.
TEST(StartColours, BackgroundsComeFromTheFirstEightColours) {
    EXPECT_EQ(NearestPcColour(Rgb{0xFF, 0xFF, 0xFF}, 16), 15);
    EXPECT_EQ(NearestPcColour(Rgb{0xFF, 0xFF, 0xFF}, 8), 7);
    EXPECT_EQ(NearestPcColour(Rgb{0x55, 0x55, 0xFF}, 8), 1);
}

// The attributes reply, asked last, ends the replies; under GNU screen the
// background's, which the outer terminal answers later, must be in too.
TEST(StartReplies, AreInOnceTheLastOneHasCome) {
    struct Case {
        bool background_comes_last, have_device_attributes, have_bg, in;
    };
    for (const Case& c : {Case{false, false, false, false}, Case{false, true, false, true},
                          Case{true, true, false, false}, Case{true, true, true, true}, Case{true, false, true, false}}) {
        StartupReplies replies;
        replies.background_comes_last = c.background_comes_last;
        replies.have_device_attributes = c.have_device_attributes;
        replies.have_bg = c.have_bg;
        EXPECT_EQ(RepliesAreIn(replies), c.in) << c.background_comes_last << c.have_device_attributes << c.have_bg;
    }
}

}  // namespace
