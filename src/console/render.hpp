#pragma once
// Brings a terminal up to date with the screen model, sending only what differs
// between what the terminal is believed to show and the model.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/pen.hpp"
#include "console/row_shift.hpp"
#include "console/screen.hpp"

// What the terminal is, as it told (terminfo, its size, its replies): kept
// when a view starts afresh.
struct TerminalTraits {
    bool erase_paints_background = true;  // EL blanks in the current background (bce)
    bool synchronized_output = false;     // the terminal knows mode 2026
    int rows_beyond_model = 0;            // the terminal's height when it is taller than the model, else 0
    PenColours colours;
    bool one_byte_cells = false;  // the terminal takes no UTF-8: each cell's ASCII look-alike
    // The output processing sends each LF as CR LF (ONLCR): a line feed leaves
    // the cursor in column 1, and its CR, which comes first, cancels a pending wrap.
    bool line_feed_returns = false;
};

constexpr int kShellRowsNotAsked = -1;

// What the program asks of the terminal besides the model's cells.
struct ViewRequests {
    // The alternate screen, where the terminal has one: the browse screen is
    // drawn there, and the shell's output stays on the main screen meanwhile.
    bool alternate_screen_wanted = false;
    bool alternate_scroll_wanted = false;  // on the alternate screen only, where the terminal reported it off
    // Queries sent once, in the first update that draws the browse screen,
    // after the switch to the alternate screen where there is one: what they
    // leave on the screen (the final 'p' of a mode query some terminals print,
    // the probe glyph) is covered by the page drawn after them.
    std::string_view first_page_queries;
    // Rows of the shell's output on the main screen that go into the terminal's
    // scroll-back, by line feeds from its bottom row, before the next update
    // that clears the main screen: kShellRowsNotAsked until the program asks,
    // 0 once done. Asked once a run.
    int shell_rows_to_keep = kShellRowsNotAsked;
    // A transient row shown on the main screen (the progress of a load) is
    // erased there as the switch to the alternate screen begins: else it would
    // stay behind the browse screen and go into the scroll-back with the
    // shell's rows. The cursor then goes back to where the shell left it,
    // which the switch saves. Row 0: nothing to erase.
    struct EraseBeforeTheSwitch {
        int row = 0;
        int cursor_col = 1, cursor_row = 1;
    } erase_before_the_switch;
};

// What the terminal shows, as far as the renderer knows.
struct ShownTerminal {
    int cols = 0;
    int rows = 0;
    // Row by row: screen row r is the row of cells that starts at cell
    // row_order[r - 1] * cols, so that moving rows (a shift, a scroll)
    // reorders the rows instead of moving their cells.
    std::vector<Cell> cells;
    std::vector<int> row_order;
    int cursor_col = 0;  // 0: unknown
    int cursor_row = 0;
    bool pending_wrap = false;  // a glyph went into the last column; the terminal defers the wrap
    bool cursor_relative = false;  // the cursor stands at cursor_col/row of the model, but where on the
                                   // screen is unknown: moves are relative, until the model is drawn whole
    int pen = kPenUnknown;      // the attribute of the terminal's SGR state, or kPenReset
    int margin_top = 0;         // the scroll margins the terminal has, 0 and 0 for the whole screen;
    int margin_bottom = 0;      // set only inside an update, never left set after one
    bool modes_unknown = true;  // scroll margins, origin mode, wrap and insert mode may be anyone's
    bool on_alternate_screen = false;
    bool alternate_scroll_on = false;  // turned on by the program
    // Every cell of the model as it was at the end of the last update: the
    // next one may go by what the model says it changed.
    bool the_model = false;
    // Every cell is unknown (nothing painted since they were forgotten): no
    // move of rows can bring any into place, and forgetting them again is free.
    bool all_unknown = false;
};

// The renderer's view of one terminal.
struct TerminalView {
    TerminalTraits terminal;
    ViewRequests asked;
    ShownTerminal shows;

    // Scratch room of each update, kept so that updates after the first allocate nothing.
    std::string body;
    RowHashes row_hashes;
};

// Where the terminal's cursor is when a view starts: unknown; where the model
// has it; or on the model's cursor cell, at a place on the screen nobody told
// (a terminal that does not answer the cursor query), which text written
// "at the cursor" reaches by relative moves alone.
enum class StartCursor { Unknown, Known, Relative };

// Appends the erase of the terminal from `row` down, in its default colours,
// with the cursor left at the row's start: what a transient row may have
// wrapped onto is gone. The view then knows nothing of those rows, so the
// next update puts them back as the model has them.
void RenderEraseFromRow(TerminalView& view, const ScreenModel& model, int row, std::string& out);

// Starts a view of a terminal that shows exactly `model`'s untouched cells.
void ViewStart(TerminalView& view, const ScreenModel& model, StartCursor cursor);

// Forgets everything the view knew, the terminal's modes too: the next update
// resets them and repaints every cell.
void ViewForget(TerminalView& view);

// Forgets what the terminal shows, cursor and pen included, keeping its modes.
void ForgetShown(TerminalView& view);

// Forgets where the terminal's cursor stands (something else moved it): the
// next move is an absolute one.
void ForgetCursor(TerminalView& view);

// Appends to `out` the bytes that make the terminal show `model`, and takes the
// model's pending scrolls and bells. Appends nothing when nothing changed.
// Whatever it sends, it leaves the terminal in its ordinary modes: scroll
// margins on the whole screen, origin mode off, auto-wrap on, insert mode off,
// synchronized output closed and the default pen. A kill -9 between two
// updates then strands nothing.
void RenderUpdate(TerminalView& view, ScreenModel& model, std::string& out);

// Appends a row of `text` over row `row`, in the terminal's default colours,
// that is no part of the model; the view then knows nothing of that row, so
// the next update puts it back as the model has it. Cut short of the last
// column of a window `width` columns wide (narrower than the model, when the
// window has shrunk since the model last took its size). It leaves the
// cursor at the row's start.
void RenderTransientRow(TerminalView& view, const ScreenModel& model, int row, int width, std::string_view text,
                        std::string& out);
