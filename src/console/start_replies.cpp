#include "console/start_replies.hpp"

#include <algorithm>

namespace {

// The start colours may go out as the terminal's own defaults only where its
// background is known to be dark. A background nearest to light grey (black
// on white, most light themes) would swallow the usage screen's light-grey and
// white texts, and so would a terminal that did not say (tmux 3.3, urxvt, a
// link slower than the wait): there the start is light grey on black, drawn
// in explicit colours, which is readable on every theme.
bool KnownDarkTerminal(const StartupReplies& replies) { return replies.have_bg && NearestPcColour(replies.bg, 8) != 7; }

void AddRound(StartupReplies& replies, const QueryRound& round) {
    if (replies.round_count == StartupReplies::kMaxRounds) {
        // A terminal that never answers the attributes: its oldest round is given up.
        std::move(replies.rounds.begin() + 1, replies.rounds.end(), replies.rounds.begin());
        --replies.round_count;
    }
    replies.rounds[replies.round_count++] = round;
}

void DropOldestRound(StartupReplies& replies) {
    std::move(replies.rounds.begin() + 1, replies.rounds.begin() + static_cast<std::ptrdiff_t>(replies.round_count),
              replies.rounds.begin());
    --replies.round_count;
}

bool OwesCursor(const QueryRound& round) { return round.reports_taken < round.cursor_count; }

const QueryRound* OldestRoundOwingACursor(const StartupReplies& replies) {
    for (size_t i = 0; i < replies.round_count; ++i) {
        if (OwesCursor(replies.rounds[i])) return &replies.rounds[i];
    }
    return nullptr;
}

QueryRound* OldestRoundOwingACursor(StartupReplies& replies) {
    return const_cast<QueryRound*>(OldestRoundOwingACursor(static_cast<const StartupReplies&>(replies)));
}

// The probe's glyph took one column where the terminal takes UTF-8, two where
// each byte is a character. Next to the last column nothing can be told: with
// auto-wrap off, what does not fit stays in the last column.
Utf8 ProbeVerdict(const QueryRound& round, int row, int col) {
    const int from = round.probe_col != 0 ? round.probe_col : round.start_col;
    if (from < 1 || from > round.window.cols - 2) return Utf8::CannotTell;
    if (round.probe_col == 0 && row != round.start_row) return Utf8::CannotTell;
    if (col == from + 1) return Utf8::Yes;
    if (col == from + 2) return Utf8::No;
    return Utf8::CannotTell;
}

// A report answers the round's next cursor query. A row or column beyond the
// window the query went to (a terminal that reports nonsense) is taken as the
// window's edge, so that nothing drawn from it reaches past the window.
void GiveReport(StartupReplies& replies, QueryRound& round, int row, int col) {
    row = std::clamp(row, 1, std::max(round.window.rows, 1));
    col = std::clamp(col, 1, std::max(round.window.cols, 1));
    switch (round.cursors[static_cast<size_t>(round.reports_taken++)]) {
        case CursorQuery::Start:
            round.start_row = row;
            round.start_col = col;
            [[fallthrough]];
        case CursorQuery::Again:
            replies.cursor_known = true;
            replies.row = row;
            replies.col = col;
            ++replies.cursor_reports;
            break;
        case CursorQuery::Probe: replies.utf8 = ProbeVerdict(round, row, col); break;
    }
}

void AppendKey(DecodedInput& input, uint8_t scan) {
    input.keys.push_back('\0');
    input.keys.push_back(static_cast<char>(scan));
}

// The held report, taken without the reply that would mark it: a key where a
// key sends it, else (a row or column no key sends) the round's report.
void Release(StartupReplies& replies, const HeldReport& report, DecodedInput& input) {
    if (report.key_scan != 0) return AppendKey(input, report.key_scan);
    if (QueryRound* round = OldestRoundOwingACursor(replies)) GiveReport(replies, *round, report.row, report.col);
}

void DropHeld(StartupReplies& replies, size_t count) {
    std::move(replies.held.begin() + static_cast<std::ptrdiff_t>(count),
              replies.held.begin() + static_cast<std::ptrdiff_t>(replies.held_count), replies.held.begin());
    replies.held_count -= count;
}

void Hold(StartupReplies& replies, const TerminalReply& reply, int64_t now_ms, DecodedInput& input) {
    if (replies.held_count == StartupReplies::kMaxHeld) {
        Release(replies, replies.held[0], input);
        DropHeld(replies, 1);
    }
    replies.held[replies.held_count++] = HeldReport{reply.first, reply.second, reply.key_scan, now_ms};
}

void TakeCursorReport(StartupReplies& replies, const TerminalReply& reply, int64_t now_ms, DecodedInput& input) {
    QueryRound* round = OldestRoundOwingACursor(replies);
    if (round == nullptr) {
        if (reply.key_scan != 0) AppendKey(input, reply.key_scan);
        return;  // a report nobody asked for: dropped
    }
    // Behind a held report the order must hold: this one waits its turn too.
    if (reply.key_scan == 0 && replies.held_count == 0) return GiveReport(replies, *round, reply.first, reply.second);
    Hold(replies, reply, now_ms, input);
}

// The attributes reply ends the oldest round. The reports held for it are
// its, the last of them (as many as it still owes, in order); any held before
// those were keys.
void TakeAttributes(StartupReplies& replies, DecodedInput& input) {
    if (replies.round_count == 0) return;  // a reply nobody asked for
    QueryRound& round = replies.rounds[0];
    if (OwesCursor(round)) {
        const size_t owed = static_cast<size_t>(round.cursor_count - round.reports_taken);
        const size_t keys = replies.held_count > owed ? replies.held_count - owed : 0;
        for (size_t i = 0; i < keys; ++i) {
            if (replies.held[i].key_scan != 0) AppendKey(input, replies.held[i].key_scan);
        }
        for (size_t i = keys; i < replies.held_count; ++i) GiveReport(replies, round, replies.held[i].row, replies.held[i].col);
        replies.held_count = 0;
    }
    // The secondary attributes, asked before it, come before it or not at all.
    if (round.asks_the_multiplexer) replies.secondary_owed = false;
    DropOldestRound(replies);
}

// A held report's time is up once its round's wait is over and the marker
// has had its own short wait since the report came.
int64_t ReleaseTime(const StartupReplies& replies, const HeldReport& report) {
    const QueryRound* round = OldestRoundOwingACursor(replies);
    return std::max(round != nullptr ? round->deadline_ms : 0, report.at_ms + kMarkerWaitMs);
}

void ReleaseDueReports(StartupReplies& replies, DecodedInput& input, int64_t now_ms) {
    size_t due = 0;
    while (due < replies.held_count && ReleaseTime(replies, replies.held[due]) <= now_ms) {
        Release(replies, replies.held[due], input);
        ++due;
    }
    DropHeld(replies, due);
}

void TakeReply(StartupReplies& replies, const TerminalReply& reply, int64_t now_ms, DecodedInput& input) {
    switch (reply.kind) {
        case ReplyKind::CursorPosition: TakeCursorReport(replies, reply, now_ms, input); break;
        case ReplyKind::DeviceAttributes: TakeAttributes(replies, input); break;
        case ReplyKind::SecondaryAttributes:
            replies.secondary_owed = false;
            replies.gnu_screen = reply.first == 83;  // 'S'; tmux says 84, 'T'
            break;
        case ReplyKind::ForegroundColour:
            replies.have_fg = true;
            replies.fg = {reply.red, reply.green, reply.blue};
            break;
        case ReplyKind::BackgroundColour:
            replies.have_bg = true;
            replies.background_owed = false;
            replies.bg = {reply.red, reply.green, reply.blue};
            break;
        case ReplyKind::SyncModeReport: replies.sync_output = reply.first == 1 || reply.first == 2; break;
        case ReplyKind::AltScrollModeReport: replies.alt_scroll_state = reply.first; break;
    }
}

bool BackgroundOwedLast(const StartupReplies& replies) { return replies.gnu_screen && replies.background_owed; }

}  // namespace

