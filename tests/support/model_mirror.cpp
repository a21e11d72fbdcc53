/*
 * Drives the global screen model through the renderer into an emulated terminal, then compares the
 * two cell by cell. The emulator is first filled with known letters that the model is not told
 * about, so cells the program has not drawn can be checked as well. Model changes reach the
 * emulator only when the update is rendered by Flush, so call it before Mismatch. Because the
 * model is global, constructing another mirror resets it under the first.
 */
#include "support/model_mirror.hpp"

#include "console/glyphs.hpp"
#include "console/screen.hpp"

// Letters repeat every 26 rows: row 1 gives 'a', row 26 'z' and row 27 'a' again.
char32_t StartGlyph(int row) { return static_cast<char32_t>('a' + (row - 1) % 26); }

namespace {

void FillStartScreen(VtermScreen& vt) {
    std::string bytes;
    for (int row = 1; row <= vt.rows(); ++row) {
        // Each row is addressed on its own, so the fill does not depend on how the terminal wraps
        // after the last column.
        bytes += "\x1b[" + std::to_string(row) + ";1H";
        bytes += std::string(static_cast<size_t>(vt.cols()), static_cast<char>(StartGlyph(row)));
    }
    bytes += "\x1b[H";
    vt.Feed(bytes);
}

std::string Where(int col, int row, const char* what) {
    return std::string(what) + " differs at column " + std::to_string(col) + ", row " + std::to_string(row);
}

}  // namespace

ModelMirror::ModelMirror(int cols, int rows, bool erase, bool sync, PenColours colours, StartCursor cursor)
    : vt(cols, rows) {
    FillStartScreen(vt);
    ConResetModel(cols, rows, 1, 1, 0x07);
    view.terminal.erase_paints_background = erase;
    view.terminal.synchronized_output = sync;
    view.terminal.colours = colours;
    // A cell in the default colours is whatever the model asked for that was sent as them.
    vt.shown_default_fg = colours.default_fg;
    vt.shown_default_bg = colours.default_bg;
    ViewStart(view, Screen, cursor);
}

std::string ModelMirror::Flush() {
    std::string bytes;
    RenderUpdate(view, Screen, bytes);
    if (line_feed_returns) {
        std::string processed;
        for (const char ch : bytes) {
            if (ch == '\n') processed += '\r';
            processed += ch;
        }
        vt.Feed(processed);
    } else {
        vt.Feed(bytes);
    }
    // The caller gets the bytes as rendered, without the carriage returns added above.
    return bytes;
}

void ModelMirror::Resize(int cols, int rows) {
    if (cols == Screen.cols && rows == Screen.rows) return;  // not a resize: nothing is repainted
    // As the console does on every new size: the terminal may have moved or
    // dropped anything, so nothing it showed is known any more.
    ConResizeModel(cols, rows);
    ViewForget(view);
    vt.Resize(cols, rows);
    start_content_lost = true;
}

void ModelMirror::ShowTransientRow(int row, const std::string& text) {
    std::string bytes;
    RenderTransientRow(view, Screen, row, Screen.cols, text, bytes);
    vt.Feed(bytes);
    for (int col = 1; col <= Screen.cols; ++col) ConCell(col, row) = Cell{' ', Screen.start_attr, 0};
}

void ModelMirror::EraseFromRow(int row) {
    std::string bytes;
    RenderEraseFromRow(view, Screen, row, bytes);
    vt.Feed(bytes);
    // Keeps the topmost erased row: erases from 10, then 5, then 8 leave 5.
    if (start_content_lost_from == 0 || row < start_content_lost_from) start_content_lost_from = row;
}

// A blank's foreground and blink cannot be seen, so they are not compared.
std::string ModelMirror::Mismatch() const {
    for (int row = 1; row <= Screen.rows; ++row) {
        for (int col = 1; col <= Screen.cols; ++col) {
            const Cell& cell = ConCell(col, row);
            const ShownCell shown = vt.At(col, row);
            const bool lost = start_content_lost || (start_content_lost_from != 0 && row >= start_content_lost_from);
            if (cell.origin != 0 && !lost) {
                // The origin is the row the content started on, so a cell with origin 5 must show
                // 'e' wherever it now stands. Its colours are not compared.
                if (shown.ch != StartGlyph(cell.origin)) return Where(col, row, "untouched glyph");
                continue;
            }
            const Cell painted = cell.origin != 0 ? Cell{' ', Screen.start_attr, 0} : cell;
            if (shown.ch != GlyphCodePoint(painted.ch)) return Where(col, row, "glyph");
            // Attribute 0x9E, for example, means background 1, foreground 14 and blink set.
            if (shown.bg != ((painted.attr >> 4) & 7)) return Where(col, row, "background");
            if (shown.ch != U' ' && shown.ch != 0xA0) {
                if (shown.fg != (painted.attr & 0x0F)) return Where(col, row, "foreground");
                if (shown.blink != ((painted.attr & 0x80) != 0)) return Where(col, row, "blink");
            }
        }
    }
    // Checked last, so a cursor difference is reported only when every cell agrees.
    if (vt.CursorCol() != Screen.cursor_col || vt.CursorRow() != Screen.cursor_row) {
        return "cursor at " + std::to_string(vt.CursorCol()) + "," + std::to_string(vt.CursorRow()) + ", model at " +
               std::to_string(Screen.cursor_col) + "," + std::to_string(Screen.cursor_row);
    }
    return "";
}
