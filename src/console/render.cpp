#include "console/render.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "console/glyphs.hpp"

namespace {

// A cell the terminal may show anything in: it never equals a model cell.
constexpr Cell kUnknownCell{0, 0, 0xFFFF};

// PC colour numbers to ANSI colour indexes: bits 0 and 2 swap.
constexpr std::array<int, 8> kAnsiIndex = {0, 4, 2, 6, 1, 5, 3, 7};

// Trailing blanks shorter than this are cheaper to write than to erase.
constexpr int kMinEraseRun = 4;

// Unchanged cells up to this many are rewritten instead of skipped with CUF.
constexpr int kMaxRewriteGap = 3;

constexpr int kDefaultForeground = 39, kDefaultBackground = 49, kReset = 0, kNormalIntensity = 22;

int ForegroundSgr(uint8_t attr, const PenColours& colours) {
    const int colour = attr & 0x0F;
    if (colour == colours.default_fg) return kDefaultForeground;
    const int index = kAnsiIndex[colour & 7];
    return colour < 8 ? 30 + index : 90 + index;
}

int BackgroundSgr(uint8_t attr, const PenColours& colours) {
    const int colour = (attr >> 4) & 7;
    if (colour == colours.default_bg) return kDefaultBackground;
    return 40 + kAnsiIndex[colour];
}

bool IsBrightSgr(int code) { return code >= 90 && code <= 97; }

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// The parameters of one SGR sequence.
struct SgrCodes {
    std::array<int, 4> codes{};
    size_t count = 0;

    void Add(int code) { codes[count++] = code; }
    size_t Length() const {
        size_t length = 3 + (count > 0 ? count - 1 : 0);  // CSI, the separators, 'm'
        for (size_t i = 0; i < count; ++i) length += codes[i] >= 10 ? 2 : 1;
        return length;
    }
    void AppendTo(std::string& out) const {
        out += "\x1b[";
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out += ';';
            AppendNumber(out, codes[i]);
        }
        out += 'm';
    }
};


Cell& Shown(TerminalView& view, int col, int row) {
    return view.shown[static_cast<size_t>((row - 1) * view.cols + (col - 1))];
}

const Cell& ModelCell(const ScreenModel& model, int col, int row) {
    return model.cells[static_cast<size_t>((row - 1) * model.cols + (col - 1))];
}

std::string CursorPositionSequence(int col, int row) {
    std::string seq = "\x1b[";
    if (row != 1 || col != 1) AppendNumber(seq, row);
    if (col != 1) {
        seq += ';';
        AppendNumber(seq, col);
    }
    seq += 'H';
    return seq;
}

// Moves along one row from a known column.
std::string RowMoveSequence(int from_col, int to_col) {
    if (from_col == to_col) return "";
    if (to_col == 1) return "\r";
    if (to_col == from_col - 1) return "\b";  // BS: one column left, erasing nothing
    const int distance = std::abs(to_col - from_col);
    std::string seq = "\x1b[";
    if (distance != 1) AppendNumber(seq, distance);
    seq += to_col > from_col ? 'C' : 'D';
    return seq;
}

void MoveCursor(TerminalView& view, std::string& out, int col, int row) {
    const bool known = view.cursor_row != 0;
    if (known && !view.pending_wrap && view.cursor_col == col && view.cursor_row == row) return;

    std::string best = CursorPositionSequence(col, row);
    if (known) {
        // A pending wrap is cancelled by CR in every emulator; relative moves
        // from it are not portable.
        const std::string lead = view.pending_wrap ? "\r" : "";
        const int from_col = view.pending_wrap ? 1 : view.cursor_col;
        std::string candidate;
        if (row == view.cursor_row) {
            candidate = lead + RowMoveSequence(from_col, col);
        } else if (row == view.cursor_row + 1 && view.cursor_row != view.margin_bottom) {
            // LF anywhere but on the bottom margin only moves down.
            candidate = lead + "\n" + RowMoveSequence(from_col, col);
        }
        if (!candidate.empty() && candidate.size() < best.size()) best = candidate;
    }
    out += best;
    view.cursor_col = col;
    view.cursor_row = row;
    view.pending_wrap = false;
}

void SetPen(TerminalView& view, std::string& out, uint8_t attr) {
    if (view.pen == attr) return;
    AppendPen(out, view.pen, attr, view.colours);
    view.pen = attr;
}

// The glyph a model cell is painted with: cells the program never drew are
// repainted blank in the start-up colours.
Cell Paintable(const ScreenModel& model, const Cell& cell) {
    if (cell.origin == 0) return cell;
    return Cell{' ', model.start_attr, 0};
}

