#include "console/render.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "console/cell_runs.hpp"
#include "console/glyphs.hpp"
#include "console/row_shift.hpp"

namespace {

// A cell the terminal may show anything in: it never equals a model cell.
constexpr Cell kUnknownCell{0, 0, 0xFFFF};

// Trailing blanks shorter than this are cheaper to write than to erase.
constexpr int kMinEraseRun = 4;

// Unchanged cells up to this many are rewritten instead of skipped with CUF.
constexpr int kMaxRewriteGap = 3;

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

Cell* ShownRow(TerminalView& view, int row) {
    return &view.shows.cells[CellIndex(view.shows.cols, 1, view.shows.row_order[static_cast<size_t>(row - 1)] + 1)];
}

const Cell* ShownRow(const TerminalView& view, int row) { return ShownRow(const_cast<TerminalView&>(view), row); }

// Rows first..last (inclusive) as the terminal shows them, each as unknown.
void ForgetShownRows(TerminalView& view, int first, int last) {
    for (int row = first; row <= last; ++row) {
        FillCells(ShownRow(view, row), static_cast<size_t>(view.shows.cols), kUnknownCell);
    }
}

// Every screen row in its own row of cells, in order.
void ResetShownRows(TerminalView& view) {
    view.shows.row_order.resize(static_cast<size_t>(view.shows.rows));
    for (int row = 0; row < view.shows.rows; ++row) view.shows.row_order[static_cast<size_t>(row)] = row;
}

const Cell& ModelCell(const ScreenModel& model, int col, int row) {
    return ModelRowCells(model, row)[col - 1];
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

// CSI n `final`, with n left out when it is 1.
void AppendStep(std::string& seq, int count, char final) {
    seq += "\x1b[";
    if (count > 1) AppendNumber(seq, count);
    seq += final;
}

// A move by relative steps alone, for a cursor whose place on the screen is
// unknown: down by CR and line feeds (which scroll at the bottom, as text
// written at the cursor would), up by CUU, along the row by CUF, CUB or BS.
// No CR on the row it started on, whose columns may be offset.
std::string RelativeMoveSequence(const TerminalView& view, int col, int row) {
    std::string seq;
    int from_col = view.shows.cursor_col;
    // A pending wrap outlives "no move" and BS in some terminals: CUF cancels
    // it in every one, and in the last column it moves nothing. CR, below, does too.
    if (view.shows.pending_wrap && row <= view.shows.cursor_row) seq += "\x1b[C";
    if (row > view.shows.cursor_row) {
        if (!view.terminal.line_feed_returns) seq += '\r';  // else each line feed's own CR comes first
        seq.append(static_cast<size_t>(row - view.shows.cursor_row), '\n');
        from_col = 1;
    } else if (row < view.shows.cursor_row) {
        AppendStep(seq, view.shows.cursor_row - row, 'A');
    }
    if (col == from_col - 1) {
        seq += '\b';
    } else if (col != from_col) {
        AppendStep(seq, std::abs(col - from_col), col > from_col ? 'C' : 'D');
    }
    return seq;
}

// The bytes a sequence reaches the terminal as: each LF as two where the
// output processing puts a CR before it.
size_t TerminalBytes(const TerminalView& view, std::string_view seq) {
    if (!view.terminal.line_feed_returns) return seq.size();
    return seq.size() + static_cast<size_t>(std::count(seq.begin(), seq.end(), '\n'));
}

void MoveCursor(TerminalView& view, std::string& out, int col, int row) {
    const bool known = view.shows.cursor_row != 0;
    if (known && !view.shows.pending_wrap && view.shows.cursor_col == col && view.shows.cursor_row == row) return;
    if (view.shows.cursor_relative) {
        out += RelativeMoveSequence(view, col, row);
        view.shows.cursor_col = col;
        view.shows.cursor_row = row;
        view.shows.pending_wrap = false;
        return;
    }

    std::string best = CursorPositionSequence(col, row);
    size_t best_cost = best.size();
    const auto consider = [&](std::string candidate) {
        const size_t cost = TerminalBytes(view, candidate);
        if (cost < best_cost) {
            best = std::move(candidate);
            best_cost = cost;
        }
    };
    if (known) {
        // A pending wrap is cancelled by CR in every emulator; relative moves
        // from it are not portable.
        const std::string lead = view.shows.pending_wrap ? "\r" : "";
        const int from_col = view.shows.pending_wrap ? 1 : view.shows.cursor_col;
        if (row == view.shows.cursor_row) {
            consider(lead + RowMoveSequence(from_col, col));
        } else if (row == view.shows.cursor_row + 1 && view.shows.cursor_row != view.shows.margin_bottom) {
            // LF anywhere but on the bottom margin only moves down; where it
            // leaves the cursor's column depends on the terminal's output
            // processing: a CR follows it, unless the cursor stood in column 1
            // already or the processing sends it as CR LF. CUD keeps the column everywhere.
            std::string line_feed = view.terminal.line_feed_returns ? "" : lead;
            line_feed += view.terminal.line_feed_returns || from_col == 1 ? "\n" : "\n\r";
            consider(line_feed + RowMoveSequence(1, col));
            consider(lead + "\x1b[B" + RowMoveSequence(from_col, col));
        }
    }
    out += best;
    view.shows.cursor_col = col;
    view.shows.cursor_row = row;
    view.shows.pending_wrap = false;
}

// Whether the terminal's pen already draws in `attr`.
bool PenIs(const TerminalView& view, uint8_t attr) {
    return view.shows.pen == attr || (view.shows.pen == kPenReset && IsResetPen(attr, view.terminal.colours));
}

void SetPen(TerminalView& view, std::string& out, uint8_t attr) {
    if (PenIs(view, attr)) return;
    AppendPen(out, view.shows.pen, attr, view.terminal.colours);
    view.shows.pen = attr;
}

// Every update leaves the terminal in its default pen: a program killed
// between two updates must not leave the shell printing in its colours.
void ResetPen(TerminalView& view, std::string& out) {
    const int pen = view.shows.pen;
    if (pen == kPenReset || (pen >= 0 && IsResetPen(static_cast<uint8_t>(pen), view.terminal.colours))) return;
    out += "\x1b[m";
    view.shows.pen = kPenReset;
}

// The glyph a model cell is painted with: cells the program never drew are
// repainted blank in the start-up colours.
Cell Paintable(const ScreenModel& model, const Cell& cell) {
    if (cell.origin == 0) return cell;
    return Cell{' ', model.start_attr, 0};
}

// A cell's glyph as the terminal takes it: UTF-8, or one byte.
void AppendCellGlyph(const TerminalView& view, std::string& out, uint8_t byte) {
    if (view.terminal.one_byte_cells) {
        out.push_back(GlyphLookalike(byte));
    } else {
        AppendGlyphUtf8(out, byte);
    }
}

// One screen row as the terminal shows it and as the model has it, 1-based
// by column: the cells an update compares and paints.
struct RowCells {
    int row;
    Cell* shown;
    const Cell* wanted;
    Cell& Shown(int col) const { return shown[col - 1]; }
    const Cell& Wanted(int col) const { return wanted[col - 1]; }
    bool Differs(int col) const { return !(Shown(col) == Wanted(col)); }
};

RowCells CellsOfRow(TerminalView& view, const ScreenModel& model, int row) {
    return RowCells{row, ShownRow(view, row), ModelRowCells(model, row)};
}

bool CheapToRewrite(const TerminalView& view, const Cell& cell) {
    return cell.origin == 0 && PenIs(view, cell.attr) && cell.ch >= 0x20 && cell.ch < 0x7F;
}

// Moves to column `col` of the row, writing the few unchanged cells in
// between when that is shorter than a cursor movement.
void ApproachCell(TerminalView& view, std::string& out, const RowCells& cells, int col) {
    const bool same_row = view.shows.cursor_row == cells.row && !view.shows.pending_wrap;
    const int gap = col - view.shows.cursor_col;
    if (same_row && gap > 0 && gap <= kMaxRewriteGap) {
        bool cheap = true;
        for (int c = view.shows.cursor_col; c < col && cheap; ++c) cheap = CheapToRewrite(view, cells.Wanted(c));
        if (cheap) {
            for (int c = view.shows.cursor_col; c < col; ++c) out.push_back(static_cast<char>(cells.Wanted(c).ch));
            view.shows.cursor_col = col;
            return;
        }
    }
    MoveCursor(view, out, col, cells.row);
}

void PaintCell(TerminalView& view, const ScreenModel& model, std::string& out, const RowCells& cells, int col) {
    const Cell& cell = cells.Wanted(col);
    const Cell paint = Paintable(model, cell);
    ApproachCell(view, out, cells, col);
    SetPen(view, out, paint.attr);
    AppendCellGlyph(view, out, paint.ch);
    cells.Shown(col) = cell;
    if (col == view.shows.cols) {
        view.shows.pending_wrap = true;  // the terminal holds the cursor in the last column
    } else {
        view.shows.cursor_col = col + 1;
    }
}

// Paints the cells of columns from..to (inclusive) that differ.
void PaintDiffering(TerminalView& view, const ScreenModel& model, std::string& out, const RowCells& cells, int from,
                    int to) {
    for (int col = from; col <= to; ++col) {
        if (cells.Differs(col)) PaintCell(view, model, out, cells, col);
    }
}

// The first column of the row's trailing run of drawn blanks that share one
// attribute, or cols + 1 when the row does not end in such a run.
int TrailingBlankStart(const ScreenModel& model, const RowCells& cells) {
    const Cell& last = cells.Wanted(model.cols);
    if (last.origin != 0 || last.ch != ' ') return model.cols + 1;
    return TrailingRunStart(cells.wanted, model.cols) + 1;
}

// Paints what differs between the columns that first and last differ; the
// row's trailing blanks go by one erase where the terminal paints them so.
void RenderRow(TerminalView& view, const ScreenModel& model, std::string& out, int row) {
    view.shows.all_unknown = false;  // the cells painted here become known
    const RowCells cells = CellsOfRow(view, model, row);
    const int first = FirstDifference(cells.shown, cells.wanted, 0, model.cols) + 1;
    if (first > model.cols) return;
    const int last = LastDifference(cells.shown, cells.wanted, first - 1, model.cols) + 1;

    int erase_from = model.cols + 1;
    if (view.terminal.erase_paints_background) {
        const int tail = std::max(TrailingBlankStart(model, cells), first);
        if (last >= tail && model.cols + 1 - tail >= kMinEraseRun) erase_from = tail;  // the tail differs
        // The cell the cursor will stand on gets a real blank: some terminals
        // (alacritty) draw no cursor on a cell that an erase blanked.
        if (row == model.cursor_row && erase_from <= model.cursor_col) erase_from = model.cursor_col + 1;
    }
    PaintDiffering(view, model, out, cells, first, std::min(erase_from - 1, last));
    if (erase_from <= model.cols && model.cols + 1 - erase_from >= kMinEraseRun) {
        MoveCursor(view, out, erase_from, row);
        SetPen(view, out, cells.Wanted(erase_from).attr);
        out += "\x1b[K";
        std::copy(&cells.Wanted(erase_from), cells.wanted + model.cols, &cells.Shown(erase_from));
    } else {
        PaintDiffering(view, model, out, cells, erase_from, last);
    }
}

bool RowsEqual(const TerminalView& view, const ScreenModel& model, int model_row, int shown_row) {
    return FirstDifference(ShownRow(view, shown_row), ModelRowCells(model, model_row), 0, model.cols) == model.cols;
}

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

// The band of rows that one move of the terminal's rows would bring into
// place, the one that saves the most rows from being painted; gain 0 when
// none is worth it. The band chosen by the rows' hashes is checked cell by
// cell once, at the end.
Shift FindShift(TerminalView& view, const ScreenModel& model) {
    const int rows = model.rows;
    RowHashes& hashes = view.row_hashes;
    hashes.wanted.assign(static_cast<size_t>(rows) + 1, 0);
    hashes.shown.assign(static_cast<size_t>(rows) + 1, 0);
    hashes.in_place.assign(static_cast<size_t>(rows) + 1, 0);
    for (int row = 1; row <= rows; ++row) {
        hashes.wanted[static_cast<size_t>(row)] = RowHash(&ModelCell(model, 1, row), model.cols);
        hashes.shown[static_cast<size_t>(row)] = RowHash(ShownRow(view, row), view.shows.cols);
        hashes.in_place[static_cast<size_t>(row)] = RowsEqual(view, model, row, row);
    }
    const Shift best =
        BestShiftByHashes(hashes, rows, [&model](const Shift& run) { return ScrolledInRowsCanBePainted(model, run); });
    if (best.gain == 0) return best;
    for (int row = best.first; row <= best.last; ++row) {
        if (!RowsEqual(view, model, row, row + best.by)) return Shift{};  // two rows with one hash
    }
    return best;
}

// The model's own move of a band, as the shift of its rows that stay: false
// where there was none (rows written over may still hold what the terminal
// shows elsewhere), or where it cannot be taken as it is (a row of the band
// written since, too little gain, a delete of row 1, rows coming in that
// cannot be painted); the rows are then compared and the shift looked for
// afresh.
constexpr int kSampledRows = 32;

// Nothing moved in the model, and fewer rows were written than a move must
// gain: the rows not written are in place, and no move can bring more than
// the written ones into place.
bool TooFewRowsWrittenToMove(const ScreenModel& model) {
    if (model.shift.by != 0) return false;
    int written = 0;
    for (const uint8_t row : model.row_written) {
        if (row != 0 && ++written >= kMinShiftGain) return false;
    }
    return true;
}

// The model moved a band by so much that fewer rows stay than a move must gain.
bool KeepsTooFewRows(const ScreenModel& model) {
    const ScreenModel::RowShift& moved = model.shift;
    return moved.by != 0 && (moved.bottom - moved.top + 1) - std::abs(moved.by) < kMinShiftGain;
}

bool ShiftOfTheModel(const TerminalView& view, const ScreenModel& model, Shift& shift) {
    const ScreenModel::RowShift& moved = model.shift;
    if (moved.by == 0) return false;
    shift = Shift{moved.by > 0 ? moved.top : moved.top - moved.by, moved.by > 0 ? moved.bottom - moved.by : moved.bottom,
                  moved.by, 0};
    for (int row = shift.first; row <= shift.last; ++row) {
        if (model.row_written[static_cast<size_t>(row)]) return false;
    }
    // A move that keeps fewer than half the band's rows is left to the
    // search, which may find a better one in a page whose lines repeat. The
    // move keeps the terminal exact whatever it saves: only that choice rides
    // on the count, so in a tall band it is told from rows spread over it
    // (each row looked at is memory the update need not touch otherwise),
    // and in one of up to kSampledRows rows from every row, exactly.
    const int band_rows = moved.bottom - moved.top + 1;
    const int kept = shift.last - shift.first + 1;
    const int step = std::max(1, kept / kSampledRows);
    int looked = 0, differ = 0;
    for (int row = shift.first; row <= shift.last; row += step) {
        ++looked;
        if (!RowsEqual(view, model, row, row)) ++differ;
    }
    shift.gain = looked > 0 ? kept * differ / looked : 0;
    return shift.gain >= kMinShiftGain && 2 * shift.gain >= band_rows && !DeletesRowOne(shift) &&
           ScrolledInRowsCanBePainted(model, shift);
}

// Whether the update may go by what the model says changed since the last
// one: the terminal showed the model exactly then, in known modes.
bool TakesTheModelsChanges(const TerminalView& view, const ScreenModel& model) {
    return !model.all_written && view.shows.the_model && !view.shows.modes_unknown && !view.shows.cursor_relative &&
           view.shows.cols == model.cols && view.shows.rows == model.rows &&
           model.row_written.size() == static_cast<size_t>(model.rows) + 1;
}

// The model's changes start afresh once the terminal shows it.
void TakeTheModelsChanges(TerminalView& view, ScreenModel& model) {
    model.row_written.assign(static_cast<size_t>(model.rows) + 1, 0);
    model.all_written = false;
    model.shift = {};
    view.shows.the_model = true;
}

// Gives the terminal these scroll margins (0 and 0: the whole screen) unless
// it has them already. Setting margins homes the cursor.
void SetMargins(TerminalView& view, std::string& out, int top, int bottom) {
    if (view.shows.margin_top == top && view.shows.margin_bottom == bottom) return;
    out += bottom == 0 ? std::string("\x1b[r") : "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
    view.shows.cursor_col = 1;
    view.shows.cursor_row = 1;
    view.shows.pending_wrap = false;
    view.shows.margin_top = top;
    view.shows.margin_bottom = bottom;
}

void ReleaseMargins(TerminalView& view, std::string& out) { SetMargins(view, out, 0, 0); }

// The terminal's last row: the model's, or that of a terminal taller than it.
int TerminalBottom(const TerminalView& view) {
    return view.terminal.rows_beyond_model != 0 ? view.terminal.rows_beyond_model : view.shows.rows;
}

// Delete-line or insert-line of `lines` lines at `row`; both leave the cursor
// in column 1.
void LineOperation(TerminalView& view, std::string& out, int row, int lines, char op) {
    MoveCursor(view, out, 1, row);
    AppendStep(out, lines, op);
}

// Moves the band into place with the whole screen's margins, so that no mode
// is left set: a delete-line at one end of the band and an insert-line at the
// other take the rows between them along, and whatever lies below the band
// (the status row, rows beyond the model) comes back to its place. Neither
// hands a line to the scroll-back, as a line feed on a bottom margin does in
// tmux, GNU screen, alacritty and mlterm; FindShift never deletes row 1, which
// GNU screen counts as a scroll. The rows that come in are painted at once.
void RenderShift(TerminalView& view, const ScreenModel& model, std::string& out, const Shift& shift) {
    const Band band = BandOf(shift);
    const int lines = std::abs(shift.by);
    const bool rows_below = band.bottom < TerminalBottom(view);
    ReleaseMargins(view, out);
    if (shift.by > 0) {
        LineOperation(view, out, band.top, lines, 'M');
        if (rows_below) LineOperation(view, out, band.bottom - lines + 1, lines, 'L');
    } else {
        if (rows_below) LineOperation(view, out, band.bottom - lines + 1, lines, 'M');
        LineOperation(view, out, band.top, lines, 'L');
    }

    // The rows move as the terminal's do; the ones that come in show nothing known.
    MoveRowOrder(view.shows.row_order, shift);
    const int first_new = FirstIncomingRow(shift);
    ForgetShownRows(view, first_new, first_new + lines - 1);
    for (int row = first_new; row < first_new + lines; ++row) RenderRow(view, model, out, row);
}

// Mirrors the model's whole-screen scrolls: LF on the bottom row scrolls every
// terminal the same way, and keeps what the program never drew in its place.
void RenderScrolls(TerminalView& view, ScreenModel& model, std::string& out) {
    const int scrolls = model.pending_scrolls;
    model.pending_scrolls = 0;
    if (scrolls <= 0) return;
    if (scrolls >= view.shows.rows) {
        ReleaseMargins(view, out);
        ForgetShown(view);  // all of it scrolled away: every cell is drawn afresh
        return;
    }
    // The whole screen scrolls; a terminal taller than the model, only the
    // model's rows. A cursor placed relatively (never inside margins) scrolls
    // the terminal with its line feeds where they reach its bottom, as text
    // written at it would.
    if (view.terminal.rows_beyond_model != 0 && !view.shows.cursor_relative) {
        SetMargins(view, out, 1, view.shows.rows);
    } else {
        ReleaseMargins(view, out);
    }
    const bool on_the_bottom_row = view.shows.cursor_row == view.shows.rows && !view.shows.pending_wrap;
    MoveCursor(view, out, on_the_bottom_row ? view.shows.cursor_col : 1, view.shows.rows);
    out.append(static_cast<size_t>(scrolls), '\n');
    // Where the line feeds leave the column depends on the output processing.
    if (view.shows.cursor_col != 1 && !view.terminal.line_feed_returns) out += '\r';
    view.shows.cursor_col = 1;
    auto order = view.shows.row_order.begin();
    std::rotate(order, order + scrolls, order + view.shows.rows);
    ForgetShownRows(view, view.shows.rows - scrolls + 1, view.shows.rows);
}

// Puts back the modes the renderer's moves rely on, which a crashed program
// or a hostile file may have left set: full-screen scroll margins, origin mode
// off, auto-wrap on, insert mode off. The margins' reset homes the cursor.
void ResetModes(TerminalView& view, std::string& out) {
    if (view.shows.cursor_relative) {
        // Margins and origin mode cannot be reset without homing the cursor,
        // whose place is all that is known: there only what moves it not.
        out += "\x1b[?7h\x1b[4l";
        return;
    }
    out += "\x1b[r\x1b[?6l\x1b[?7h\x1b[4l";
    ForgetCursor(view);
    view.shows.margin_top = 0;
    view.shows.margin_bottom = 0;
    view.shows.modes_unknown = false;
}

// Enters or leaves the alternate screen as wanted, and alternate scroll with
// it (on the alternate screen only). Either screen shows what the model does
// not know: everything is drawn afresh there.
// The transient row's erase, on the main screen, right before the switch.
void EraseBeforeTheSwitch(TerminalView& view, std::string& out) {
    ViewRequests::EraseBeforeTheSwitch& erase = view.asked.erase_before_the_switch;
    if (erase.row < 1) return;
    out += "\x1b[m" + CursorPositionSequence(1, erase.row) + "\x1b[2K" +
           CursorPositionSequence(erase.cursor_col, erase.cursor_row);
    view.shows.pen = kPenReset;
    erase = {};
}

void SwitchScreens(TerminalView& view, std::string& out) {
    if (view.asked.alternate_screen_wanted != view.shows.on_alternate_screen) {
        if (view.asked.alternate_screen_wanted) EraseBeforeTheSwitch(view, out);
        if (view.shows.alternate_scroll_on) {
            out += "\x1b[?1007l";
            view.shows.alternate_scroll_on = false;
        }
        out += view.asked.alternate_screen_wanted ? "\x1b[?1049h" : "\x1b[?1049l";
        view.shows.on_alternate_screen = view.asked.alternate_screen_wanted;
        ViewForget(view);
    }
    const bool scroll = view.shows.on_alternate_screen && view.asked.alternate_scroll_wanted;
    if (scroll != view.shows.alternate_scroll_on) {
        out += scroll ? "\x1b[?1007h" : "\x1b[?1007l";
        view.shows.alternate_scroll_on = scroll;
    }
}

// Before the main screen is cleared, the shell's rows on it go into the
// terminal's scroll-back, once: line feeds on the bottom row scroll them off
// the top in every terminal (an erase of the screen would lose them in some,
// or add a page of blanks in others).
void KeepShellRows(TerminalView& view, ScreenModel& model, std::string& out) {
    const bool cleared = model.cleared;
    model.cleared = false;
    if (!cleared || view.shows.on_alternate_screen || view.asked.shell_rows_to_keep <= 0) return;
    out += "\x1b[" + std::to_string(TerminalBottom(view)) + "H";
    out.append(static_cast<size_t>(view.asked.shell_rows_to_keep), '\n');
    view.asked.shell_rows_to_keep = 0;
    ForgetShown(view);
}

// Sends the first page's queries once that page is being drawn where it
// covers what they leave. They may move the cursor and write at it: the view
// forgets what the terminal shows, and the page is drawn whole after them.
void SendFirstPageQueries(TerminalView& view, std::string& out) {
    if (view.asked.first_page_queries.empty() || view.asked.alternate_screen_wanted != view.shows.on_alternate_screen) return;
    out += view.asked.first_page_queries;
    view.asked.first_page_queries = {};
    ForgetShown(view);
}

bool ModelDrawnWhole(const ScreenModel& model) {
    return std::all_of(model.cells.begin(), model.cells.end(), [](const Cell& cell) { return cell.origin == 0; });
}

bool ModelDiffers(const TerminalView& view, const ScreenModel& model) {
    if (model.pending_scrolls > 0) return true;
    for (int row = 1; row <= model.rows; ++row) {
        if (!RowsEqual(view, model, row, row)) return true;
    }
    return false;
}

// Takes the model's size. The new cells are had before the size is recorded:
// when there is no memory for them the run ends through the last update,
// which must find the view as it was, old size and cells together.
void MatchModelSize(TerminalView& view, const ScreenModel& model) {
    if (view.shows.cols == model.cols && view.shows.rows == model.rows) return;
    std::vector<Cell> cells(CellCount(model.cols, model.rows), kUnknownCell);
    std::vector<int> rows(static_cast<size_t>(model.rows));
    view.shows.cells.swap(cells);
    view.shows.row_order.swap(rows);
    view.shows.cols = model.cols;
    view.shows.rows = model.rows;
    view.shows.all_unknown = true;  // the new cells are, and need no second fill
    ResetShownRows(view);
    ViewForget(view);
}

}  // namespace

void RenderTransientRow(TerminalView& view, const ScreenModel& model, int row, int width, std::string_view text,
                        std::string& out) {
    MatchModelSize(view, model);
    if (row < 1 || row > view.shows.rows) return;
    if (view.shows.modes_unknown) ResetModes(view, out);
    ForgetCursor(view);  // an absolute move: where the cursor stands is of no concern
    MoveCursor(view, out, 1, row);
    // In the terminal's own colours, which every terminal erases in too.
    ResetPen(view, out);
    const int room = std::max(std::min(width, view.shows.cols) - 1, 0);
    for (const char ch : text.substr(0, static_cast<size_t>(room))) AppendCellGlyph(view, out, static_cast<uint8_t>(ch));
    // The cursor goes back to the row's start: a terminal that reflows its
    // rows keeps it there when the window changes width, so that it tells
    // where the row went, however its end wrapped.
    out += "\x1b[K\r";
    ForgetShownRows(view, row, row);
    view.shows.the_model = false;
    ForgetCursor(view);
}

void RenderEraseFromRow(TerminalView& view, const ScreenModel& model, int row, std::string& out) {
    MatchModelSize(view, model);
    row = std::max(row, 1);
    out += "\x1b[m" + CursorPositionSequence(1, row) + "\x1b[J";
    view.shows.pen = kPenReset;
    if (row <= view.shows.rows) ForgetShownRows(view, row, view.shows.rows);
    view.shows.the_model = false;
    view.shows.cursor_col = 1;
    view.shows.cursor_row = row;
    view.shows.pending_wrap = false;
}

void ViewStart(TerminalView& view, const ScreenModel& model, StartCursor cursor) {
    view.asked = ViewRequests{};
    std::vector<Cell> cells = std::move(view.shows.cells);  // its memory is kept, as the model's is
    view.shows = ShownTerminal{};
    view.shows.cols = model.cols;
    view.shows.rows = model.rows;
    view.shows.cells = std::move(cells);
    view.shows.cells.assign(model.cells.begin(), model.cells.end());
    view.shows.row_order = model.row_order;  // the same rows of the same cells
    if (cursor != StartCursor::Unknown) {
        view.shows.cursor_col = model.cursor_col;
        view.shows.cursor_row = model.cursor_row;
        view.shows.cursor_relative = cursor == StartCursor::Relative;
    }
}

void ViewForget(TerminalView& view) {
    view.shows.modes_unknown = true;  // someone else may have had the terminal meanwhile
    view.shows.margin_top = 0;
    view.shows.margin_bottom = 0;
    ForgetShown(view);
}

void ForgetShown(TerminalView& view) {
    if (!view.shows.all_unknown) FillCells(view.shows.cells.data(), view.shows.cells.size(), kUnknownCell);
    view.shows.all_unknown = true;
    view.shows.the_model = false;
    view.shows.cursor_relative = false;
    ForgetCursor(view);
    view.shows.pen = kPenUnknown;
}

void ForgetCursor(TerminalView& view) {
    view.shows.cursor_col = 0;
    view.shows.cursor_row = 0;
    view.shows.pending_wrap = false;
}

void RenderUpdate(TerminalView& view, ScreenModel& model, std::string& out) {
    std::string& body = view.body;
    body.clear();
    MatchModelSize(view, model);
    // A model drawn whole (a cleared screen) is drawn by absolute moves.
    if (view.shows.cursor_relative && ModelDrawnWhole(model)) {
        view.shows.cursor_relative = false;
        ForgetCursor(view);
    }
    SwitchScreens(view, body);
    // Only an update that draws resets them: one that draws nothing sends
    // nothing that moves the cursor.
    if (view.shows.modes_unknown && ModelDiffers(view, model)) ResetModes(view, body);
    KeepShellRows(view, model, body);
    SendFirstPageQueries(view, body);
    RenderScrolls(view, model, body);
    if (model.pending_bells > 0) {
        // Bells rung within one update cannot be told apart; one is sent.
        body += '\a';
        model.pending_bells = 0;
    }
    // The rows a shift brings in are painted right behind it, where the
    // cursor already stands; the title and status rows follow. Where the
    // model tells what moved and which rows it wrote, only those are looked
    // at: a one-line move costs the same in any window.
    Shift shift;
    const bool by_the_model = TakesTheModelsChanges(view, model);
    if (by_the_model && (TooFewRowsWrittenToMove(model) || ShiftOfTheModel(view, model, shift))) {
        // Too little changed for any move to pay, or the model's move is
        // worth making: the rows written are all that changed besides.
        if (shift.gain > 0) RenderShift(view, model, body, shift);
        for (int row = 1; row <= model.rows; ++row) {
            if (model.row_written[static_cast<size_t>(row)]) RenderRow(view, model, body, row);
        }
    } else {
        // A move of the model's that keeps fewer rows than any move is worth
        // (a page down in a tall window) leaves a new page: it is painted, not
        // searched, which would hash every cell of the model and the terminal.
        // Nor is a terminal whose every cell is unknown searched: no row of
        // it can be moved into place.
        const bool no_move = (by_the_model && KeepsTooFewRows(model)) || view.shows.all_unknown;
        shift = no_move ? Shift{} : FindShift(view, model);
        if (shift.gain > 0) RenderShift(view, model, body, shift);
        for (int row = 1; row <= model.rows; ++row) RenderRow(view, model, body, row);
    }
    TakeTheModelsChanges(view, model);
    ReleaseMargins(view, body);
    // A cursor the program never placed stays where it is, unless drawing moved it.
    if (model.cursor_placed || !body.empty()) MoveCursor(view, body, model.cursor_col, model.cursor_row);
    if (body.empty()) return;
    ResetPen(view, body);
    if (view.terminal.synchronized_output) out += "\x1b[?2026h";
    out += body;
    if (view.terminal.synchronized_output) out += "\x1b[?2026l";
}
