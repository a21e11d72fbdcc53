#include "console/console.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "console/keys.hpp"
#include "console/render.hpp"
#include "console/start_replies.hpp"
#include "platform/end_of_run.hpp"
#include "platform/memory.hpp"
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
    int row = 0;   // the row it went over, 0 none
    int cols = 0;  // the terminal's width when it was shown
};

// The first page's queries: handed to the view with the browse screen, then
// sent by the update that draws it.
enum class FirstPageQueriesState : uint8_t { NotAsked, Handed, Sent };

// Where the shell's output ends: the cursor as the terminal last reported
// it, moved by what the console drew since (a transient row found again).
struct ShellCursor {
    bool known = false;
    int row = 1, col = 1;
    int reports_seen = 0;  // the reply record's count of cursor reports it took
};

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
    ShellCursor shell;
    bool start_state_learned = false;
    TransientRow transient;
    bool screen_named = false;      // TERM names GNU screen, which tmux goes by too
    bool has_smcup = false;         // terminfo names an alternate screen
    FirstPageQueriesState first_page_queries = FirstPageQueriesState::NotAsked;
    bool first_page_probe = false;  // the first page's queries hold the probe
    bool drawn = false;             // an update has drawn on the terminal
};
Console g_con;

// GNU screen gives programs no alternate screen unless the user turns it on
// (its altscreen setting), though its terminfo entry names one: there the
// browse screen stays on the main screen.
bool HasAlternateScreen() { return g_con.has_smcup && !g_con.replies.gnu_screen; }

// Tells the platform which replies an ending signal still has to swallow.
void TellOwedReplies() {
    const OwedCount owed = OwedReplies(g_con.replies);
    TerminalOweReplies(owed.attributes, owed.backgrounds, owed.until_ms);
}

// The window as the model last took its size, the rows of a terminal taller
// than the model included.
Window ModelWindow() {
    const int rows = g_con.view.terminal.rows_beyond_model;
    return Window{Screen.cols, rows != 0 ? rows : Screen.rows};
}