bool CheapToRewrite(const TerminalView& view, const ScreenModel& model, int col, int row) {
    const Cell& cell = ModelCell(model, col, row);
    return cell.origin == 0 && cell.attr == view.pen && cell.ch >= 0x20 && cell.ch < 0x7F;
}

// Moves to (col, row), writing the few unchanged cells in between when that
// is shorter than a cursor movement.
void ApproachCell(TerminalView& view, const ScreenModel& model, std::string& out, int col, int row) {
    const bool same_row = view.cursor_row == row && !view.pending_wrap;
    const int gap = col - view.cursor_col;
    if (same_row && gap > 0 && gap <= kMaxRewriteGap) {
        bool cheap = true;
        for (int c = view.cursor_col; c < col && cheap; ++c) cheap = CheapToRewrite(view, model, c, row);
        if (cheap) {
            for (int c = view.cursor_col; c < col; ++c) out.push_back(static_cast<char>(ModelCell(model, c, row).ch));
            view.cursor_col = col;
            return;
        }
    }
    MoveCursor(view, out, col, row);
}

void PaintCell(TerminalView& view, const ScreenModel& model, std::string& out, int col, int row) {
    const Cell& cell = ModelCell(model, col, row);
    const Cell paint = Paintable(model, cell);
    ApproachCell(view, model, out, col, row);
    SetPen(view, out, paint.attr);
    AppendGlyphUtf8(out, paint.ch);
    Shown(view, col, row) = cell;
    if (col == view.cols) {
        view.pending_wrap = true;  // the terminal holds the cursor in the last column
    } else {
        view.cursor_col = col + 1;
    }
}

// The first column of the row's trailing run of drawn blanks that share one
// attribute, or cols + 1 when the row does not end in such a run.
int TrailingBlankStart(const ScreenModel& model, int row) {
    const Cell& last = ModelCell(model, model.cols, row);
    if (last.origin != 0 || last.ch != ' ') return model.cols + 1;
    int start = model.cols;
    while (start > 1 && ModelCell(model, start - 1, row) == last) --start;
    return start;
}

void RenderRow(TerminalView& view, const ScreenModel& model, std::string& out, int row) {
    int first = 1;
    while (first <= model.cols && Shown(view, first, row) == ModelCell(model, first, row)) ++first;
    if (first > model.cols) return;

    int erase_from = model.cols + 1;
    if (view.erase_paints_background) {
        const int tail = std::max(TrailingBlankStart(model, row), first);
        bool tail_differs = false;
        for (int col = tail; col <= model.cols && !tail_differs; ++col) {
            tail_differs = Shown(view, col, row) != ModelCell(model, col, row);
        }
        if (tail_differs && model.cols + 1 - tail >= kMinEraseRun) erase_from = tail;
        // The cell the cursor will stand on gets a real blank: some terminals
        // (alacritty) draw no cursor on a cell that an erase blanked.
        if (row == model.cursor_row && erase_from <= model.cursor_col) erase_from = model.cursor_col + 1;
    }
    for (int col = first; col < erase_from; ++col) {
        if (Shown(view, col, row) != ModelCell(model, col, row)) PaintCell(view, model, out, col, row);
    }
    if (erase_from <= model.cols && model.cols + 1 - erase_from >= kMinEraseRun) {
        MoveCursor(view, out, erase_from, row);
        SetPen(view, out, ModelCell(model, erase_from, row).attr);
        out += "\x1b[K";
        for (int col = erase_from; col <= model.cols; ++col) Shown(view, col, row) = ModelCell(model, col, row);
    } else {
        for (int col = erase_from; col <= model.cols; ++col) {
            if (Shown(view, col, row) != ModelCell(model, col, row)) PaintCell(view, model, out, col, row);
        }
    }
}

bool RowsEqual(const TerminalView& view, const ScreenModel& model, int model_row, int shown_row) {
    const auto* shown = &view.shown[static_cast<size_t>((shown_row - 1) * view.cols)];
    const auto* wanted = &model.cells[static_cast<size_t>((model_row - 1) * model.cols)];
    return std::equal(wanted, wanted + model.cols, shown);
}

// Model rows first..last are what the terminal shows `by` rows lower (by > 0:
// the content has to move up).
struct Shift {
    int first = 0, last = 0, by = 0;
    int gain = 0;  // rows that would otherwise be painted
};

// Rows that a region scroll saves from painting must outweigh its own bytes.
constexpr int kMinShiftGain = 2;

