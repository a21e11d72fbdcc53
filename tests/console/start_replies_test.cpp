// The start-up replies: which start attribute and pen colours the terminal's
// colour replies give, and how replies, keys and queries interleave.

#include <gtest/gtest.h>

#include <optional>
#include <vector>
#include <ostream>
#include <string>

#include "console/start_replies.hpp"

namespace {

using Rgb = std::array<uint8_t, 3>;

// One row of the colour table. The attribute alone cannot tell the outcomes apart: grey on black
// and black on white both start with 0x07, and only the pen colours, {7, 0} against the default
// PenColours{}, show whether the terminal's own colours are followed.
struct ColourCase {
    std::string name;
    std::optional<Rgb> fg, bg;  // what the terminal told, if anything
    // Background in the high four bits, foreground in the low four: near white (15) on navy (1)
    // gives 0x1F.
    uint8_t start_attr;
    PenColours pen;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; a failing case is then printed by its name.
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

// Builds the state as if the colour replies had come in, without decoding bytes. A colour counts
// only with its have_ flag, so a missing one leaves both the flag and the value at their defaults.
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

// A missing foreground over a dark background counts as light grey, so dark_background_only still
// gets the pen {7, 0}. A missing background gives the default pen even when the foreground is
// known, since nothing then says that it is dark. Light grey, 0xC0 in each channel, is already too
// bright to count as dark.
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
    // The second argument is how many colours may be chosen from, counted from 0: white is 15
    // among sixteen but 7 among eight.
    EXPECT_EQ(NearestPcColour(Rgb{0xFF, 0xFF, 0xFF}, 16), 15);
    EXPECT_EQ(NearestPcColour(Rgb{0xFF, 0xFF, 0xFF}, 8), 7);
    EXPECT_EQ(NearestPcColour(Rgb{0x55, 0x55, 0xFF}, 8), 1);
}

// An extended key is a 0 byte followed by its scan code. The 0 is built with a count because a
// "\0" literal turned into a string would end at once and come out empty.
std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }
// A cursor position report, row before column, both counted from 1. Cpr(1, 2) is byte for byte
// what a terminal sends for Shift+F3, and the cases below lean on that clash.
std::string Cpr(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "R"; }
// The device attributes reply. It closes each full burst in the table, so its arrival tells that
// the queries sent before it will get no further answer, with GNU screen's background as the
// exception.
const std::string kAttributes = "\x1b[?64;1;2;6;22c";
// Foreground, then background, four hex digits a channel, each string ended by Esc and a
// backslash.
const std::string kColours = "\x1b]10;rgb:aaaa/aaaa/aaaa\x1b\\\x1b]11;rgb:0000/0000/0000\x1b\\";

// One step of a run: queries going out, bytes coming in, or time passing.
struct Step {
    // The Ask kinds only record that queries went out. Bytes and Idle are the steps that run the
    // decoder and collect keys.
    enum Kind { AskStart, AskStartWithTheMultiplexer, AskFirstPage, AskFirstPageWithTheProbe, AskAgain, Bytes, Idle };
    Kind kind;
    int64_t at_ms;
    // Read by Bytes steps alone; the defaults here and below let a row of the table stop after the
    // time.
    std::string bytes = {};
    // The window the queries were asked in, columns first. The default acts as 80 by 25: row 99999
    // comes back as 25 and column 99999 as 80. With Window{40, 10} a report of row 30, column 70
    // becomes row 10, column 40.
    Window window = {};
};

// Filled by position in the table, so a new field belongs at the end, with a default. {"",
// Utf8::Yes, true, 5, 1, 0, 1, true} reads: no keys, UTF-8, cursor at row 5, column 1, no
// attributes owed, one background owed, GNU screen.
struct Outcome {
    std::string keys;
    Utf8 utf8;
    bool cursor_known;
    // Compared only when cursor_known is set; the zeros in the other rows are fillers.
    int row, col;
    int owed_attributes;
    int owed_backgrounds = 0;
    bool gnu_screen = false;
};

struct InterleavingCase {
    const char* name;
    std::vector<Step> steps;
    Outcome outcome;
    bool gnu_screen_guess = false;  // what the environment said
};

void PrintTo(const InterleavingCase& c, std::ostream* out) { *out << c.name; }

