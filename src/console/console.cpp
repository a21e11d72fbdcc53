#include "console/console.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "console/keys.hpp"
#include "console/render.hpp"
#include "platform/end_of_run.hpp"
#include "platform/terminal.hpp"
#include "platform/terminfo.hpp"

namespace {

// How long a path that needs the start-up replies waits for them, from the
// moment the queries went out: a link with a round trip of a second still
// answers in time, and a terminal that answers nothing costs this, once.
constexpr int kReplyWaitMs = 1500;

constexpr uint8_t kFallbackAttr = 0x07;

// Keys decoded but not yet read, oldest first. Its room is taken by ConInit
// (nothing is allocated before main has the no-memory handling in place), so
// that waiting for keys allocates nothing; a batch that does not fit (a paste
// of thousands of keys nobody reads) is dropped whole.
class KeyQueue {
public:
    static constexpr size_t kCapacity = 4096;
    void Reserve() { keys_.reserve(kCapacity); }
    bool empty() const { return head_ == keys_.size(); }
    void Push(std::string_view keys) {
        if (empty()) {
            keys_.clear();
            head_ = 0;
        }
        if (keys_.size() + keys.size() <= kCapacity) keys_.append(keys);
    }
    void Push(uint8_t key) { Push(std::string_view(reinterpret_cast<const char*>(&key), 1)); }
    uint8_t Pop() { return static_cast<uint8_t>(keys_[head_++]); }

private:
    std::string keys_;
    size_t head_ = 0;
};

bool g_attached = false;
bool g_scripted = false;
TerminalView g_view;
KeyDecoder g_decoder;
KeyQueue g_keys;

// Reused for every read and every update: their room grows to what the
// terminal needs once, and the browse loop allocates nothing after that.
std::string g_input;
DecodedInput g_decoded;
std::string g_output;

// The replies to the start-up queries, each taken whenever it comes: before
// the first page, or while browsing.
struct StartupReplies {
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

void TakeKeys(const DecodedInput& input) { g_keys.Push(input.keys); }

// Reads what the terminal sent within `timeout_ms` and decodes it into g_decoded.
TerminalEvent ReadAndDecode(int timeout_ms) {
    g_input.clear();
    g_decoded.keys.clear();
    g_decoded.replies.clear();
    const TerminalEvent event = TerminalRead(g_input, timeout_ms);
    if (event == TerminalEvent::Input) {
        DecodeBytes(g_decoder, g_input, MonotonicMs(), g_decoded);
    } else if (event == TerminalEvent::Timeout) {
        DecodeIdle(g_decoder, MonotonicMs(), g_decoded);
    }
    return event;
}

bool TermIs(std::string_view prefix) {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::string_view(term).substr(0, prefix.size()) == prefix;
}

// GNU screen, not tmux, which also goes by TERM=screen and sets TMUX.
bool GnuScreen() { return TermIs("screen") && std::getenv("TMUX") == nullptr; }

// GNU screen answers the cursor and device-attributes queries itself and
// passes only the background query on to the terminal it runs in, whose reply
// then comes after its own: there the background reply is waited for too.
bool BackgroundComesLast() { return GnuScreen(); }

// Tells the platform which replies an ending signal still has to swallow.
void NoteOwedReplies(const StartupReplies& replies) {
    int owed = 0;
    if (!replies.have_device_attributes) owed |= kOwesDeviceAttributes;
    if (BackgroundComesLast() && !replies.have_bg) owed |= kOwesBackground;
    TerminalOweReplies(owed, replies.asked_ms + kReplyWaitMs);
}

void NoteReplies(const DecodedInput& input, StartupReplies& replies) {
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
                if (!replies.utf8_probe_pending) g_decoder.expect_cursor_report = false;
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

// The PC colour nearest to an RGB colour, among the first `count` (16 for a
// foreground, 8 for a background), by squared distance to the VGA palette.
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

// The start colours may go out as the terminal's own defaults only where its
// background is known to be dark. A background nearest to light grey (black
// on white, most light themes) would swallow the usage screen's light-grey and
// white texts, and so would a terminal that did not say (tmux 3.3, urxvt, a
// link slower than the wait): there the start is light grey on black, drawn
// in explicit colours, which is readable on every theme.
bool KnownDarkTerminal(const StartupReplies& replies) { return replies.have_bg && NearestPcColour(replies.bg, 8) != 7; }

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


StartupReplies g_replies;
bool g_start_state_learned = false;
int g_transient_row = 0;  // the row a transient row went over, 0 none
int g_transient_cols = 0;    // the terminal's width when it was shown
int g_transient_length = 0;  // the glyphs it showed
bool g_alternate_screen = false;  // the terminal has one the program can browse on
bool g_shell_rows_kept = false;   // the shell's rows went into the scroll-back
bool g_first_page_queries_sent = false;  // the first page's queries were handed to the view

// The rows of the shell's output on the main screen: those down to the row the
// cursor stood on when it was last told, that row only where the cursor stood
// past its first column (a shell leaves it at the start of an empty row);
// else the whole terminal.
int ShellRowsInUse() {
    if (g_replies.cursor_known) return g_replies.col > 1 ? g_replies.row : g_replies.row - 1;
    return g_view.terminal_rows != 0 ? g_view.terminal_rows : Screen.rows;
}

// A transient row shown on the main screen is erased there before the
// alternate screen covers it: else it would stay behind the browse screen and
// go into the scroll-back with the shell's rows. The cursor goes back to where
// the shell left it, which the switch saves.
void EraseTransientRowBeforeTheAlternateScreen(std::string& out) {
    if (g_transient_row < 1 || !g_view.alternate_screen_wanted || g_view.on_alternate_screen) return;
    out += "\x1b[m\x1b[" + std::to_string(g_transient_row) + "H\x1b[2K\x1b[" + std::to_string(g_replies.row) + ";" +
           std::to_string(g_replies.col) + "H";
    g_view.pen = kPenReset;
    g_transient_row = 0;
}

// Every reply that will come has come: the device-attributes reply, asked
// last, comes after the others on every terminal but GNU screen.
bool RepliesAreIn(const StartupReplies& replies) {
    if (!replies.have_device_attributes) return false;
    return !BackgroundComesLast() || replies.have_bg;
}

// Asks for the default colours, the cursor position and, last, the primary
// device attributes. Nothing waits for the replies here: they come while the
// file loads, and are taken whenever they arrive. The mode queries wait for
// the alternate screen.
void SendQueries() {
    if (g_replies.asked) return;
    TerminalWrite("\x1b]10;?\x1b\\\x1b]11;?\x1b\\\x1b[6n\x1b[c");
    g_replies.asked = true;
    g_replies.asked_ms = MonotonicMs();
    NoteOwedReplies(g_replies);
}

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

// The first page's queries went out with this update: their replies are owed
// now, a cursor report among them.
void NoteFirstPageQueriesAsked() {
    g_replies.have_device_attributes = false;
    g_replies.utf8_probe_pending = true;
    g_decoder.expect_cursor_report = true;
    g_replies.asked_ms = MonotonicMs();
    NoteOwedReplies(g_replies);
}

// Reads until `in` holds of the replies (by default: every reply is in), or
// the bound from the queries has passed. Keys typed meanwhile are kept in order.
void AwaitReplies(bool (*in)(const StartupReplies&) = RepliesAreIn) {
    if (!g_replies.asked) return;
    const int64_t deadline = g_replies.asked_ms + kReplyWaitMs;
    while (!in(g_replies) && !TerminalIsLost()) {
        const int64_t now = MonotonicMs();
        if (now >= deadline) break;
        if (ReadAndDecode(static_cast<int>(deadline - now)) != TerminalEvent::Input) continue;
        NoteReplies(g_decoded, g_replies);
        TakeKeys(g_decoded);
    }
}

// The terminal's height, when it is taller than the model can be.
int RowsBeyondTheModel(int rows) { return rows > kMaxScreenRows ? rows : 0; }

void TakeNewSize() {
    int cols = Screen.cols, rows = Screen.rows;
    if (TerminalSize(cols, rows)) {
        ConResizeModel(cols, rows);
        g_view.terminal_rows = RowsBeyondTheModel(rows);
    }
    ViewForget(g_view);
    const char notice[2] = {0, static_cast<char>(kScanResized)};
    g_keys.Push(std::string_view(notice, 2));
}

// Alternate scroll (the wheel as cursor keys on the alternate screen) is
// turned on where the terminal says it is off; where it is on already (VTE,
// alacritty), or says nothing, it is left as the user has it.
bool AlternateScrollWanted() { return g_replies.alt_scroll_state == 2; }

// Asks again where the cursor is, with the attributes query behind it as the
// end of the replies: back from a stop, the shell has printed more rows.
void AskForTheCursorAgain() {
    g_replies.cursor_known = false;
    g_replies.have_device_attributes = false;
    g_decoder.expect_cursor_report = true;
    TerminalWrite("\x1b[6n\x1b[c");
    g_replies.asked_ms = MonotonicMs();
    NoteOwedReplies(g_replies);
}

// A terminal that reflows its rows when the window changes width (tmux, VTE,
// urxvt) has moved the transient row, and wrapped it over more rows when the
// window narrowed. The cursor moved along with its end: asked where it is,
// it tells where the row now starts, from the row's length. Where the column
// does not fit a reflow (a terminal that cuts its rows instead) the row stayed
// where it was. From that row down everything is erased (nothing of the shell
// lies below its cursor), and the shell's rows end above it.
void FindReflowedTransientRow(int cols, std::string& out) {
    AskForTheCursorAgain();
    AwaitReplies([](const StartupReplies& replies) { return replies.cursor_known; });
    if (!g_replies.cursor_known) return;  // not told: the row stays where it was
    const int length = g_transient_length;
    const bool reflowed = length >= cols && g_replies.col == length % cols + 1 && g_replies.col != cols;
    const int start = std::max(1, reflowed ? g_replies.row - length / cols : g_replies.row);
    out += "\x1b[m\x1b[" + std::to_string(start) + "H\x1b[J";
    g_view.pen = kPenReset;
    g_view.cursor_col = g_view.cursor_row = 0;
    g_replies.row = start;
    g_replies.col = 1;
}

// A reply that comes after the first page takes effect when it is read, not
// at the next key (xterm answers once the first page is out): one that turns
// alternate scroll on or synchronized output goes out now, and one that
// changes how the colours go out has everything repainted.
void TakeLateReplies() {
    NoteReplies(g_decoded, g_replies);
    const bool modes_changed = g_view.synchronized_output != g_replies.sync_output ||
                               g_view.alternate_scroll_wanted != AlternateScrollWanted();
    g_view.synchronized_output = g_replies.sync_output;
    g_view.alternate_scroll_wanted = AlternateScrollWanted();
    const PenColours colours = PenColoursFor(g_replies);
    const bool colours_changed = colours != g_view.colours;
    const bool cells_changed = g_view.one_byte_cells == g_replies.takes_utf8;
    if (colours_changed || cells_changed) {
        g_view.colours = colours;
        g_view.one_byte_cells = !g_replies.takes_utf8;
        ViewForget(g_view);
    }
    if (modes_changed || colours_changed || cells_changed) ConFlush();
}

// Waits for terminal input or events until a key is queued.
void WaitForKeys() {
    while (g_keys.empty()) {
        if (TerminalIsLost()) {
            g_keys.Push(27);
            return;
        }
        // Back from a stop: the shell wrote on the screen meanwhile, and a
        // stopped job hears of no resize, so the size is read afresh too.
        // Sent on by `bg`, it draws nothing until it is in the foreground.
        if (TerminalTakeResumed()) {
            TerminalTakeForeground();
            TerminalTakeResumed();  // the continue that brought it back to the foreground
            // The stop gave the terminal back its main screen and scrolling.
            g_view.on_alternate_screen = false;
            g_view.alternate_scroll_on = false;
            if (g_view.alternate_screen_wanted) AskForTheCursorAgain();
            TakeNewSize();
            return;
        }
        if (TerminalTakeResized()) {
            TakeNewSize();
            return;
        }
        ReadAndDecode(DecodeWaitMs(g_decoder, MonotonicMs()));
        if (!g_decoded.replies.empty()) TakeLateReplies();
        TakeKeys(g_decoded);
    }
}

// Takes at start the room that updates and reads of an ordinary screen need,
// so that running short of memory shows at once and not in the middle of browsing.
void ReserveRoom() {
    const size_t cells = Screen.cells.size();
    g_output.reserve(cells * 8 + 4096);
    g_view.body.reserve(cells * 8 + 4096);
    g_view.wanted_hashes.reserve(static_cast<size_t>(Screen.rows) + 1);
    g_view.shown_hashes.reserve(static_cast<size_t>(Screen.rows) + 1);
    g_view.in_place.reserve(static_cast<size_t>(Screen.rows) + 1);
    g_keys.Reserve();
    g_input.reserve(4096);
    g_decoded.keys.reserve(4096);
    g_decoded.replies.reserve(16);
    g_decoder.pending.reserve(1024);
}

// The row a transient row covered no longer shows what the terminal had there:
// the model takes it as drawn blank, so that nothing of the transient text
// stays behind what is written there next.
void BlankTransientRow() {
    if (g_transient_row < 1 || g_transient_row > Screen.rows) return;
    for (int col = 1; col <= Screen.cols; ++col) ConCell(col, g_transient_row) = Cell{' ', Screen.start_attr, 0};
}

}  // namespace

void ConInit() {
    // However the run ends, the terminal gets its last update and is put back.
    RegisterEndAction(ConShutdown);
    g_attached = TerminalOpen();
    if (!g_attached) {
        ConResetModel(80, 25, 1, 1, kFallbackAttr);
        return;
    }
    TerminalEnterRawMode();
    // Erase in line paints the current background only where terminfo says so
    // (bce); elsewhere (GNU screen, tmux, kitty, a TERM with no entry) every
    // blank is written out: a wrong guess would leave blanks in the default colours.
    const TerminalCapabilities capabilities = TerminfoCapabilities();
    g_view.erase_paints_background = capabilities.back_colour_erase;
    // GNU screen's terminfo entry names the alternate screen, which screen
    // ignores unless told otherwise (its altscreen setting): there the browse
    // screen stays on the main screen.
    g_alternate_screen = capabilities.alternate_screen && !GnuScreen();
    int cols = 80, rows = 25;
    TerminalSize(cols, rows);
    // Until the replies are in, the model starts in the fallback colours with
    // its cursor at the top left; ConLearnStartState puts in what they say.
    ConResetModel(cols, rows, 1, 1, kFallbackAttr);
    g_view.terminal_rows = RowsBeyondTheModel(rows);
    g_view.colours = PenColoursFor(g_replies);
    ViewStart(g_view, Screen, StartCursor::Unknown);
    ReserveRoom();
}

void ConAskTerminal() {
    if (g_attached) SendQueries();
}

void ConLearnStartState() {
    if (!g_attached || g_start_state_learned) return;
    g_start_state_learned = true;
    SendQueries();
    AwaitReplies();
    ConResetModel(Screen.cols, Screen.rows, g_replies.col, g_replies.row, StartAttribute(g_replies));
    g_view.synchronized_output = g_replies.sync_output;
    g_view.colours = PenColoursFor(g_replies);
    // A cursor the model cannot hold (beyond its 1000 rows or 2000 columns)
    // stands at the model's edge as far as the model knows; text written at it
    // reaches it by relative moves, as a cursor nobody told of. So does one on
    // the model's last row of a taller terminal: a line end there scrolls the
    // model, but only moves the terminal's cursor down.
    const int rows_held = g_view.terminal_rows > Screen.rows ? Screen.rows - 1 : Screen.rows;
    const bool cursor_in_model = g_replies.row <= rows_held && g_replies.col <= Screen.cols;
    ViewStart(g_view, Screen, g_replies.cursor_known && cursor_in_model ? StartCursor::Known : StartCursor::Relative);
    BlankTransientRow();
}

void ConShowTransientRow(std::string_view text) {
    if (!g_attached || TerminalIsLost()) return;
    if (!g_replies.cursor_known && ReadAndDecode(0) == TerminalEvent::Input) {
        NoteReplies(g_decoded, g_replies);
        TakeKeys(g_decoded);
    }
    if (!g_replies.cursor_known) return;  // the load report's row is not known yet
    int cols = Screen.cols, rows = Screen.rows;
    TerminalSize(cols, rows);
    g_output.clear();
    if (g_transient_row > 0 && cols != g_transient_cols) FindReflowedTransientRow(cols, g_output);
    g_transient_row = std::min({g_replies.row, Screen.rows, rows});
    BlankTransientRow();
    RenderTransientRow(g_view, Screen, g_transient_row, cols, text, g_output);
    g_transient_cols = cols;
    g_transient_length = static_cast<int>(std::min(text.size(), static_cast<size_t>(std::max(std::min(cols, Screen.cols) - 1, 0))));
    TerminalWrite(g_output);
}

int ConColumns() {
    int cols = Screen.cols, rows = Screen.rows;
    if (g_attached) TerminalSize(cols, rows);
    return cols;
}

namespace {

// What the view has set that the terminal must be given back without.
int ScreenModesOf(const TerminalView& view) {
    return (view.on_alternate_screen ? kOnAlternateScreen : 0) | (view.alternate_scroll_on ? kAlternateScroll : 0);
}

}  // namespace

void ConFlush() {
    if (!g_attached || TerminalIsLost()) {
        Screen.pending_scrolls = 0;
        Screen.pending_bells = 0;
        return;
    }
    // Where the browse screen has a screen of its own, the shell's rows on the
    // main screen go into the scroll-back before the program clears it; in
    // GNU screen, which has a scroll-back but no alternate screen for the
    // program, before the first screen the program draws over them.
    const bool clears_the_shell_rows =
        g_alternate_screen ? !g_view.alternate_screen_wanted : GnuScreen();
    if (clears_the_shell_rows && !g_shell_rows_kept && Screen.cleared) {
        // How many rows are the shell's is known from the cursor's row, which
        // GNU screen answers itself, at once; the first page may come first.
        if (GnuScreen()) AwaitReplies([](const StartupReplies& replies) { return replies.cursor_known; });
        g_view.shell_rows_to_keep = ShellRowsInUse();
        g_shell_rows_kept = true;  // by this update
    }
    g_output.clear();
    EraseTransientRowBeforeTheAlternateScreen(g_output);
    const int modes_before = ScreenModesOf(g_view);
    const bool queries_waiting = !g_view.first_page_queries.empty();
    RenderUpdate(g_view, Screen, g_output);
    const int modes_after = ScreenModesOf(g_view);
    if (queries_waiting && g_view.first_page_queries.empty()) NoteFirstPageQueriesAsked();
    // A signal while the bytes go out finds the terminal with either: what
    // the update turns on is undone from before its bytes leave, what it
    // turns off is no longer undone only once they have.
    TerminalSetScreenModes(modes_before | modes_after);
    TerminalWrite(g_output);
    TerminalSetScreenModes(modes_after);
}

void ConEnterBrowseScreen() {
    g_view.alternate_screen_wanted = g_alternate_screen;
    if (!g_first_page_queries_sent) {
        g_view.first_page_queries = g_alternate_screen ? kFirstPageQueriesOnTheAlternateScreen : kFirstPageQueries;
        g_first_page_queries_sent = true;
    }
    g_view.alternate_scroll_wanted = AlternateScrollWanted();
}

void ConLeaveBrowseScreen() { g_view.alternate_screen_wanted = false; }

uint8_t ConReadKey() {
    if (g_scripted) {
        if (g_keys.empty()) return 27;
    } else if (!g_attached) {
        return 27;
    } else if (g_keys.empty()) {
        // Only before a wait: keys that came together (a burst of wheel turns,
        // keys typed ahead) are taken with one update for all of them.
        ConFlush();
        WaitForKeys();
    }
    return g_keys.Pop();
}

// A terminal that has read nothing for this long at the end is not waited for.
constexpr int kShutdownPatienceMs = 1000;

void ConShutdown() {
    TerminalSetWritePatience(kShutdownPatienceMs);
    ConFlush();
    // A reply still on its way would reach the shell as typed input.
    if (g_attached) AwaitReplies();
    TerminalRestore();
}

void ConScriptKeys(std::string_view keys) {
    g_scripted = true;
    g_keys = KeyQueue();
    g_keys.Push(keys);
}
