#include "console/console.hpp"

#include <algorithm>
#include <string>

#include "console/keys.hpp"
#include "console/render.hpp"
#include "console/start_replies.hpp"
#include "platform/end_of_run.hpp"
#include "platform/terminal.hpp"
#include "platform/terminfo.hpp"

namespace {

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

// A transient row shown over the terminal's row, outside the model.
struct TransientRow {
    int row = 0;     // the row it went over, 0 none
    int cols = 0;    // the terminal's width when it was shown
    int length = 0;  // the glyphs it showed
};

// The first page's queries: handed to the view with the browse screen, then
// sent by the update that draws it.
enum class FirstPageQueries : uint8_t { NotAsked, Handed, Sent };

// Everything the console keeps between calls.
struct Console {
    bool attached = false;
    bool scripted = false;
    TerminalView view;
    KeyDecoder decoder;
    KeyQueue keys;
    // Reused for every read and every update: their room grows to what the
    // terminal needs once, and the browse loop allocates nothing after that.
    std::string input;
    DecodedInput decoded;
    std::string output;
    StartupReplies replies;
    bool start_state_learned = false;
    TransientRow transient;
    // GNU screen (TERM=screen* without TMUX): its alternate screen is off for
    // programs unless the user turns it on, and it answers some queries itself.
    bool gnu_screen = false;
    bool alternate_screen = false;  // the terminal has one the program can browse on
    bool shell_rows_kept = false;   // the shell's rows went into the scroll-back
    FirstPageQueries first_page_queries = FirstPageQueries::NotAsked;
};
Console g_con;

void TakeKeys(const DecodedInput& input) { g_con.keys.Push(input.keys); }

// Reads what the terminal sent within `timeout_ms` and decodes it into g_con.decoded.
TerminalEvent ReadAndDecode(int timeout_ms) {
    g_con.input.clear();
    g_con.decoded.keys.clear();
    g_con.decoded.replies.clear();
    const TerminalEvent event = TerminalRead(g_con.input, timeout_ms);
    if (event == TerminalEvent::Input) {
        DecodeBytes(g_con.decoder, g_con.input, MonotonicMs(), g_con.decoded);
    } else if (event == TerminalEvent::Timeout) {
        DecodeIdle(g_con.decoder, MonotonicMs(), g_con.decoded);
    }
    return event;
}

// The rows of the shell's output on the main screen: those down to the row the
// cursor stood on when it was last told, that row only where the cursor stood
// past its first column (a shell leaves it at the start of an empty row);
// else the whole terminal.
int ShellRowsInUse() {
    if (g_con.replies.cursor_known) return g_con.replies.col > 1 ? g_con.replies.row : g_con.replies.row - 1;
    return g_con.view.terminal.rows_beyond_model != 0 ? g_con.view.terminal.rows_beyond_model : Screen.rows;
}

// A transient row shown on the main screen is erased there before the
// alternate screen covers it: else it would stay behind the browse screen and
// go into the scroll-back with the shell's rows. The cursor goes back to where
// the shell left it, which the switch saves.
void EraseTransientRowBeforeTheAlternateScreen(std::string& out) {
    const TerminalView& view = g_con.view;
    if (g_con.transient.row < 1 || !view.asked.alternate_screen_wanted || view.shows.on_alternate_screen) return;
    out += "\x1b[m\x1b[" + std::to_string(g_con.transient.row) + "H\x1b[2K\x1b[" + std::to_string(g_con.replies.row) + ";" +
           std::to_string(g_con.replies.col) + "H";
    g_con.view.shows.pen = kPenReset;
    g_con.transient.row = 0;
}

// Asks for the default colours, the cursor position and, last, the primary
// device attributes. Nothing waits for the replies here: they come while the
// file loads, and are taken whenever they arrive. The mode queries wait for
// the alternate screen.
void SendQueries() {
    if (g_con.replies.asked) return;
    TerminalWrite(kStartupQueries);
    g_con.replies.asked = true;
    g_con.replies.asked_ms = MonotonicMs();
    NoteOwedReplies(g_con.replies);
}

// Reads until `in` holds of the replies (by default: every reply is in), or
// the bound from the queries has passed. Keys typed meanwhile are kept in order.
void AwaitReplies(bool (*in)(const StartupReplies&) = RepliesAreIn) {
    if (!g_con.replies.asked) return;
    const int64_t deadline = g_con.replies.asked_ms + kReplyWaitMs;
    while (!in(g_con.replies) && !TerminalIsLost()) {
        const int64_t now = MonotonicMs();
        if (now >= deadline) break;
        if (ReadAndDecode(static_cast<int>(deadline - now)) != TerminalEvent::Input) continue;
        NoteReplies(g_con.decoded, g_con.replies, g_con.decoder);
        TakeKeys(g_con.decoded);
    }
}

// The terminal's height, when it is taller than the model can be.
int RowsBeyondTheModel(int rows) { return rows > kMaxScreenRows ? rows : 0; }

void TakeNewSize() {
    int cols = Screen.cols, rows = Screen.rows;
    if (TerminalSize(cols, rows)) {
        ConResizeModel(cols, rows);
        g_con.view.terminal.rows_beyond_model = RowsBeyondTheModel(rows);
    }
    ViewForget(g_con.view);
    const char notice[2] = {0, static_cast<char>(kScanResized)};
    g_con.keys.Push(std::string_view(notice, 2));
}

// Asks again where the cursor is: back from a stop, the shell has printed more rows.
void AskForTheCursorAgain() {
    TerminalWrite(kCursorQueries);
    ExpectCursorReplies(g_con.replies, g_con.decoder, MonotonicMs());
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
    if (!g_con.replies.cursor_known) return;  // not told: the row stays where it was
    const int length = g_con.transient.length;
    const bool reflowed = length >= cols && g_con.replies.col == length % cols + 1 && g_con.replies.col != cols;
    const int start = std::max(1, reflowed ? g_con.replies.row - length / cols : g_con.replies.row);
    out += "\x1b[m\x1b[" + std::to_string(start) + "H\x1b[J";
    g_con.view.shows.pen = kPenReset;
    g_con.view.shows.cursor_col = g_con.view.shows.cursor_row = 0;
    g_con.replies.row = start;
    g_con.replies.col = 1;
}

// A reply that comes after the first page takes effect when it is read, not
// at the next key (xterm answers once the first page is out): one that turns
// alternate scroll on or synchronized output goes out now, and one that
// changes how the colours go out has everything repainted.
void TakeLateReplies() {
    NoteReplies(g_con.decoded, g_con.replies, g_con.decoder);
    const bool modes_changed = g_con.view.terminal.synchronized_output != g_con.replies.sync_output ||
                               g_con.view.asked.alternate_scroll_wanted != AlternateScrollWanted(g_con.replies);
    g_con.view.terminal.synchronized_output = g_con.replies.sync_output;
    g_con.view.asked.alternate_scroll_wanted = AlternateScrollWanted(g_con.replies);
    const PenColours colours = PenColoursFor(g_con.replies);
    const bool colours_changed = colours != g_con.view.terminal.colours;
    const bool cells_changed = g_con.view.terminal.one_byte_cells == g_con.replies.takes_utf8;
    if (colours_changed || cells_changed) {
        g_con.view.terminal.colours = colours;
        g_con.view.terminal.one_byte_cells = !g_con.replies.takes_utf8;
        ViewForget(g_con.view);
    }
    if (modes_changed || colours_changed || cells_changed) ConFlush();
}

// Waits for terminal input or events until a key is queued.
void WaitForKeys() {
    while (g_con.keys.empty()) {
        if (TerminalIsLost()) {
            g_con.keys.Push(27);
            return;
        }
        // Back from a stop: the shell wrote on the screen meanwhile, and a
        // stopped job hears of no resize, so the size is read afresh too.
        // Sent on by `bg`, it draws nothing until it is in the foreground.
        if (TerminalTakeResumed()) {
            TerminalTakeForeground();
            TerminalTakeResumed();  // the continue that brought it back to the foreground
            // The stop gave the terminal back its main screen and scrolling.
            g_con.view.shows.on_alternate_screen = false;
            g_con.view.shows.alternate_scroll_on = false;
            if (g_con.view.asked.alternate_screen_wanted) AskForTheCursorAgain();
            TakeNewSize();
            return;
        }
        if (TerminalTakeResized()) {
            TakeNewSize();
            return;
        }
        ReadAndDecode(DecodeWaitMs(g_con.decoder, MonotonicMs()));
        if (!g_con.decoded.replies.empty()) TakeLateReplies();
        TakeKeys(g_con.decoded);
    }
}

// Takes at start the room that updates and reads of an ordinary screen need,
// so that running short of memory shows at once and not in the middle of browsing.
void ReserveRoom() {
    const size_t cells = Screen.cells.size();
    g_con.output.reserve(cells * 8 + 4096);
    g_con.view.body.reserve(cells * 8 + 4096);
    g_con.view.row_hashes.wanted.reserve(static_cast<size_t>(Screen.rows) + 1);
    g_con.view.row_hashes.shown.reserve(static_cast<size_t>(Screen.rows) + 1);
    g_con.view.row_hashes.in_place.reserve(static_cast<size_t>(Screen.rows) + 1);
    g_con.keys.Reserve();
    g_con.input.reserve(4096);
    g_con.decoded.keys.reserve(4096);
    g_con.decoded.replies.reserve(16);
    g_con.decoder.pending.reserve(1024);
}

// The row a transient row covered no longer shows what the terminal had there:
// the model takes it as drawn blank, so that nothing of the transient text
// stays behind what is written there next.
void BlankTransientRow() {
    if (g_con.transient.row < 1 || g_con.transient.row > Screen.rows) return;
    for (int col = 1; col <= Screen.cols; ++col) ConCell(col, g_con.transient.row) = Cell{' ', Screen.start_attr, 0};
}

}  // namespace