// The rows a scroll brings in are painted afresh, which cells the program never
// drew cannot be: what the terminal showed there is unknown to it.
bool ScrolledInRowsCanBePainted(const ScreenModel& model, const Shift& shift) {
    const int lines = std::abs(shift.by);
    const int first_new = shift.by > 0 ? shift.last + 1 : shift.first + shift.by;
    for (int row = first_new; row < first_new + lines; ++row) {
        for (int col = 1; col <= model.cols; ++col) {
            if (ModelCell(model, col, row).origin != 0) return false;
        }
    }
    return true;
}

uint64_t RowHash(const std::vector<Cell>& cells, int cols, int row) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    const Cell* cell = &cells[static_cast<size_t>((row - 1) * cols)];
    for (int col = 0; col < cols; ++col, ++cell) {
        const uint32_t value = cell->ch | (cell->attr << 8) | (static_cast<uint32_t>(cell->origin) << 16);
        hash = (hash ^ value) * 1099511628211ull;
    }
    return hash;
}

// The band of rows that one scroll of a region would bring into place, the
// one that saves the most rows from being painted; gain 0 when none is worth it.
Shift FindShift(TerminalView& view, const ScreenModel& model) {
    Shift best;
    const int rows = model.rows;
    std::vector<uint64_t>& wanted = view.wanted_hashes;
    std::vector<uint64_t>& shown = view.shown_hashes;
    std::vector<char>& in_place = view.in_place;
    wanted.assign(static_cast<size_t>(rows) + 1, 0);
    shown.assign(static_cast<size_t>(rows) + 1, 0);
    in_place.assign(static_cast<size_t>(rows) + 1, 0);
    for (int row = 1; row <= rows; ++row) {
        wanted[static_cast<size_t>(row)] = RowHash(model.cells, model.cols, row);
        shown[static_cast<size_t>(row)] = RowHash(view.shown, view.cols, row);
        in_place[static_cast<size_t>(row)] = RowsEqual(view, model, row, row);
    }
    // Rows are matched by their hashes alone, so that the search costs no more
    // than the rows squared however alike they are (blank rows of a short
    // file); the band chosen is checked cell by cell once, at the end.
    auto same = [&](int row, int shown_row) {
        return wanted[static_cast<size_t>(row)] == shown[static_cast<size_t>(shown_row)];
    };
    for (int by = -(rows - 2); by <= rows - 2; ++by) {
        if (by == 0) continue;
        Shift run{0, 0, by, 0};
        for (int row = std::max(1, 1 - by); row <= std::min(rows, rows - by) + 1; ++row) {
            const bool fits = row <= std::min(rows, rows - by) && same(row, row + by);
            if (fits) {
                if (run.first == 0) run.first = row;
                run.last = row;
                if (!in_place[static_cast<size_t>(row)]) ++run.gain;
                continue;
            }
            if (run.gain > best.gain && ScrolledInRowsCanBePainted(model, run)) best = run;
            run = Shift{0, 0, by, 0};
        }
    }
    if (best.gain < kMinShiftGain) return Shift{};
    for (int row = best.first; row <= best.last; ++row) {
        if (!RowsEqual(view, model, row, row + best.by)) return Shift{};  // two rows with one hash
    }
    return best;
}

// Gives the terminal these scroll margins (0 and 0: the whole screen) unless
// it has them already. Setting margins homes the cursor.
void SetMargins(TerminalView& view, std::string& out, int top, int bottom) {
    if (view.margin_top == top && view.margin_bottom == bottom) return;
    out += bottom == 0 ? std::string("\x1b[r") : "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
    view.cursor_col = 1;
    view.cursor_row = 1;
    view.pending_wrap = false;
    view.margin_top = top;
    view.margin_bottom = bottom;
}

void ReleaseMargins(TerminalView& view, std::string& out) { SetMargins(view, out, 0, 0); }