// Runs the steps through a decoder and the replies, then lets a long quiet
// spell settle what waits; the keys that came out, in order.
std::string RunSteps(const InterleavingCase& c, StartupReplies& replies) {
    // The decoder and its output live through the whole run, so a sequence cut between two reads,
    // such as "\x1b[1" and then "0;2R", is joined again.
    KeyDecoder decoder;
    DecodedInput input;
    std::string keys;
    // Set before the first step because the multiplexer's own answer, if one comes, must be able
    // to overrule it.
    replies.gnu_screen = c.gnu_screen_guess;
    int64_t last = 0;
    // TakeReplies picks the replies out of the input and may add keys it had held back, so the
    // keys are read after it. They are cleared once copied, or the next call would count them
    // twice.
    const auto take = [&](int64_t at) {
        TakeReplies(replies, input, at);
        keys += input.keys;
        input.keys.clear();
    };
    for (const Step& step : c.steps) {
        last = step.at_ms;
        switch (step.kind) {
            case Step::AskStart: AskedStartupQueries(replies, step.at_ms, step.window, false); break;
            case Step::AskStartWithTheMultiplexer: AskedStartupQueries(replies, step.at_ms, step.window, true); break;
            case Step::AskFirstPage: AskedFirstPageQueries(replies, step.at_ms, step.window, true, false); break;
            // This probe answers for UTF-8 only. After an undecided start at column 80, a report
            // of row 1, column 2 settles the encoding while the cursor stays at row 5, column 80.
            case Step::AskFirstPageWithTheProbe: AskedFirstPageQueries(replies, step.at_ms, step.window, true, true); break;
            // The new report replaces the cursor position. With the first replies still out, the
            // reports at row 5 go to the first burst and the later one at row 9 to this query, so
            // the cursor ends at row 9.
            case Step::AskAgain: AskedCursorAgain(replies, step.at_ms, step.window); break;
            case Step::Bytes:
                DecodeBytes(decoder, step.bytes, step.at_ms, input);
                take(step.at_ms);
                break;
            case Step::Idle:
                // Time passing without bytes is what turns a lone Esc, which could have begun a
                // sequence, into the Esc key.
                DecodeIdle(decoder, step.at_ms, input);
                take(step.at_ms);
                break;
        }
    }
    // Far past the waits for replies and for Esc, so whatever is still held has to come out here
    // and be compared.
    DecodeIdle(decoder, last + 60000, input);
    take(last + 60000);
    return keys;
}

class ReplyInterleavingTest : public ::testing::TestWithParam<InterleavingCase> {};

// Whatever order replies and keys come in, each reply goes to the query it
// answers, every key comes out as the key, and what is owed is counted.
TEST_P(ReplyInterleavingTest, EachReplyToItsQueryEachKeyAKey) {
    const InterleavingCase& c = GetParam();
    StartupReplies replies;
    const std::string keys = RunSteps(c, replies);
    const Outcome& want = c.outcome;
    // A look-alike of a report is held while a report is owed and comes out once the matter is
    // settled. In mixed_with_keys the Shift+F3 read at 100 ms therefore comes last, as scan code
    // 86, after the keys read up to 400 ms. With nothing owed it is a key straight away.
    EXPECT_EQ(keys, want.keys);
    // The encoding follows from how far the cursor moved between the two reports: column 1 to 2 is
    // UTF-8, 1 to 3 a one-byte terminal. From column 79 of 80 both would end at 80, so the answer
    // is CannotTell.
    EXPECT_EQ(replies.utf8, want.utf8);
    EXPECT_EQ(replies.cursor_known, want.cursor_known);
    if (want.cursor_known) {
        // The position is that of the report before the probe, so a start at column 1 stays 1
        // although the second report says 2. A second burst that nobody asked for leaves it alone.
        EXPECT_EQ(replies.row, want.row);
        EXPECT_EQ(replies.col, want.col);
    }
    const OwedCount owed = OwedReplies(replies);
    // Counted by burst: start and first page each owe one, so one stays owed after the first burst
    // alone. A reply cut off halfway remains owed.
    EXPECT_EQ(owed.attributes, want.owed_attributes);
    // Attributes normally close the background query too. With GNU screen they do not: one stays
    // owed until the colour itself arrives.
    EXPECT_EQ(owed.backgrounds, want.owed_backgrounds);
    // The answer beginning with 83 sets this and the one with 84 clears it, whatever the guess
    // was; silence keeps the guess.
    EXPECT_EQ(replies.gnu_screen, want.gnu_screen);
    EXPECT_EQ(replies.held_count, 0u) << "a report still held after the quiet spell";
}