std::string_view FirstPageQueries(bool on_alternate_screen, bool probe) {
    if (on_alternate_screen) {
        return probe ? "\x1b[?2026$p\x1b[?1007$p\x1b[H\xc3\xa9\x1b[6n\x1b[c" : "\x1b[?2026$p\x1b[?1007$p\x1b[c";
    }
    return probe ? "\x1b[H\xc3\xa9\x1b[6n\x1b[c" : "";
}

void AskedStartupQueries(StartupReplies& replies, int64_t now_ms, Window window, bool with_the_multiplexer) {
    replies.asked = true;
    replies.secondary_owed = with_the_multiplexer;
    replies.background_owed = true;
    replies.background_deadline_ms = now_ms + kReplyWaitMs;
    QueryRound round;
    round.cursors = {CursorQuery::Start, CursorQuery::Probe};
    round.cursor_count = 2;
    round.asks_the_multiplexer = with_the_multiplexer;
    round.window = window;
    round.deadline_ms = now_ms + kReplyWaitMs;
    AddRound(replies, round);
}

void AskedFirstPageQueries(StartupReplies& replies, int64_t now_ms, Window window, bool on_alternate_screen, bool probe) {
    if (!on_alternate_screen && !probe) return;  // nothing asked
    QueryRound round;
    if (probe) {
        round.cursors = {CursorQuery::Probe};
        round.cursor_count = 1;
        round.probe_col = 1;
        replies.utf8 = Utf8::Unknown;
    }
    round.window = window;
    round.deadline_ms = now_ms + kReplyWaitMs;
    AddRound(replies, round);
}