void ConInit() {
    // However the run ends, the terminal gets its last update and is put back.
    RegisterEndAction(ConShutdown);
    g_con.attached = TerminalOpen();
    if (!g_con.attached) {
        ConResetModel(80, 25, 1, 1, kFallbackAttr);
        return;
    }
    TerminalEnterRawMode();
    // Erase in line paints the current background only where terminfo says so
    // (bce); elsewhere (GNU screen, tmux, kitty, a TERM with no entry) every
    // blank is written out: a wrong guess would leave blanks in the default colours.
    const TerminalCapabilities capabilities = TerminfoCapabilities();
    g_con.view.terminal.erase_paints_background = capabilities.back_colour_erase;
    // GNU screen's terminfo entry names the alternate screen, which screen
    // ignores unless told otherwise (its altscreen setting): there the browse
    // screen stays on the main screen.
    g_con.gnu_screen = capabilities.gnu_screen;
    g_con.replies.background_comes_last = capabilities.gnu_screen;
    g_con.alternate_screen = capabilities.alternate_screen && !g_con.gnu_screen;
    int cols = 80, rows = 25;
    TerminalSize(cols, rows);
    // Until the replies are in, the model starts in the fallback colours with
    // its cursor at the top left; ConLearnStartState puts in what they say.
    ConResetModel(cols, rows, 1, 1, kFallbackAttr);
    g_con.view.terminal.rows_beyond_model = RowsBeyondTheModel(rows);
    g_con.view.terminal.colours = PenColoursFor(g_con.replies);
    ViewStart(g_con.view, Screen, StartCursor::Unknown);
    ReserveRoom();
}

