#include "console/console.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "console/keys.hpp"
#include "console/render.hpp"
#include "platform/terminal.hpp"

namespace {

// A terminal that answers nothing costs at most this much, once.
constexpr int kQueryWaitMs = 200;

constexpr uint8_t kFallbackAttr = 0x07;

// Keys decoded but not yet read, oldest first. Its room is taken at start, so
// that waiting for keys allocates nothing; a batch that does not fit (a paste
// of thousands of keys nobody reads) is dropped whole.
class KeyQueue {
public:
    static constexpr size_t kCapacity = 4096;
    KeyQueue() { keys_.reserve(kCapacity); }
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

struct StartupReplies {
    bool cursor_known = false;
    int col = 1, row = 1;
    bool have_fg = false, have_bg = false;
    std::array<uint8_t, 3> fg{}, bg{};
    bool sync_output = false;
    bool done = false;  // the device-attributes reply, sent last, has come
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

void NoteReplies(const DecodedInput& input, StartupReplies& replies) {
    for (const TerminalReply& reply : input.replies) {
        switch (reply.kind) {
            case ReplyKind::CursorPosition:
                if (replies.cursor_known) break;
                replies.cursor_known = true;
                replies.row = reply.first;
                replies.col = reply.second;
                break;
            case ReplyKind::DeviceAttributes: replies.done = true; break;
            case ReplyKind::ForegroundColour:
                replies.have_fg = true;
                replies.fg = {reply.red, reply.green, reply.blue};
                break;
            case ReplyKind::BackgroundColour:
                replies.have_bg = true;
                replies.bg = {reply.red, reply.green, reply.blue};
                break;
            case ReplyKind::SyncModeReport: replies.sync_output = reply.first == 1 || reply.first == 2; break;
        }
    }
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

uint8_t StartAttribute(const StartupReplies& replies) {
    const uint8_t fg = replies.have_fg ? NearestPcColour(replies.fg, 16) : (kFallbackAttr & 0x0F);
    const uint8_t bg = replies.have_bg ? NearestPcColour(replies.bg, 8) : (kFallbackAttr >> 4);
    return static_cast<uint8_t>(bg << 4 | fg);
}

bool TermIs(std::string_view prefix) {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::string_view(term).substr(0, prefix.size()) == prefix;
}

// Asks for the cursor position and the default colours, with a primary
// device-attributes query last: every terminal answers it, so its reply ends
// the wait for the others. Keys typed meanwhile are kept in order.
StartupReplies QueryTerminal() {
    std::string query = "\x1b]10;?\x1b\\\x1b]11;?\x1b\\";
    // The Linux console prints the final 'p' of a mode query it does not parse.
    if (!TermIs("linux")) query += "\x1b[?2026$p";
    query += "\x1b[6n\x1b[c";
    TerminalWrite(query);

    StartupReplies replies;
    const int64_t deadline = MonotonicMs() + kQueryWaitMs;
    while (!replies.done && !TerminalIsLost()) {
        const int64_t now = MonotonicMs();
        if (now >= deadline) break;
        if (ReadAndDecode(static_cast<int>(deadline - now)) != TerminalEvent::Input) continue;
        NoteReplies(g_decoded, replies);
        TakeKeys(g_decoded);
    }
    g_decoder.expect_cursor_report = false;
    return replies;
}

// Erase in line paints the current background on these (terminfo's bce); on
// others (GNU screen, tmux, kitty) blanks are written out: a wrong guess would
// leave blanks in the terminal's default colours.
bool EraseKeepsBackground() {
    for (std::string_view term : {"xterm", "vte", "linux", "rxvt", "foot", "alacritty", "ms-terminal", "gnome", "konsole"}) {
        if (TermIs(term)) return true;
    }
    return false;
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

// Waits for terminal input or events until a key is queued.
void WaitForKeys() {
    while (g_keys.empty()) {
        if (TerminalIsLost()) {
            g_keys.Push(27);
            return;
        }
        // Back from a stop: the shell wrote on the screen meanwhile, and a
        // stopped job hears of no resize, so the size is read afresh too.
        if (TerminalTakeResumed() || TerminalTakeResized()) {
            TakeNewSize();
            return;
        }
        ReadAndDecode(DecodeWaitMs(g_decoder, MonotonicMs()));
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
    g_input.reserve(4096);
    g_decoded.keys.reserve(4096);
    g_decoded.replies.reserve(16);
    g_decoder.pending.reserve(1024);
}

}  // namespace

void ConInit() {
    g_attached = TerminalOpen();
    if (!g_attached) {
        ConResetModel(80, 25, 1, 1, kFallbackAttr);
        return;
    }
    TerminalEnterRawMode();
    int cols = 80, rows = 25;
    TerminalSize(cols, rows);
    const StartupReplies replies = QueryTerminal();
    ConResetModel(cols, rows, replies.col, replies.row, StartAttribute(replies));
    g_view.erase_paints_background = EraseKeepsBackground();
    g_view.synchronized_output = replies.sync_output;
    g_view.terminal_rows = RowsBeyondTheModel(rows);
    ViewStart(g_view, Screen, replies.cursor_known);
    ReserveRoom();
}

void ConFlush() {
    if (!g_attached || TerminalIsLost()) {
        Screen.pending_scrolls = 0;
        Screen.pending_bells = 0;
        return;
    }
    g_output.clear();
    RenderUpdate(g_view, Screen, g_output);
    TerminalWrite(g_output);
}

uint8_t ConReadKey() {
    if (g_scripted) {
        if (g_keys.empty()) return 27;
    } else if (!g_attached) {
        return 27;
    } else {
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
    TerminalRestore();
}

void ConScriptKeys(std::string_view keys) {
    g_scripted = true;
    g_keys = KeyQueue();
    g_keys.Push(keys);
}