using S = Step;
// The burst in the order the table expects it: colours, the cursor before the probe, the cursor
// after it, attributes.
const std::string kStartReplies = kColours + Cpr(10, 1) + Cpr(10, 2) + kAttributes;

// Times are milliseconds and must not go backwards within a case, as the last one also fixes the
// closing quiet spell. When adding a report at row 1, mind that columns 2, 3 and 5 also read as F3
// with a modifier, scan codes 86, 106 and 96; the result then depends on what is owed at that
// moment. Attributes that arrive without any cursor report end the wait for one, so a later
// "\x1b[1;2R" is a key.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyInterleavingTest,
    ::testing::Values(
        InterleavingCase{"at_once", {{S::AskStart, 0}, {S::Bytes, 5, kStartReplies}}, {"", Utf8::Yes, true, 10, 1, 0}},
        InterleavingCase{"one_byte_terminal",
                         {{S::AskStart, 0}, {S::Bytes, 5, Cpr(10, 1) + Cpr(10, 3) + kAttributes}},
                         {"", Utf8::No, true, 10, 1, 0}},
        InterleavingCase{"late", {{S::AskStart, 0}, {S::Bytes, 1200, kStartReplies}}, {"", Utf8::Yes, true, 10, 1, 0}},
        InterleavingCase{"after_its_bound_with_its_marker",
                         {{S::AskStart, 0}, {S::Idle, 2000}, {S::Bytes, 3000, Cpr(1, 1) + Cpr(1, 2) + kAttributes}},
                         {"", Utf8::Yes, true, 1, 1, 0}},
        InterleavingCase{"cut_in_two_reads",
                         {{S::AskStart, 0}, {S::Bytes, 5, "\x1b[10;1R\x1b[1"}, {S::Bytes, 6, "0;2R\x1b[?64c"}},
                         {"", Utf8::Yes, true, 10, 1, 0}},
        InterleavingCase{"twice",
                         {{S::AskStart, 0}, {S::Bytes, 5, kStartReplies}, {S::Bytes, 8, Cpr(12, 1) + Cpr(12, 3) + kAttributes}},
                         {"", Utf8::Yes, true, 10, 1, 0}},
        InterleavingCase{"never", {{S::AskStart, 0}, {S::Idle, 2000}}, {"", Utf8::Unknown, false, 0, 0, 1}},
        InterleavingCase{"attributes_garbled",
                         {{S::AskStart, 0}, {S::Bytes, 5, Cpr(10, 1) + Cpr(10, 2) + "\x1b[?6"}, {S::Idle, 2000}},
                         {"", Utf8::Yes, true, 10, 1, 1}},
        InterleavingCase{"cursor_never_attributes_at_once",
                         {{S::AskStart, 0}, {S::Bytes, 5, kAttributes}, {S::Bytes, 100, "\x1b[1;2R"}},
                         {Scan(86), Utf8::Unknown, false, 0, 0, 0}},
        // Two bursts, the first page's 0.1 s behind: both attributes are owed
        // until both have come.
        InterleavingCase{"two_bursts_both_in",
                         {{S::AskStart, 0}, {S::AskFirstPage, 10}, {S::Bytes, 600, kStartReplies},
                          {S::Bytes, 700, "\x1b[?2026;2$y\x1b[?1007;2$y" + kAttributes}},
                         {"", Utf8::Yes, true, 10, 1, 0}},
        InterleavingCase{"two_bursts_second_still_out",
                         {{S::AskStart, 0}, {S::AskFirstPage, 10}, {S::Bytes, 600, kStartReplies}},
                         {"", Utf8::Yes, true, 10, 1, 1}},
        // Keys typed while the replies are on their way: each a key, in its
        // place, the look-alikes of a report too.
        InterleavingCase{"mixed_with_keys",
                         {{S::AskStart, 0}, {S::Bytes, 100, "\x1b[1;2R"}, {S::Bytes, 150, "\x1b[B"},
                          {S::Bytes, 200, "\x01\x02\x03\x04\x05\x06"}, {S::Bytes, 300, "\x1b"}, {S::Idle, 360},
                          {S::Bytes, 400, "\x1b[1;2S"}, {S::Bytes, 600, Cpr(1, 1) + Cpr(1, 2) + kAttributes}},
                         {Scan(80) + "\x01\x02\x03\x04\x05\x06" + "\x1b" + Scan(87) + Scan(86), Utf8::Yes, true, 1, 1, 0}},
        InterleavingCase{"modified_f3_while_the_probe_is_1200ms_late",
                         {{S::AskStart, 0}, {S::Bytes, 300, "\x1b[1;2R\x1b[1;3R\x1b[1;5R"},
                          {S::Bytes, 1200, Cpr(5, 1) + Cpr(5, 2) + kAttributes}},
                         {Scan(86) + Scan(106) + Scan(96), Utf8::Yes, true, 5, 1, 0}},
        InterleavingCase{"modified_f3_while_the_probe_never_answers",
                         {{S::AskStart, 0}, {S::Bytes, 5, Cpr(5, 1)}, {S::Bytes, 100, "\x1b[1;2R"}, {S::Idle, 2000}},
                         {Scan(86), Utf8::Unknown, true, 5, 1, 1}},
        InterleavingCase{"modified_f3_with_nothing_owed",
                         {{S::AskStart, 0}, {S::Bytes, 5, kStartReplies}, {S::Bytes, 100, "\x1b[1;5R"}},
                         {Scan(96), Utf8::Yes, true, 10, 1, 0}},
        // Asked again after a continue while the first replies are still out:
        // each report answers its own query, in order.
        InterleavingCase{"continue_while_the_probe_waits",
                         {{S::AskStart, 0}, {S::AskAgain, 200}, {S::Bytes, 600, Cpr(5, 1) + Cpr(5, 2) + kAttributes},
                          {S::Bytes, 800, Cpr(9, 1) + kAttributes}},
                         {"", Utf8::Yes, true, 9, 1, 0}},
        InterleavingCase{"continue_after_the_replies",
                         {{S::AskStart, 0}, {S::Bytes, 5, kStartReplies}, {S::AskAgain, 200},
                          {S::Bytes, 210, Cpr(1, 3) + kAttributes}},
                         {"", Utf8::Yes, true, 1, 3, 0}},
        // The shell's cursor in the last columns: the probe cannot tell there,
        // and the one at the first page's top left does.
        InterleavingCase{"probe_at_the_last_column_then_again",
                         {{S::AskStart, 0}, {S::Bytes, 5, Cpr(5, 80) + Cpr(5, 80) + kAttributes},
                          {S::AskFirstPageWithTheProbe, 10}, {S::Bytes, 20, "\x1b[?2026;0$y" + Cpr(1, 2) + kAttributes}},
                         {"", Utf8::Yes, true, 5, 80, 0}},
        InterleavingCase{"probe_at_the_last_column",
                         {{S::AskStart, 0}, {S::Bytes, 5, Cpr(5, 79) + Cpr(5, 80) + kAttributes}},
                         {"", Utf8::CannotTell, true, 5, 79, 0}},
        // A report beyond the window it was asked in is its edge.
        InterleavingCase{"absurd_row", {{S::AskStart, 0}, {S::Bytes, 5, Cpr(99999, 1) + Cpr(99999, 2) + kAttributes}},
                         {"", Utf8::Yes, true, 25, 1, 0}},
        InterleavingCase{"absurd_column", {{S::AskStart, 0}, {S::Bytes, 5, Cpr(3, 99999) + Cpr(3, 99999) + kAttributes}},
                         {"", Utf8::CannotTell, true, 3, 80, 0}},
        InterleavingCase{"resized_before_asked_again",
                         {{S::AskStart, 0}, {S::Bytes, 5, kStartReplies}, {S::AskAgain, 100, "", Window{40, 10}},
                          {S::Bytes, 110, Cpr(30, 70) + kAttributes}},
                         {"", Utf8::Yes, true, 10, 40, 0}},
        // GNU screen and tmux both go by TERM=screen: their own answer tells.
        InterleavingCase{"gnu_screen_background_still_out",
                         {{S::AskStartWithTheMultiplexer, 0}, {S::Bytes, 5, Cpr(5, 1) + Cpr(5, 2) + "\x1b[>83;40900;0c" + kAttributes}},
                         {"", Utf8::Yes, true, 5, 1, 0, 1, true}},
        InterleavingCase{"gnu_screen_background_in",
                         {{S::AskStartWithTheMultiplexer, 0}, {S::Bytes, 5, Cpr(5, 1) + Cpr(5, 2) + "\x1b[>83;40900;0c" + kAttributes},
                          {S::Bytes, 300, "\x1b]11;rgb:0000/0000/0000\x07"}},
                         {"", Utf8::Yes, true, 5, 1, 0, 0, true}},
        InterleavingCase{"tmux_where_the_environment_said_gnu_screen",
                         {{S::AskStartWithTheMultiplexer, 0}, {S::Bytes, 5, Cpr(5, 1) + Cpr(5, 2) + "\x1b[>84;0;0c" + kAttributes}},
                         {"", Utf8::Yes, true, 5, 1, 0, 0, false},
                         true},
        InterleavingCase{"multiplexer_silent_keeps_the_guess",
                         {{S::AskStartWithTheMultiplexer, 0}, {S::Bytes, 5, Cpr(5, 1) + Cpr(5, 2) + kAttributes}},
                         {"", Utf8::Yes, true, 5, 1, 0, 1, true},
                         true}),
    [](const ::testing::TestParamInfo<InterleavingCase>& info) { return info.param.name; });

