#pragma once
// The start-up query protocol: what the console asks the terminal, which
// replies it still owes, what the replies tell (colours, the cursor, UTF-8,
// modes, GNU screen), and which cursor-report look-alikes were keys. Pure:
// the console passes in the replies it decoded and the time, and tells the
// platform what is owed (OwedReplies).
//
// Every batch of queries ends with the primary attributes query, which every
// terminal answers, in order, after the rest of the batch: a round. Replies are
// counted per round, and a cursor report goes to the oldest query still
// waiting for one. A report of row 1, columns 2 to 8 is also what F3 with
// Shift, Alt or Ctrl sends: such a report is taken as one only when the
// attributes reply follows it; one without that reply behind it is the key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/keys.hpp"
#include "console/pen.hpp"

// How long a path that needs the start-up replies waits for them, from the
// moment the queries went out: a link with a round trip of a second still
// answers in time, and a terminal that answers nothing costs this, once.
constexpr int kReplyWaitMs = 1500;

// How long a report that a key also sends waits for the attributes reply that
// would mark it as a report, once its round's wait is over: the terminal
// sends both at once, so they come together or very nearly so.
constexpr int kMarkerWaitMs = 250;

// The start attribute where the terminal tells nothing: light grey on black.
constexpr uint8_t kFallbackAttr = 0x07;

// Asked once the file is open: the default colours, the cursor, the UTF-8
// probe and, last, the primary attributes. The probe writes a two-byte glyph
// at the cursor with auto-wrap off and asks where the cursor went: one column
// on where the terminal takes UTF-8, two where each byte is a character of
// its own (the locale is no guide: many ssh logins run LANG=C in a UTF-8
// terminal). The glyph's bytes, C3 A9, are no C1 controls in a terminal that
// takes none. The cursor is then put back, and the cells the glyph covered
// blanked: nothing of the shell lies to the right of its cursor. Where TERM
// names GNU screen or tmux, the secondary attributes tell which of the two
// is innermost.
constexpr std::string_view kStartupQueries =
    "\x1b]10;?\x1b\\\x1b]11;?\x1b\\\x1b[6n\x1b[?7l\x1b" "7\xc3\xa9\x1b[6n\x1b" "8  \x1b" "8\x1b[?7h\x1b[c";
constexpr std::string_view kStartupQueriesWithTheMultiplexer =
    "\x1b]10;?\x1b\\\x1b]11;?\x1b\\\x1b[6n\x1b[?7l\x1b" "7\xc3\xa9\x1b[6n\x1b" "8  \x1b" "8\x1b[?7h\x1b[>c\x1b[c";

// Asked in the first update that draws the browse screen, where the page
// covers what they leave: synchronized output and alternate scroll, only on
// the alternate screen (some terminals, and the Linux console, which has none,
// print the final 'p' of a mode query they do not parse); and the probe again,
// at the top left, only where the one at start could not tell.
std::string_view FirstPageQueries(bool on_alternate_screen, bool probe);

// The cursor again, with the attributes query behind it.
constexpr std::string_view kCursorQueries = "\x1b[6n\x1b[c";

// What a cursor report answers.
enum class CursorQuery : uint8_t { Start, Probe, Again };

// Whether the terminal takes UTF-8, as the probe told.
enum class Utf8 : uint8_t { Unknown, Yes, No, CannotTell };

// The window a query went out to: what its report tells is clamped to it.
struct Window {
    int cols = 80, rows = 25;
};

// One batch of queries, ending with the attributes query.
struct QueryRound {
    std::array<CursorQuery, 2> cursors{};
    int cursor_count = 0;
    int reports_taken = 0;
    int probe_col = 0;               // where the probe's glyph went; 0: at the start report's cursor
    int start_col = 0, start_row = 0;  // the start report, once taken
    bool asks_the_multiplexer = false;  // the secondary attributes went out in it
    Window window;
    int64_t deadline_ms = 0;
};

// A report that a key also sends, held until the attributes reply behind it
// tells which it is.
struct HeldReport {
    int row = 0, col = 0;
    uint8_t key_scan = 0;
    int64_t at_ms = 0;
};

struct StartupReplies {
    // What the terminal told.
    bool cursor_known = false;  // where the shell's cursor stood: the start report, or the last one asked again
    int col = 1, row = 1;
    int cursor_reports = 0;  // how many such reports have come, so that a new one can be told
    bool have_fg = false, have_bg = false;
    std::array<uint8_t, 3> fg{}, bg{};
    bool sync_output = false;
    int alt_scroll_state = 0;  // DECRQM 1007: 1 set, 2 reset, 0 unknown or no reply
    Utf8 utf8 = Utf8::Unknown;
    // GNU screen (its secondary attributes begin with 83): it answers the
    // cursor and attributes itself and passes only the background query on to
    // the terminal it runs in, whose reply then comes after its own. Until it
    // answers, the environment's guess.
    bool gnu_screen = false;

    // What is still owed.
    bool asked = false;  // the start-up queries went out
    bool secondary_owed = false;
    bool background_owed = false;
    int64_t background_deadline_ms = 0;
    static constexpr size_t kMaxRounds = 8;
    std::array<QueryRound, kMaxRounds> rounds{};
    size_t round_count = 0;
    static constexpr size_t kMaxHeld = 16;
    std::array<HeldReport, kMaxHeld> held{};
    size_t held_count = 0;
};

// The queries went out at `now_ms`, to a window of `window`'s size.
void AskedStartupQueries(StartupReplies& replies, int64_t now_ms, Window window, bool with_the_multiplexer);
void AskedFirstPageQueries(StartupReplies& replies, int64_t now_ms, Window window, bool on_alternate_screen, bool probe);
void AskedCursorAgain(StartupReplies& replies, int64_t now_ms, Window window);

// Takes the replies among `input` and settles what `now_ms` settles: a held
// report whose time is up is the key it looks like. The keys that turn out
// to be keys are appended to input.keys; input.replies is used up.
void TakeReplies(StartupReplies& replies, DecodedInput& input, int64_t now_ms);

// Milliseconds until TakeReplies can settle a held report; -1 when none waits.
int ReplyWaitMs(const StartupReplies& replies, int64_t now_ms);

// What an ending signal must still swallow, and until when.
struct OwedCount {
    int attributes = 0;   // primary attributes replies, one a round
    int backgrounds = 0;  // background replies that come after them (GNU screen)
    int64_t until_ms = 0;
};
OwedCount OwedReplies(const StartupReplies& replies);

// When a wait for what is owed gives up: the latest bound of what is owed.
int64_t AwaitDeadline(const StartupReplies& replies);

// Every reply that will come has come.
bool RepliesAreIn(const StartupReplies& replies);
// No query of the shell's cursor (at start, or asked again) waits for its report.
bool CursorIsIn(const StartupReplies& replies);
// The probe has told, or no probe waits for its report.
bool ProbeIsIn(const StartupReplies& replies);
// The multiplexer has said which it is, or was not asked.
bool MultiplexerIsIn(const StartupReplies& replies);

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