void AskedCursorAgain(StartupReplies& replies, int64_t now_ms, Window window) {
    replies.cursor_known = false;
    QueryRound round;
    round.cursors = {CursorQuery::Again};
    round.cursor_count = 1;
    round.window = window;
    round.deadline_ms = now_ms + kReplyWaitMs;
    AddRound(replies, round);
}

void TakeReplies(StartupReplies& replies, DecodedInput& input, int64_t now_ms) {
    for (const TerminalReply& reply : input.replies) TakeReply(replies, reply, now_ms, input);
    input.replies.clear();
    ReleaseDueReports(replies, input, now_ms);
}

int ReplyWaitMs(const StartupReplies& replies, int64_t now_ms) {
    if (replies.held_count == 0) return -1;
    return static_cast<int>(std::max<int64_t>(ReleaseTime(replies, replies.held[0]) - now_ms, 0));
}

OwedCount OwedReplies(const StartupReplies& replies) {
    return OwedCount{static_cast<int>(replies.round_count), BackgroundOwedLast(replies) ? 1 : 0, AwaitDeadline(replies)};
}

int64_t AwaitDeadline(const StartupReplies& replies) {
    int64_t deadline = BackgroundOwedLast(replies) ? replies.background_deadline_ms : 0;
    for (size_t i = 0; i < replies.round_count; ++i) deadline = std::max(deadline, replies.rounds[i].deadline_ms);
    return deadline;
}

bool RepliesAreIn(const StartupReplies& replies) { return replies.round_count == 0 && !BackgroundOwedLast(replies); }

bool CursorIsIn(const StartupReplies& replies) {
    for (size_t i = 0; i < replies.round_count; ++i) {
        const QueryRound& round = replies.rounds[i];
        for (int k = round.reports_taken; k < round.cursor_count; ++k) {
            if (round.cursors[static_cast<size_t>(k)] != CursorQuery::Probe) return false;
        }
    }
    return true;
}

bool ProbeIsIn(const StartupReplies& replies) {
    for (size_t i = 0; i < replies.round_count; ++i) {
        const QueryRound& round = replies.rounds[i];
        for (int k = round.reports_taken; k < round.cursor_count; ++k) {
            if (round.cursors[static_cast<size_t>(k)] == CursorQuery::Probe) return false;
        }
    }
    return true;
}

bool MultiplexerIsIn(const StartupReplies& replies) { return !replies.secondary_owed; }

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