// Each wait the console makes ends when what it waits for is in.
TEST(StartReplies, WaitsEndWhenTheirRepliesAreIn) {
    StartupReplies replies;
    // With nothing asked, nothing is owed, so a wait started now would end at once.
    EXPECT_TRUE(RepliesAreIn(replies));
    AskedStartupQueries(replies, 0, Window{}, false);
    EXPECT_FALSE(CursorIsIn(replies));
    EXPECT_FALSE(ProbeIsIn(replies));
    // The deadline runs from the time of asking, here 0.
    EXPECT_EQ(AwaitDeadline(replies), kReplyWaitMs);
    KeyDecoder decoder;
    DecodedInput input;
    // The first report ends the wait for the cursor but not the one for the probe, which needs the
    // second report to compare columns.
    DecodeBytes(decoder, Cpr(4, 1), 5, input);
    TakeReplies(replies, input, 5);
    EXPECT_TRUE(CursorIsIn(replies));
    EXPECT_FALSE(ProbeIsIn(replies));
    DecodeBytes(decoder, Cpr(4, 2), 6, input);
    TakeReplies(replies, input, 6);
    EXPECT_TRUE(ProbeIsIn(replies));
    EXPECT_FALSE(RepliesAreIn(replies)) << "the attributes are still owed";
    DecodeBytes(decoder, kAttributes, 7, input);
    TakeReplies(replies, input, 7);
    EXPECT_TRUE(RepliesAreIn(replies));
    // None of the replies may leak through as typed keys.
    EXPECT_EQ(input.keys, "");
}

// A held report settles at its time, not before: the console's wait is told when.
TEST(StartReplies, HeldReportSaysWhenItSettles) {
    StartupReplies replies;
    AskedStartupQueries(replies, 0, Window{}, false);
    KeyDecoder decoder;
    DecodedInput input;
    // At 100 ms the probe is still out, so these bytes may be its report or Shift+F3, and they are
    // held.
    DecodeBytes(decoder, "\x1b[1;2R", 100, input);
    TakeReplies(replies, input, 100);
    // The wait is measured from the query at 0, not from the arrival of the bytes, so 100 ms of it
    // are already gone.
    EXPECT_EQ(ReplyWaitMs(replies, 100), kReplyWaitMs - 100);
    // No new bytes here or below: the clock alone releases the key, one millisecond later, exactly
    // at the bound.
    TakeReplies(replies, input, kReplyWaitMs - 1);
    EXPECT_EQ(input.keys, "");
    TakeReplies(replies, input, kReplyWaitMs);
    EXPECT_EQ(input.keys, Scan(86));
    // -1 means that no reply is left to wait for, although the attributes never came.
    EXPECT_EQ(ReplyWaitMs(replies, kReplyWaitMs), -1);
}

}  // namespace