void ConAskTerminal() {
    if (g_con.attached) SendQueries();
}

void ConLearnStartState() {
    if (!g_con.attached || g_con.start_state_learned) return;
    g_con.start_state_learned = true;
    SendQueries();
    AwaitReplies();
    ConResetModel(Screen.cols, Screen.rows, g_con.replies.col, g_con.replies.row, StartAttribute(g_con.replies));
    g_con.view.terminal.synchronized_output = g_con.replies.sync_output;
    g_con.view.terminal.colours = PenColoursFor(g_con.replies);
    // A cursor the model cannot hold (beyond its 1000 rows or 2000 columns)
    // stands at the model's edge as far as the model knows; text written at it
    // reaches it by relative moves, as a cursor nobody told of. So does one on
    // the model's last row of a taller terminal: a line end there scrolls the
    // model, but only moves the terminal's cursor down.
    const int rows_held = g_con.view.terminal.rows_beyond_model > Screen.rows ? Screen.rows - 1 : Screen.rows;
    const bool cursor_in_model = g_con.replies.row <= rows_held && g_con.replies.col <= Screen.cols;
    const bool cursor_known = g_con.replies.cursor_known && cursor_in_model;
    ViewStart(g_con.view, Screen, cursor_known ? StartCursor::Known : StartCursor::Relative);
    BlankTransientRow();
}

void ConShowTransientRow(std::string_view text) {
    if (!g_con.attached || TerminalIsLost()) return;
    if (!g_con.replies.cursor_known && ReadAndDecode(0) == TerminalEvent::Input) {
        NoteReplies(g_con.decoded, g_con.replies, g_con.decoder);
        TakeKeys(g_con.decoded);
    }
    if (!g_con.replies.cursor_known) return;  // the load report's row is not known yet
    int cols = Screen.cols, rows = Screen.rows;
    TerminalSize(cols, rows);
    g_con.output.clear();
    if (g_con.transient.row > 0 && cols != g_con.transient.cols) FindReflowedTransientRow(cols, g_con.output);
    g_con.transient.row = std::min({g_con.replies.row, Screen.rows, rows});
    BlankTransientRow();
    RenderTransientRow(g_con.view, Screen, g_con.transient.row, cols, text, g_con.output);
    g_con.transient.cols = cols;
    const size_t room = static_cast<size_t>(std::max(std::min(cols, Screen.cols) - 1, 0));
    g_con.transient.length = static_cast<int>(std::min(text.size(), room));
    TerminalWrite(g_con.output);
}

