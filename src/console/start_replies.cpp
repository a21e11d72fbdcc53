#include "console/start_replies.hpp"

#include "platform/terminal.hpp"

namespace {

// The start colours may go out as the terminal's own defaults only where its
// background is known to be dark. A background nearest to light grey (black
// on white, most light themes) would swallow the usage screen's light-grey and
// white texts, and so would a terminal that did not say (tmux 3.3, urxvt, a
// link slower than the wait): there the start is light grey on black, drawn
// in explicit colours, which is readable on every theme.
bool KnownDarkTerminal(const StartupReplies& replies) { return replies.have_bg && NearestPcColour(replies.bg, 8) != 7; }

// Queries that end with a cursor report and the attributes went out now.
void ExpectCursorReportAndAttributes(StartupReplies& replies, KeyDecoder& decoder, int64_t now_ms) {
    replies.have_device_attributes = false;
    decoder.expect_cursor_report = true;
    replies.asked_ms = now_ms;
    NoteOwedReplies(replies);
}

}  // namespace

void NoteReplies(const DecodedInput& input, StartupReplies& replies, KeyDecoder& decoder) {
    for (const TerminalReply& reply : input.replies) {
        switch (reply.kind) {
            case ReplyKind::CursorPosition:
                if (!replies.cursor_known) {
                    replies.cursor_known = true;
                    replies.row = reply.first;
                    replies.col = reply.second;
                } else if (replies.utf8_probe_pending) {
                    replies.utf8_probe_pending = false;
                    replies.takes_utf8 = reply.second == 2;  // the glyph took one cell
                }
                // From now on CSI 1;2R is Shift+F3.
                if (!replies.utf8_probe_pending) decoder.expect_cursor_report = false;
                break;
            case ReplyKind::DeviceAttributes: replies.have_device_attributes = true; break;
            case ReplyKind::ForegroundColour:
                replies.have_fg = true;
                replies.fg = {reply.red, reply.green, reply.blue};
                break;
            case ReplyKind::BackgroundColour:
                replies.have_bg = true;
                replies.bg = {reply.red, reply.green, reply.blue};
                break;
            case ReplyKind::SyncModeReport: replies.sync_output = reply.first == 1 || reply.first == 2; break;
            case ReplyKind::AltScrollModeReport: replies.alt_scroll_state = reply.first; break;
        }
    }
    if (!input.replies.empty()) NoteOwedReplies(replies);
}

void NoteOwedReplies(const StartupReplies& replies) {
    int owed = 0;
    if (!replies.have_device_attributes) owed |= kOwesDeviceAttributes;
    if (replies.background_comes_last && !replies.have_bg) owed |= kOwesBackground;
    TerminalOweReplies(owed, replies.asked_ms + kReplyWaitMs);
}

void ExpectFirstPageReplies(StartupReplies& replies, KeyDecoder& decoder, int64_t now_ms) {
    replies.utf8_probe_pending = true;
    ExpectCursorReportAndAttributes(replies, decoder, now_ms);
}

void ExpectCursorReplies(StartupReplies& replies, KeyDecoder& decoder, int64_t now_ms) {
    replies.cursor_known = false;
    ExpectCursorReportAndAttributes(replies, decoder, now_ms);
}

bool RepliesAreIn(const StartupReplies& replies) {
    if (!replies.have_device_attributes) return false;
    return !replies.background_comes_last || replies.have_bg;
}

bool AlternateScrollWanted(const StartupReplies& replies) { return replies.alt_scroll_state == 2; }

uint8_t NearestPcColour(const std::array<uint8_t, 3>& rgb, int count) {
    static constexpr std::array<std::array<int, 3>, 16> kVga = {{
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    }};
    int best = 0;
    long best_distance = -1;
    for (int colour = 0; colour < count; ++colour) {
        long distance = 0;
        for (size_t i = 0; i < 3; ++i) {
            const long delta = rgb[i] - kVga[static_cast<size_t>(colour)][i];
            distance += delta * delta;
        }
        if (best_distance < 0 || distance < best_distance) {
            best = colour;
            best_distance = distance;
        }
    }
    return static_cast<uint8_t>(best);
}

uint8_t StartAttribute(const StartupReplies& replies) {
    if (!KnownDarkTerminal(replies)) return kFallbackAttr;
    const uint8_t fg = replies.have_fg ? NearestPcColour(replies.fg, 16) : (kFallbackAttr & 0x0F);
    return static_cast<uint8_t>(NearestPcColour(replies.bg, 8) << 4 | fg);
}

// On a known dark background the start colours are sent as the terminal's own
// defaults, so that what is drawn in them looks exactly like the user's screen.
PenColours PenColoursFor(const StartupReplies& replies) {
    if (!KnownDarkTerminal(replies)) return PenColours{};
    const uint8_t start = StartAttribute(replies);
    return PenColours{start & 0x0F, start >> 4};
}