// Moves the band into place inside a region of the rows it spans: delete-line
// at the region's top moves it up, insert-line there moves it down. Neither
// hands a line to the terminal's scroll-back, as a line feed on the bottom
// margin does in tmux, GNU screen, alacritty and mlterm. The rows that come
// in are painted at once; the region stays set for the next move.
void RenderShift(TerminalView& view, const ScreenModel& model, std::string& out, const Shift& shift) {
    const int top = std::min(shift.first, shift.first + shift.by);
    const int bottom = std::max(shift.last, shift.last + shift.by);
    const int lines = std::abs(shift.by);
    if (top == 1 && bottom == view.rows && view.terminal_rows == 0) {
        ReleaseMargins(view, out);
    } else {
        SetMargins(view, out, top, bottom);
    }
    MoveCursor(view, out, 1, top);
    out += "\x1b[";
    if (lines > 1) out += std::to_string(lines);
    out += shift.by > 0 ? 'M' : 'L';

    auto row_begin = [&view](int row) { return view.shown.begin() + static_cast<std::ptrdiff_t>((row - 1) * view.cols); };
    const int first_new = shift.by > 0 ? bottom - lines + 1 : top;
    if (shift.by > 0) {
        std::move(row_begin(top + lines), row_begin(bottom + 1), row_begin(top));
    } else {
        std::move_backward(row_begin(top), row_begin(bottom - lines + 1), row_begin(bottom + 1));
    }
    std::fill(row_begin(first_new), row_begin(first_new + lines), kUnknownCell);
    for (int row = first_new; row < first_new + lines; ++row) RenderRow(view, model, out, row);
}

// Whether every cell of the row that differs is painted in `pen`.
bool ChangesOnlyInPen(TerminalView& view, const ScreenModel& model, int row, int pen) {
    bool changed = false;
    for (int col = 1; col <= model.cols; ++col) {
        if (Shown(view, col, row) == ModelCell(model, col, row)) continue;
        if (Paintable(model, ModelCell(model, col, row)).attr != pen) return false;
        changed = true;
    }
    return changed;
}

// Paints first the rows outside the band that a shift will move whose changes
// are all in the pen the terminal has: the title or status row of one update
// then costs no colour change of its own (one a key instead of two).
void PaintRowsInThePen(TerminalView& view, const ScreenModel& model, std::string& out, const Shift& shift) {
    if (view.pen < 0) return;
    const int top = shift.gain > 0 ? std::min(shift.first, shift.first + shift.by) : 0;
    const int bottom = shift.gain > 0 ? std::max(shift.last, shift.last + shift.by) : -1;
    for (int row = 1; row <= model.rows; ++row) {
        if (row >= top && row <= bottom) continue;
        if (ChangesOnlyInPen(view, model, row, view.pen)) RenderRow(view, model, out, row);
    }
}

// Mirrors the model's whole-screen scrolls: LF on the bottom row scrolls every
// terminal the same way, and keeps what the program never drew in its place.
void RenderScrolls(TerminalView& view, ScreenModel& model, std::string& out) {
    const int scrolls = model.pending_scrolls;
    model.pending_scrolls = 0;
    if (scrolls <= 0) return;
    if (scrolls >= view.rows) {
        ReleaseMargins(view, out);
        ForgetShown(view);  // all of it scrolled away: every cell is drawn afresh
        return;
    }
    // The whole screen scrolls; a terminal taller than the model, only the model's rows.
    if (view.terminal_rows != 0) {
        SetMargins(view, out, 1, view.rows);
    } else {
        ReleaseMargins(view, out);
    }
    MoveCursor(view, out, view.cursor_row == view.rows && !view.pending_wrap ? view.cursor_col : 1, view.rows);
    out.append(static_cast<size_t>(scrolls), '\n');
    auto& shown = view.shown;
    const auto shift = static_cast<std::ptrdiff_t>(scrolls) * view.cols;
    std::move(shown.begin() + shift, shown.end(), shown.begin());
    std::fill(shown.end() - shift, shown.end(), kUnknownCell);
}

// Puts back the modes the renderer's moves rely on, which a crashed program
// or a hostile file may have left set: full-screen scroll margins, origin mode
// off, auto-wrap on, insert mode off. The margins' reset homes the cursor.
void ResetModes(TerminalView& view, std::string& out) {
    out += "\x1b[r\x1b[?6l\x1b[?7h\x1b[4l";
    view.cursor_col = 0;
    view.cursor_row = 0;
    view.pending_wrap = false;
    view.margin_top = 0;
    view.margin_bottom = 0;
    view.modes_unknown = false;
}

bool ModelDiffers(const TerminalView& view, const ScreenModel& model) {
    return model.pending_scrolls > 0 || !std::equal(model.cells.begin(), model.cells.end(), view.shown.begin());
}

void MatchModelSize(TerminalView& view, const ScreenModel& model) {
    if (view.cols == model.cols && view.rows == model.rows) return;
    view.cols = model.cols;
    view.rows = model.rows;
    ViewForget(view);
}

}  // namespace