int ConColumns() {
    int cols = Screen.cols, rows = Screen.rows;
    if (g_con.attached) TerminalSize(cols, rows);
    return cols;
}

namespace {

// What the view has set that the terminal must be given back without.
int ScreenModesOf(const TerminalView& view) {
    return (view.shows.on_alternate_screen ? kOnAlternateScreen : 0) |
           (view.shows.alternate_scroll_on ? kAlternateScroll : 0);
}

}  // namespace

void ConFlush() {
    if (!g_con.attached || TerminalIsLost()) {
        Screen.pending_scrolls = 0;
        Screen.pending_bells = 0;
        return;
    }
    // Where the browse screen has a screen of its own, the shell's rows on the
    // main screen go into the scroll-back before the program clears it; in
    // GNU screen, which has a scroll-back but no alternate screen for the
    // program, before the first screen the program draws over them.
    const bool clears_the_shell_rows =
        g_con.alternate_screen ? !g_con.view.asked.alternate_screen_wanted : g_con.gnu_screen;
    if (clears_the_shell_rows && !g_con.shell_rows_kept && Screen.cleared) {
        // How many rows are the shell's is known from the cursor's row, which
        // GNU screen answers itself, at once; the first page may come first.
        if (g_con.gnu_screen) AwaitReplies([](const StartupReplies& replies) { return replies.cursor_known; });
        g_con.view.asked.shell_rows_to_keep = ShellRowsInUse();
        g_con.shell_rows_kept = true;  // by this update
    }
    g_con.output.clear();
    EraseTransientRowBeforeTheAlternateScreen(g_con.output);
    const int modes_before = ScreenModesOf(g_con.view);
    RenderUpdate(g_con.view, Screen, g_con.output);
    const int modes_after = ScreenModesOf(g_con.view);
    if (g_con.first_page_queries == FirstPageQueries::Handed && g_con.view.asked.first_page_queries.empty()) {
        g_con.first_page_queries = FirstPageQueries::Sent;
        ExpectFirstPageReplies(g_con.replies, g_con.decoder, MonotonicMs());
    }
    // A signal while the bytes go out finds the terminal with either: what
    // the update turns on is undone from before its bytes leave, what it
    // turns off is no longer undone only once they have.
    TerminalSetScreenModes(modes_before | modes_after);
    TerminalWrite(g_con.output);
    TerminalSetScreenModes(modes_after);
}

void ConEnterBrowseScreen() {
    g_con.view.asked.alternate_screen_wanted = g_con.alternate_screen;
    if (g_con.first_page_queries == FirstPageQueries::NotAsked) {
        g_con.view.asked.first_page_queries =
            g_con.alternate_screen ? kFirstPageQueriesOnTheAlternateScreen : kFirstPageQueries;
        g_con.first_page_queries = FirstPageQueries::Handed;
    }
    g_con.view.asked.alternate_scroll_wanted = AlternateScrollWanted(g_con.replies);
}

void ConLeaveBrowseScreen() { g_con.view.asked.alternate_screen_wanted = false; }

uint8_t ConReadKey() {
    if (g_con.scripted) {
        if (g_con.keys.empty()) return 27;
    } else if (!g_con.attached) {
        return 27;
    } else if (g_con.keys.empty()) {
        // Only before a wait: keys that came together (a burst of wheel turns,
        // keys typed ahead) are taken with one update for all of them.
        ConFlush();
        WaitForKeys();
    }
    return g_con.keys.Pop();
}

// A terminal that has read nothing for this long at the end is not waited for.
constexpr int kShutdownPatienceMs = 1000;

void ConShutdown() {
    TerminalSetWritePatience(kShutdownPatienceMs);
    ConFlush();
    // A reply still on its way would reach the shell as typed input.
    if (g_con.attached) AwaitReplies();
    TerminalRestore();
}

void ConScriptKeys(std::string_view keys) {
    g_con.scripted = true;
    g_con.keys = KeyQueue();
    g_con.keys.Push(keys);
}