// The sooner of two waits in ms, -1 standing for none.
int SoonerWait(int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

// Reads what the terminal sent within `timeout_ms`, takes the replies among
// it (and what the time settles of them), and queues the keys.
TerminalEvent ReadInput(int timeout_ms) {
    g_con.input.clear();
    g_con.decoded.keys.clear();
    g_con.decoded.replies.clear();
    const TerminalEvent event = TerminalRead(g_con.input, timeout_ms);
    const int64_t now = MonotonicMs();
    if (event == TerminalEvent::Input) {
        DecodeBytes(g_con.decoder, g_con.input, now, g_con.decoded);
    } else if (event == TerminalEvent::Timeout) {
        DecodeIdle(g_con.decoder, now, g_con.decoded);
    }
    TakeReplies(g_con.replies, g_con.decoded, now);
    TellOwedReplies();
    if (g_con.replies.cursor_reports != g_con.shell.reports_seen) {
        g_con.shell = ShellCursor{true, g_con.replies.row, g_con.replies.col, g_con.replies.cursor_reports};
    }
    g_con.keys.Push(g_con.decoded.keys);
    return event;
}

// The rows of the shell's output on the main screen: those down to the row the
// cursor stood on when it was last told, that row only where the cursor stood
// past its first column (a shell leaves it at the start of an empty row);
// else the whole terminal.
int ShellRowsInUse() {
    if (g_con.shell.known) return g_con.shell.col > 1 ? g_con.shell.row : g_con.shell.row - 1;
    return g_con.view.terminal.rows_beyond_model != 0 ? g_con.view.terminal.rows_beyond_model : Screen.rows;
}

// A transient row shown on the main screen is erased as the switch to the
// alternate screen begins, and the cursor goes back to the shell's.
void AskToEraseTheTransientRowAtTheSwitch() {
    const TerminalView& view = g_con.view;
    if (g_con.transient.row < 1 || !view.asked.alternate_screen_wanted || view.shows.on_alternate_screen) return;
    g_con.view.asked.erase_before_the_switch = {g_con.transient.row, g_con.shell.col, g_con.shell.row};
    g_con.transient.row = 0;
}

// Asks for the default colours, the cursor position and, last, the primary
// device attributes. Nothing waits for the replies here: they come while the
// file loads, and are taken whenever they arrive. The mode queries wait for
// the alternate screen.
void SendQueries() {
    if (g_con.replies.asked) return;
    // Where TERM names GNU screen, the innermost multiplexer is asked which it is.
    TerminalWrite(g_con.screen_named ? kStartupQueriesWithTheMultiplexer : kStartupQueries);
    AskedStartupQueries(g_con.replies, MonotonicMs(), ModelWindow(), g_con.screen_named);
    TellOwedReplies();
}

// Reads until `in` holds of the replies (by default: every reply is in), or
// the bound of what is owed has passed. Keys typed meanwhile are kept in order.
void AwaitReplies(bool (*in)(const StartupReplies&) = RepliesAreIn) {
    while (!in(g_con.replies) && !TerminalIsLost()) {
        const int64_t now = MonotonicMs();
        const int64_t deadline = AwaitDeadline(g_con.replies);
        if (now >= deadline) break;
        ReadInput(static_cast<int>(deadline - now));
    }
}

// The terminal's height, when it is taller than the model can be.
int RowsBeyondTheModel(int rows) { return rows > kMaxScreenRows ? rows : 0; }

// The model takes the window's size, up to what it can hold.
void TakeTheSize(int cols, int rows) {
    ConResizeModel(cols, rows);
    g_con.view.terminal.rows_beyond_model = RowsBeyondTheModel(rows);
}

void TakeNewSize() {
    int cols = Screen.cols, rows = Screen.rows;
    if (TerminalSize(cols, rows)) TakeTheSize(cols, rows);
    ViewForget(g_con.view);
    const char notice[2] = {0, static_cast<char>(kScanResized)};
    g_con.keys.Push(std::string_view(notice, 2));
}

// Asks again where the cursor is: back from a stop, the shell has printed more rows.
void AskForTheCursorAgain(Window window) {
    TerminalWrite(kCursorQueries);
    AskedCursorAgain(g_con.replies, MonotonicMs(), window);
    g_con.shell.known = false;  // until it answers
    TellOwedReplies();
}

// A terminal that reflows its rows when the window changes width (tmux, VTE,
// urxvt, kitty) has moved the transient row, and wrapped it over more rows
// when the window narrowed; one that cuts its rows instead left it where it
// was. The cursor stands at the row's start, and moved along with it either
// way: asked where it is, it tells where the row now starts, whatever the
// row's length and the new width. From that row down everything is erased,
// every wrapped piece of the row (nothing of the shell lies below its
// cursor), and the shell's rows end above it.
void FindReflowedTransientRow(int cols, int rows, std::string& out) {
    AskForTheCursorAgain(Window{cols, rows});
    AwaitReplies(CursorIsIn);
    if (!g_con.shell.known) return;  // not told: the row stays where it was
    RenderEraseFromRow(g_con.view, Screen, g_con.shell.row, out);
    g_con.shell.col = 1;  // the shell's rows end above the erased row
}

// After the window changed width, the transient row is where a reflowing
// terminal moved it: found again, with the erase below it into g_con.output.
void FollowTheTransientRow(int cols, int rows) {
    if (g_con.transient.row < 1 || cols == g_con.transient.cols) return;
    FindReflowedTransientRow(cols, rows, g_con.output);
    g_con.transient.row = std::min(g_con.shell.row, rows);
    g_con.transient.cols = cols;
}

// Each cell goes out in UTF-8 only once the terminal is known to take it:
// where it does not, bytes from 0x80 up are C1 controls.
bool OneByteCells() { return g_con.replies.utf8 != Utf8::Yes; }

// Takes the form the cells go out in as the probe tells it; whether what was
// drawn in the other form must be drawn again. Before the first update
// nothing was: the shell's screen stays as it is.
bool TakeCellForm() {
    if (g_con.view.terminal.one_byte_cells == OneByteCells()) return false;
    g_con.view.terminal.one_byte_cells = OneByteCells();
    return g_con.drawn;
}

// A reply that comes after the first page takes effect when it is read, not
// at the next key (xterm answers once the first page is out): one that turns
// alternate scroll on or synchronized output goes out now, and one that
// changes how the colours or the cells go out has everything repainted,
// whatever the terminal was believed to show.
void TakeLateReplies() {
    const bool modes_changed = g_con.view.terminal.synchronized_output != g_con.replies.sync_output ||
                               g_con.view.asked.alternate_scroll_wanted != AlternateScrollWanted(g_con.replies);
    g_con.view.terminal.synchronized_output = g_con.replies.sync_output;
    g_con.view.asked.alternate_scroll_wanted = AlternateScrollWanted(g_con.replies);
    const PenColours colours = PenColoursFor(g_con.replies);
    const bool colours_changed = colours != g_con.view.terminal.colours;
    const bool cells_changed = TakeCellForm();
    if (colours_changed || cells_changed) {
        g_con.view.terminal.colours = colours;
        ViewForget(g_con.view);
    }
    if (modes_changed || colours_changed || cells_changed) ConFlush();
}

// Waits for terminal input or events until a key is queued.
void WaitForKeys() {
    while (g_con.keys.empty()) {
        if (TerminalIsLost()) {
            g_con.keys.Push(kKeyEsc);
            return;
        }
        // Back from a stop: the shell wrote on the screen meanwhile, and a
        // stopped job hears of no resize, so the size is read afresh too.
        // Sent on by `bg`, it draws nothing until it is in the foreground.
        if (TerminalTakeResumed()) {
            TerminalTakeForeground();
            TerminalTakeResumed();  // the continue that brought it back to the foreground
            // A stop gave the terminal back its main screen and scrolling, and
            // the shell wrote on the main screen; a continue with no stop
            // before it (kill -CONT) changed nothing but what to repaint.
            const bool given_back = TerminalTakeGivenBack();
            TakeNewSize();
            if (given_back) {
                g_con.view.shows.on_alternate_screen = false;
                g_con.view.shows.alternate_scroll_on = false;
                if (g_con.view.asked.alternate_screen_wanted) AskForTheCursorAgain(ModelWindow());
            }
            return;
        }
        if (TerminalTakeResized()) {
            TakeNewSize();
            return;
        }
        const int64_t now = MonotonicMs();
        ReadInput(SoonerWait(DecodeWaitMs(g_con.decoder, now), ReplyWaitMs(g_con.replies, now)));
        TakeLateReplies();
    }
}

// The window may have changed during the load, with no key read since to take
// the resize: the first page is drawn at the size the window has now, never
// at the old one (its rows would wrap in a narrower window, and scroll it).
// A transient row shown at another width is looked for again first, where a
// reflowing terminal moved it, so that the switch erases it where it is.
void TakeTheSizeBeforeTheFirstPage() {
    TerminalTakeResized();  // the resize that came meanwhile is taken here
    int cols = Screen.cols, rows = Screen.rows;
    if (!TerminalSize(cols, rows)) return;
    g_con.output.clear();
    FollowTheTransientRow(cols, rows);
    TerminalWrite(g_con.output);
    const int model_cols = Screen.cols, model_rows = Screen.rows, beyond = g_con.view.terminal.rows_beyond_model;
    TakeTheSize(cols, rows);
    if (Screen.cols != model_cols || Screen.rows != model_rows || g_con.view.terminal.rows_beyond_model != beyond) {
        ViewForget(g_con.view);
    }
}

// The model's and the view's cells for a window of cols x rows, had from the
// system at once: those of a big window would otherwise come by a page fault
// for every thousand cells, as they are first written.
void TakeCellMemory(int cols, int rows) {
    const size_t cells = CellCount(std::clamp(cols, 1, kMaxScreenCols), std::clamp(rows, 1, kMaxScreenRows));
    for (std::vector<Cell>* grid : {&Screen.cells, &g_con.view.shows.cells}) {
        grid->reserve(cells);
        BackWithMemory(grid->data(), grid->capacity() * sizeof(Cell));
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

// What the view has set that the terminal must be given back without; an
// update cut short may leave synchronized output open wherever it is used.
int ScreenModesOf(const TerminalView& view) {
    return (view.shows.on_alternate_screen ? kOnAlternateScreen : 0) |
           (view.shows.alternate_scroll_on ? kAlternateScroll : 0) |
           (view.terminal.synchronized_output ? kSynchronizedOutput : 0);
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
    g_con.view.terminal.line_feed_returns = TerminalLineFeedReturns();
    // Erase in line paints the current background only where terminfo says so
    // (bce); elsewhere (GNU screen, tmux, kitty, a TERM with no entry) every
    // blank is written out: a wrong guess would leave blanks in the default colours.
    const TerminalCapabilities capabilities = TerminfoCapabilities();
    g_con.view.terminal.erase_paints_background = capabilities.back_colour_erase;
    g_con.has_smcup = capabilities.alternate_screen;
    g_con.screen_named = capabilities.screen_named;
    g_con.replies.gnu_screen = capabilities.gnu_screen;  // until it answers
    int cols = 80, rows = 25;
    TerminalSize(cols, rows);
    TakeCellMemory(cols, rows);
    // Until the replies are in, the model starts in the fallback colours with
    // its cursor at the top left; ConLearnStartState puts in what they say.
    ConResetModel(cols, rows, 1, 1, kFallbackAttr);
    g_con.view.terminal.rows_beyond_model = RowsBeyondTheModel(rows);
    g_con.view.terminal.colours = PenColoursFor(g_con.replies);
    g_con.view.terminal.one_byte_cells = true;  // until the probe tells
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
    ConResetModel(Screen.cols, Screen.rows, g_con.shell.col, g_con.shell.row, StartAttribute(g_con.replies));
    g_con.view.terminal.synchronized_output = g_con.replies.sync_output;
    g_con.view.terminal.colours = PenColoursFor(g_con.replies);
    // A cursor the model cannot hold (beyond its 1000 rows or 2000 columns)
    // stands at the model's edge as far as the model knows; text written at it
    // reaches it by relative moves, as a cursor nobody told of. So does one on
    // the model's last row of a taller terminal: a line end there scrolls the
    // model, but only moves the terminal's cursor down.
    const int rows_held = g_con.view.terminal.rows_beyond_model > Screen.rows ? Screen.rows - 1 : Screen.rows;
    const bool cursor_in_model = g_con.shell.row <= rows_held && g_con.shell.col <= Screen.cols;
    const bool cursor_known = g_con.shell.known && cursor_in_model;
    ViewStart(g_con.view, Screen, cursor_known ? StartCursor::Known : StartCursor::Relative);
    BlankTransientRow();
}

void ConShowTransientRow(std::string_view text) {
    if (!g_con.attached || TerminalIsLost()) return;
    if (!g_con.shell.known) ReadInput(0);
    if (!g_con.shell.known) return;  // the load report's row is not known yet
    int cols = Screen.cols, rows = Screen.rows;
    TerminalSize(cols, rows);
    g_con.output.clear();
    FollowTheTransientRow(cols, rows);
    g_con.transient.row = std::min({g_con.shell.row, Screen.rows, rows});
    BlankTransientRow();
    RenderTransientRow(g_con.view, Screen, g_con.transient.row, cols, text, g_con.output);
    g_con.transient.cols = cols;
    // Until the next update an end by a signal erases the row, from the cursor
    // at its start: it leaves nothing beside the shell's prompt.
    TerminalSetScreenModes(ScreenModesOf(g_con.view) | kTransientRowAtTheCursor);
    TerminalWrite(g_con.output);
}

int ConColumns() {
    int cols = Screen.cols, rows = Screen.rows;
    if (g_con.attached) TerminalSize(cols, rows);
    return cols;
}


void ConFlush() {
    if (!g_con.attached || TerminalIsLost()) {
        Screen.pending_scrolls = 0;
        Screen.pending_bells = 0;
        return;
    }
    // No byte from 0x80 up goes out before the terminal is known to take
    // UTF-8: an update waits (bounded) for the probe's answer. The answer is
    // usually in by now: it was asked when the file was opened.
    AwaitReplies(ProbeIsIn);
    if (TakeCellForm()) ViewForget(g_con.view);
    // Where the browse screen has a screen of its own, the shell's rows on the
    // main screen go into the scroll-back before the program clears it; in
    // GNU screen, which has a scroll-back but no alternate screen for the
    // program, before the first screen the program draws over them.
    const bool clears_the_shell_rows =
        HasAlternateScreen() ? !g_con.view.asked.alternate_screen_wanted : g_con.replies.gnu_screen;
    if (clears_the_shell_rows && g_con.view.asked.shell_rows_to_keep == kShellRowsNotAsked && Screen.cleared) {
        // How many rows are the shell's is known from the cursor's row, which
        // GNU screen answers itself, at once; the first page may come first.
        if (g_con.replies.gnu_screen) AwaitReplies(CursorIsIn);
        g_con.view.asked.shell_rows_to_keep = ShellRowsInUse();  // kept by this update
    }
    g_con.output.clear();
    AskToEraseTheTransientRowAtTheSwitch();
    const int modes_before = ScreenModesOf(g_con.view);
    RenderUpdate(g_con.view, Screen, g_con.output);
    const int modes_after = ScreenModesOf(g_con.view);
    if (g_con.first_page_queries == FirstPageQueriesState::Handed && g_con.view.asked.first_page_queries.empty()) {
        g_con.first_page_queries = FirstPageQueriesState::Sent;
        AskedFirstPageQueries(g_con.replies, MonotonicMs(), ModelWindow(), g_con.view.shows.on_alternate_screen,
                              g_con.first_page_probe);
        TellOwedReplies();
    }
    // A signal while the bytes go out finds the terminal with either: what
    // the update turns on is undone from before its bytes leave, what it
    // turns off is no longer undone only once they have.
    TerminalSetScreenModes(modes_before | modes_after);
    TerminalWrite(g_con.output);
    TerminalSetScreenModes(modes_after);
    if (!g_con.output.empty()) g_con.drawn = true;
}

void ConEnterBrowseScreen() {
    if (g_con.attached) TakeTheSizeBeforeTheFirstPage();
    // Which multiplexer is innermost decides the screen: it answers at once.
    if (g_con.attached && g_con.screen_named) AwaitReplies(MultiplexerIsIn);
    g_con.view.asked.alternate_screen_wanted = HasAlternateScreen();
    if (g_con.first_page_queries == FirstPageQueriesState::NotAsked) {
        // The probe again, at the top left of the page, where the one at the
        // shell's cursor could not tell (the cursor stood in the last columns).
        g_con.first_page_probe = g_con.replies.utf8 == Utf8::CannotTell;
        g_con.view.asked.first_page_queries = FirstPageQueries(HasAlternateScreen(), g_con.first_page_probe);
        if (!g_con.view.asked.first_page_queries.empty()) g_con.first_page_queries = FirstPageQueriesState::Handed;
    }
    g_con.view.asked.alternate_scroll_wanted = AlternateScrollWanted(g_con.replies);
}

void ConLeaveBrowseScreen() { g_con.view.asked.alternate_screen_wanted = false; }

uint8_t ConReadKey() {
    if (g_con.scripted) {
        if (g_con.keys.empty()) return kKeyEsc;
    } else if (!g_con.attached) {
        return kKeyEsc;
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
