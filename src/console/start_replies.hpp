#pragma once
// The start-up query protocol: what the console asks the terminal, what it
// takes from the replies, and the colours it derives from them. Pure, but that
// NoteReplies and the Expect steps tell the platform, through
// NoteOwedReplies, which replies an ending signal must still drain.

#include <array>
#include <cstdint>
#include <string_view>

#include "console/keys.hpp"
#include "console/pen.hpp"

// How long a path that needs the start-up replies waits for them, from the
// moment the queries went out: a link with a round trip of a second still
// answers in time, and a terminal that answers nothing costs this, once.
constexpr int kReplyWaitMs = 1500;

// The start attribute where the terminal tells nothing: light grey on black.
constexpr uint8_t kFallbackAttr = 0x07;

// The default colours, the cursor position and, last, the primary device
// attributes, asked once the file is open.
constexpr std::string_view kStartupQueries = "\x1b]10;?\x1b\\\x1b]11;?\x1b\\\x1b[6n\x1b[c";

// Asked in the first update that draws the browse screen, where the page
// covers what they leave; the attributes query behind them marks the end of
// their replies. Synchronized output and alternate scroll only on the
// alternate screen: some terminals (and the Linux console, which has none)
// print the final 'p' of a mode query they do not parse. Everywhere, whether
// the terminal takes UTF-8: a two-byte glyph written at the top left leaves
// the cursor in column 2 where it does, further on where each byte is a
// character of its own (the locale is no guide: many ssh logins run LANG=C
// in a UTF-8 terminal).
constexpr std::string_view kFirstPageQueriesOnTheAlternateScreen =
    "\x1b[?2026$p\x1b[?1007$p\x1b[H\xc3\xa9\x1b[6n\x1b[c";
constexpr std::string_view kFirstPageQueries = "\x1b[H\xc3\xa9\x1b[6n\x1b[c";

// The cursor again, with the attributes query behind it as the end of the replies.
constexpr std::string_view kCursorQueries = "\x1b[6n\x1b[c";

// The replies to the start-up queries, each taken whenever it comes: before
// the first page, or while browsing.
struct StartupReplies {
    // GNU screen answers the cursor and device-attributes queries itself and
    // passes only the background query on to the terminal it runs in, whose
    // reply then comes after its own: there the background reply is waited for too.
    bool background_comes_last = false;
    int64_t asked_ms = 0;
    bool asked = false;
    bool cursor_known = false;
    int col = 1, row = 1;
    bool have_fg = false, have_bg = false;
    std::array<uint8_t, 3> fg{}, bg{};
    bool sync_output = false;
    int alt_scroll_state = 0;             // DECRQM 1007: 1 set, 2 reset, 0 unknown or no reply
    bool have_device_attributes = false;  // answered last by every terminal
    bool utf8_probe_pending = false;      // the cursor report after the probe glyph is still to come
    bool takes_utf8 = true;               // until the probe says otherwise
};

// Takes the replies among `input`; the decoder is told once no cursor report
// is owed any more (from then on CSI 1;2R is Shift+F3).
void NoteReplies(const DecodedInput& input, StartupReplies& replies, KeyDecoder& decoder);

// Tells the platform which replies an ending signal still has to swallow.
void NoteOwedReplies(const StartupReplies& replies);

// The first page's queries, or the cursor queries, went out now: their
// replies are owed, a cursor report among them.
void ExpectFirstPageReplies(StartupReplies& replies, KeyDecoder& decoder, int64_t now_ms);
void ExpectCursorReplies(StartupReplies& replies, KeyDecoder& decoder, int64_t now_ms);

// Every reply that will come has come: the device-attributes reply, asked
// last, comes after the others on every terminal but GNU screen.
bool RepliesAreIn(const StartupReplies& replies);

// Alternate scroll (the wheel as cursor keys on the alternate screen) is
// turned on where the terminal says it is off; where it is on already (VTE,
// alacritty), or says nothing, it is left as the user has it.
bool AlternateScrollWanted(const StartupReplies& replies);

// The PC colour nearest to an RGB colour, among the first `count` (16 for a
// foreground, 8 for a background), by squared distance to the VGA palette.
uint8_t NearestPcColour(const std::array<uint8_t, 3>& rgb, int count);

// The attribute the model starts in, from the colours the terminal told.
uint8_t StartAttribute(const StartupReplies& replies);

// How the start colours go out: as the terminal's own defaults on a known
// dark background, else explicit.
PenColours PenColoursFor(const StartupReplies& replies);