void AppendPen(std::string& out, int from, uint8_t attr, const PenColours& colours) {
    const int fg = ForegroundSgr(attr, colours), bg = BackgroundSgr(attr, colours);
    const bool blink = (attr & 0x80) != 0;
    // From scratch: reset, then whatever differs from the reset state.
    SgrCodes fresh;
    fresh.Add(kReset);
    if (blink) fresh.Add(5);
    if (fg != kDefaultForeground) fresh.Add(fg);
    if (bg != kDefaultBackground) fresh.Add(bg);
    if (from < 0) return fresh.AppendTo(out);

    // From a known pen: only what changes, unless starting afresh is shorter.
    const uint8_t old = static_cast<uint8_t>(from);
    const int old_fg = ForegroundSgr(old, colours);
    SgrCodes changes;
    if (IsBrightSgr(old_fg) && !IsBrightSgr(fg)) changes.Add(kNormalIntensity);
    if (((old ^ attr) & 0x80) != 0) changes.Add(blink ? 5 : 25);
    if (fg != old_fg) changes.Add(fg);
    if (bg != BackgroundSgr(old, colours)) changes.Add(bg);
    (changes.Length() <= fresh.Length() ? changes : fresh).AppendTo(out);
}

void RenderTransientRow(TerminalView& view, const ScreenModel& model, int row, std::string_view text, std::string& out) {
    MatchModelSize(view, model);
    if (row < 1 || row > view.rows) return;
    if (view.modes_unknown) ResetModes(view, out);
    view.cursor_col = 0;  // an absolute move: where the cursor stands is of no concern
    MoveCursor(view, out, 1, row);
    SetPen(view, out, model.start_attr);
    for (const char ch : text.substr(0, static_cast<size_t>(std::max(view.cols - 1, 0)))) AppendGlyphUtf8(out, static_cast<uint8_t>(ch));
    out += "\x1b[K";  // in the start colours, which every terminal erases in
    std::fill(view.shown.begin() + static_cast<std::ptrdiff_t>((row - 1) * view.cols),
              view.shown.begin() + static_cast<std::ptrdiff_t>(row * view.cols), kUnknownCell);
    view.cursor_col = 0;
    view.cursor_row = 0;
}

void ViewStart(TerminalView& view, const ScreenModel& model, bool cursor_known) {
    const bool erase = view.erase_paints_background;
    const bool sync = view.synchronized_output;
    const int terminal_rows = view.terminal_rows;
    const PenColours colours = view.colours;
    view = TerminalView{};
    view.erase_paints_background = erase;
    view.synchronized_output = sync;
    view.terminal_rows = terminal_rows;
    view.colours = colours;
    view.cols = model.cols;
    view.rows = model.rows;
    view.shown = model.cells;
    if (cursor_known) {
        view.cursor_col = model.cursor_col;
        view.cursor_row = model.cursor_row;
    }
}

void ViewForget(TerminalView& view) {
    view.modes_unknown = true;  // someone else may have had the terminal meanwhile
    view.margin_top = 0;
    view.margin_bottom = 0;
    ForgetShown(view);
}

void ForgetShown(TerminalView& view) {
    view.shown.assign(static_cast<size_t>(view.cols) * static_cast<size_t>(view.rows), kUnknownCell);
    view.cursor_col = 0;
    view.cursor_row = 0;
    view.pending_wrap = false;
    view.pen = -1;
}

void RenderUpdate(TerminalView& view, ScreenModel& model, std::string& out) {
    std::string& body = view.body;
    body.clear();
    MatchModelSize(view, model);
    // Only an update that draws resets them: one that draws nothing sends
    // nothing that moves the cursor.
    if (view.modes_unknown && ModelDiffers(view, model)) ResetModes(view, body);
    RenderScrolls(view, model, body);
    if (model.pending_bells > 0) {
        // Bells rung within one update cannot be told apart; one is sent.
        body += '\a';
        model.pending_bells = 0;
    }
    Shift shift;
    if (view.last_update) {
        ReleaseMargins(view, body);
    } else {
        shift = FindShift(view, model);
    }
    PaintRowsInThePen(view, model, body, shift);
    if (shift.gain > 0) RenderShift(view, model, body, shift);
    for (int row = 1; row <= model.rows; ++row) RenderRow(view, model, body, row);
    // A cursor the program never placed stays where it is, unless drawing moved it.
    if (model.cursor_placed || !body.empty()) MoveCursor(view, body, model.cursor_col, model.cursor_row);
    if (body.empty()) return;
    if (view.synchronized_output) out += "\x1b[?2026h";
    out += body;
    if (view.synchronized_output) out += "\x1b[?2026l";
}
