// The key decoder: terminal byte sequences to PC key codes, whole and split.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.hpp"

namespace {

using namespace std::string_literals;

// The pair the decoder emits for a key without a character: a NUL, then the code, so Scan(45) is
// the bytes 0 and 45. The NUL is built by count because a plain "\0" literal would convert to an
// empty string. Codes above 127, such as 141, still fit in the one byte.
std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

// Feeds `bytes` in one piece at time 0, then lets the input go quiet.
DecodedInput DecodeWhole(const std::string& bytes) {
    KeyDecoder decoder;
    DecodedInput out;
    DecodeBytes(decoder, bytes, 0, out);
    DecodeIdle(decoder, 1000, out);
    return out;
}

// Feeds one byte a millisecond: well inside the Esc wait.
DecodedInput DecodeByteByByte(const std::string& bytes) {
    KeyDecoder decoder;
    DecodedInput out;
    int64_t now = 0;
    for (char ch : bytes) DecodeBytes(decoder, std::string(1, ch), now++, out);
    DecodeIdle(decoder, now + 1000, out);
    return out;
}

struct KeyCase {
    const char* name;
    // A std::string, since input may hold NULs; such a row needs the s suffix, or the literal
    // would end at its first NUL.
    std::string bytes;
    std::string keys;
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoderTest : public ::testing::TestWithParam<KeyCase> {};

// Only keys are compared here, so the rows for replies prove that nothing leaks into the keys, not
// that the reply was understood.
TEST_P(KeyDecoderTest, Whole) { EXPECT_EQ(DecodeWhole(GetParam().bytes).keys, GetParam().keys); }

// Runs the same rows as Whole; a row failing here alone points at state lost between calls.
TEST_P(KeyDecoderTest, OneByteAtATime) { EXPECT_EQ(DecodeByteByByte(GetParam().bytes).keys, GetParam().keys); }

INSTANTIATE_TEST_SUITE_P(
    Table, KeyDecoderTest,
    ::testing::Values(
        // Plain characters and controls
        KeyCase{"letter", "a", "a"},
        KeyCase{"enter", "\r", "\r"},
        KeyCase{"ctrl_a_to_f", "\x01\x02\x03\x04\x05\x06", "\x01\x02\x03\x04\x05\x06"},
        KeyCase{"backspace_del", "\x7f", "\b"},
        KeyCase{"ctrl_space", "\0"s, Scan(3)},
        KeyCase{"utf8_to_cp437", "\xc3\xa9", "\x82"},
        KeyCase{"utf8_without_cp437", "\xe2\x82\xac", ""},
        // Cursor keys, normal and application mode
        KeyCase{"up_csi", "\x1b[A", Scan(kScanUp)},
        KeyCase{"down_csi", "\x1b[B", Scan(kScanDown)},
        KeyCase{"right_csi", "\x1b[C", Scan(kScanRight)},
        KeyCase{"left_csi", "\x1b[D", Scan(kScanLeft)},
        KeyCase{"up_ss3", "\x1bOA", Scan(kScanUp)},
        KeyCase{"down_ss3", "\x1bOB", Scan(kScanDown)},
        KeyCase{"home_xterm", "\x1b[H", Scan(kScanHome)},
        KeyCase{"end_xterm", "\x1b[F", Scan(kScanEnd)},
        KeyCase{"home_ss3", "\x1bOH", Scan(kScanHome)},
        KeyCase{"end_ss3", "\x1bOF", Scan(kScanEnd)},
        KeyCase{"home_tmux_linux", "\x1b[1~", Scan(kScanHome)},
        KeyCase{"end_tmux_linux", "\x1b[4~", Scan(kScanEnd)},
        KeyCase{"home_rxvt", "\x1b[7~", Scan(kScanHome)},
        KeyCase{"end_rxvt", "\x1b[8~", Scan(kScanEnd)},
        KeyCase{"insert", "\x1b[2~", Scan(kScanInsert)},
        KeyCase{"delete", "\x1b[3~", Scan(kScanDelete)},
        KeyCase{"page_up", "\x1b[5~", Scan(kScanPageUp)},
        KeyCase{"page_down", "\x1b[6~", Scan(kScanPageDown)},
        KeyCase{"c1_csi", "\x9b" "A", Scan(kScanUp)},
        // Modified keys
        KeyCase{"ctrl_up", "\x1b[1;5A", Scan(141)},
        KeyCase{"alt_down", "\x1b[1;3B", Scan(160)},
        KeyCase{"shift_up_plain_code", "\x1b[1;2A", Scan(kScanUp)},
        KeyCase{"ctrl_page_up", "\x1b[5;5~", Scan(132)},
        KeyCase{"ctrl_alt_prefers_alt", "\x1b[1;7A", Scan(152)},
        KeyCase{"rxvt_shift_up", "\x1b[a", Scan(kScanUp)},
        KeyCase{"rxvt_ctrl_up", "\x1bOa", Scan(141)},
        KeyCase{"rxvt_ctrl_home", "\x1b[7^", Scan(119)},
        KeyCase{"rxvt_shift_delete", "\x1b[3$", Scan(kScanDelete)},
        KeyCase{"rxvt_alt_up", "\x1b\x1b[A", Scan(152)},
        // Alt+Esc, as most terminals send it: the PC's Alt+Esc code, no Esc.
        KeyCase{"alt_esc", "\x1b\x1b", Scan(kScanAltEsc)},
        KeyCase{"alt_esc_then_letter", "\x1b\x1bq", Scan(kScanAltEsc) + "q"},
        // Function keys
        KeyCase{"f1_ss3", "\x1bOP", Scan(kScanF1)},
        KeyCase{"f4_ss3", "\x1bOS", Scan(62)},
        KeyCase{"f1_old_xterm", "\x1b[11~", Scan(kScanF1)},
        KeyCase{"f1_linux", "\x1b[[A", Scan(kScanF1)},
        KeyCase{"f5_linux", "\x1b[[E", Scan(63)},
        KeyCase{"f5", "\x1b[15~", Scan(63)},
        KeyCase{"f10", "\x1b[21~", Scan(68)},
        KeyCase{"f11", "\x1b[23~", Scan(133)},
        KeyCase{"f12", "\x1b[24~", Scan(134)},
        KeyCase{"shift_f1_xterm", "\x1b[1;2P", Scan(84)},
        KeyCase{"ctrl_f5", "\x1b[15;5~", Scan(98)},
        KeyCase{"shift_f3_rxvt", "\x1b[25~", Scan(86)},
        KeyCase{"shift_tab", "\x1b[Z", Scan(15)},
        // Alt and Esc
        KeyCase{"alt_letter", "\x1bx", Scan(45)},
        KeyCase{"alt_digit", "\x1b" "1", Scan(120)},
        KeyCase{"alt_punctuation_dropped", "\x1b,", ""},
        // Alt with a control key comes as ESC and the control byte in one go
        KeyCase{"alt_enter", "\x1b\r", Scan(28)},
        KeyCase{"alt_backspace_del", "\x1b\x7f", Scan(14)},
        KeyCase{"alt_backspace_bs", "\x1b\b", Scan(14)},
        KeyCase{"alt_tab", "\x1b\t", Scan(165)},
        KeyCase{"ctrl_alt_a", "\x1b\x01", Scan(30)},
        KeyCase{"ctrl_alt_z", "\x1b\x1a", Scan(44)},
        KeyCase{"ctrl_alt_without_pc_code", "\x1b\x1c", ""},
        KeyCase{"kitty_esc", "\x1b[27u", "\x1b"},
        KeyCase{"kitty_ctrl_letter", "\x1b[99;5u", "\x03"},
        // Replies and strings never read as keys
        KeyCase{"cursor_report", "\x1b[12;40R", ""},
        KeyCase{"device_attributes", "\x1b[?64;1;2c", ""},
        KeyCase{"secondary_attributes", "\x1b[>41;390;0c", ""},
        KeyCase{"mode_report", "\x1b[?2026;2$y", ""},
        KeyCase{"osc_bel", "\x1b]11;rgb:0000/0000/0000\x07" "a", "a"},
        KeyCase{"osc_st", "\x1b]52;c;aGVsbG8=\x1b\\b", "b"},
        KeyCase{"dcs", "\x1bP1$r0m\x1b\\c", "c"},
        KeyCase{"apc", "\x1b_Gi=1;OK\x1b\\d", "d"},
        KeyCase{"c1_osc", "\x9d" "0;title\x9c" "e", "e"},
        KeyCase{"focus_event", "\x1b[I", ""},
        KeyCase{"unknown_csi", "\x1b[99;99z", ""},
        KeyCase{"csi_cancelled", "\x1b[1\x18x", "x"},
        KeyCase{"esc_restarts_csi", "\x1b[1\x1b[A", Scan(kScanUp)}),
    [](const auto& info) { return std::string(info.param.name); });

// The figures are the decision itself: Esc leaves 50 ms after its byte, and
// a byte later than that is a key of its own.
TEST(KeyDecoder, LoneEscCountsAfterFiftyMilliseconds) {
    KeyDecoder decoder;
    DecodedInput out;
    DecodeBytes(decoder, "\x1b", 1000, out);
    EXPECT_EQ(out.keys, "");
    // The wait is what is left until the deadline: 1000 + 50 - 1010 = 40.
    EXPECT_EQ(DecodeWaitMs(decoder, 1010), 40);
    DecodeIdle(decoder, 1049, out);
    EXPECT_EQ(out.keys, "");  // not yet
    // The limit is inclusive: at exactly 50 ms the Esc is released.
    DecodeIdle(decoder, 1050, out);
    EXPECT_EQ(out.keys, "\x1b");
    // Once nothing is pending there is no deadline, which is reported as -1 and not as 0.
    EXPECT_EQ(DecodeWaitMs(decoder, 1100), -1);
}

// Bytes that arrive at given times, or the input going quiet.
struct TimedInput {
    int64_t at_ms;
    std::string bytes;  // empty: quiet until then
};

struct TimingCase {
    const char* name;
    std::vector<TimedInput> input;
    std::string keys;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class KeyTimingTest : public ::testing::TestWithParam<TimingCase> {};

// Esc and the sequences it begins, by when their bytes come: within the Esc
// wait they make one key, after it each starts afresh.
TEST_P(KeyTimingTest, KeysByWhenTheirBytesCome) {
    KeyDecoder decoder;
    DecodedInput out;
    for (const TimedInput& input : GetParam().input) {
        if (input.bytes.empty()) {
            DecodeIdle(decoder, input.at_ms, out);
        } else {
            DecodeBytes(decoder, input.bytes, input.at_ms, out);
        }
    }
    EXPECT_EQ(out.keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, KeyTimingTest,
    ::testing::Values(
        TimingCase{"arrow_split_within_the_wait", {{0, "\x1b"}, {30, "["}, {60, "B"}}, Scan(kScanDown)},
        TimingCase{"byte_after_the_wait_starts_afresh", {{0, "\x1b"}, {51, "j"}}, "\x1bj"},
        TimingCase{"esc_then_enter_after_the_wait", {{0, "\x1b"}, {50, ""}, {60, "\r"}}, "\x1b\r"},
        TimingCase{"escs_apart", {{0, "\x1b"}, {50, ""}, {200, "\x1b"}, {250, ""}}, "\x1b\x1b"},
        TimingCase{"stalled_string_gives_up_and_keys_follow", {{0, "\x1bP never ends"}, {50, ""}, {200, "\x1b[B"}},
                   Scan(kScanDown)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, FloodOfEscsStaysBounded) {
    KeyDecoder decoder;
    DecodedInput out;
    for (int chunk = 0; chunk < 50; ++chunk) {
        // Chunks arrive 1 ms apart, so the wait never runs out and pairs must be resolved while
        // bytes stream in.
        DecodeBytes(decoder, std::string(4096, '\x1b'), chunk, out);
        ASSERT_LT(decoder.pending.size(), 8u);
    }
    DecodeIdle(decoder, 1000, out);
    std::string alt_escs;
    // 204800 Escs make 102400 Alt+Esc codes. The explicit length keeps the leading NUL.
    for (int pair = 0; pair < 50 * 4096 / 2; ++pair) alt_escs += std::string("\0\x01", 2);
    EXPECT_EQ(out.keys, alt_escs);
}

TEST(KeyDecoder, RepliesAreTakenApart) {
    const DecodedInput out = DecodeWhole(
        "\x1b]10;rgb:ffff/ffff/ffff\x1b\\\x1b]11;rgb:00/00/aa\x07\x1b[?2026;2$y\x1b[1;2R\x1b[?62c\x1b[>83;40900;0c");
    ASSERT_EQ(out.replies.size(), 6u);
    EXPECT_EQ(out.replies[0].kind, ReplyKind::ForegroundColour);
    EXPECT_EQ(out.replies[0].red, 255);
    EXPECT_EQ(out.replies[1].kind, ReplyKind::BackgroundColour);
    EXPECT_EQ(out.replies[1].blue, 0xAA);
    EXPECT_EQ(out.replies[2].kind, ReplyKind::SyncModeReport);
    EXPECT_EQ(out.replies[2].first, 2);
    EXPECT_EQ(out.replies[3].kind, ReplyKind::CursorPosition);
    EXPECT_EQ(out.replies[3].first, 1);
    EXPECT_EQ(out.replies[3].second, 2);
    EXPECT_EQ(out.replies[4].kind, ReplyKind::DeviceAttributes);
    EXPECT_EQ(out.replies[5].kind, ReplyKind::SecondaryAttributes);
    EXPECT_EQ(out.replies[5].first, 83);
    EXPECT_EQ(out.keys, "");
}

// CSI 1;m R is both F3 with a modifier and a cursor report of row 1: the
// decoder gives a report that names the key it may be; the start-up replies
// tell which it is. Any other row or column is no key's.
TEST(KeyDecoder, ReportsThatAKeySendsNameTheKey) {
    struct Case {
        const char* bytes;
        int key_scan;
    };
    for (const Case& c : {Case{"\x1b[1;2R", 86}, Case{"\x1b[1;3R", 106}, Case{"\x1b[1;5R", 96}, Case{"\x1b[1;8R", 106},
                          Case{"\x1b[1;9R", 0}, Case{"\x1b[2;2R", 0}, Case{"\x1b[1;1R", 0}, Case{"\x1b[1;2;1R", 0}}) {
        const DecodedInput out = DecodeWhole(c.bytes);
        ASSERT_EQ(out.replies.size(), 1u) << c.bytes + 1;
        EXPECT_EQ(out.replies[0].kind, ReplyKind::CursorPosition);
        EXPECT_EQ(out.replies[0].key_scan, c.key_scan) << c.bytes + 1;
        EXPECT_EQ(out.keys, "") << c.bytes + 1;
    }
}

TEST(KeyDecoder, LongStringIsDroppedAsItArrives) {
    KeyDecoder decoder;
    DecodedInput out;
    DecodeBytes(decoder, "\x1b]52;c;", 0, out);
    for (int i = 0; i < 100; ++i) DecodeBytes(decoder, std::string(1000, 'A'), i, out);
    // About 100000 bytes went in, so the payload cannot be piling up until its terminator.
    EXPECT_LT(decoder.pending.size(), 2000u);
    DecodeBytes(decoder, "\x1b", 101, out);
    // The terminator is split across two calls: the backslash closes the string, and q is the
    // first byte read as a key again.
    DecodeBytes(decoder, "\\q", 102, out);
    EXPECT_EQ(out.keys, "q");
}

}  // namespace
