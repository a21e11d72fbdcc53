#include "browse/browse.hpp"

#include <algorithm>
#include <cstdlib>

#include "console/console.hpp"
#include "lines/line_table.hpp"
#include "lines/memory.hpp"
#include "lines/shown_name.hpp"
#include "screens/wording.hpp"

namespace {

constexpr uint8_t kTitleAttr = 0x70;  // black on light grey
constexpr uint8_t kTextAttr = 0x1F;   // white on blue
constexpr int kLinesLabelColumn = 63;
constexpr int kRangeColumn = 70;
constexpr int kResized = -1;

enum BrowseCommand { LineUp = 1, LineDown = 2, PageDown = 3, PageUp = 4, GoTop = 5, GoEnd = 6 };

// The layout follows the terminal's height: title row 1, text rows 2 to R-1,
// status row R. At 25 rows that is 23 text rows and a page step of 22.
struct Layout {
    int text_rows;
    int status_row;
    int32_t page_step;  // one less than the rows shown: pages share a line
};

// Below three rows there is no room for text: the title row and the status
// row are all there is (one row: the status row over the title).
Layout CurrentLayout() {
    const int text_rows = std::max(Screen.rows - 2, 0);
    return Layout{text_rows, Screen.rows, std::max(text_rows - 1, 1)};
}

// The lines a page counts as shown: at least one, also when no row shows them.
int PageLines(const Layout& layout) { return std::max(layout.text_rows, 1); }

int32_t LargestTopLine(const Layout& layout) { return TotalLines - (PageLines(layout) - 1); }

// The last column a row may be written to: writing the bottom-right cell
// would scroll the screen.
int LastColumnOf(int row) { return row == Screen.rows ? Screen.cols - 1 : Screen.cols; }

// Writes `text` from the cursor without ever leaving the cursor's row or
// writing past `last_col`: BS and BEL act as the console defines them, every
// other byte shows as its glyph, so nothing of a line reaches another row.
void WriteInRow(std::string_view text, int last_col) {
    const int row = Screen.cursor_row;
    for (char ch : text) {
        const uint8_t byte = static_cast<uint8_t>(ch);
        if (byte == 8 || byte == 7) {
            ConWriteChar(byte);
        } else if (Screen.cursor_row == row && Screen.cursor_col <= last_col) {
            ConWriteGlyph(byte);
        }
    }
}

int StatusLastColumn() { return LastColumnOf(Screen.rows); }

void WriteStatusAt(int col, std::string_view text, int last_col = StatusLastColumn()) {
    if (col > last_col) return;
    ConMoveTo(col, CurrentLayout().status_row);
    WriteInRow(text, last_col);
}

// The file text the status row starts with, in its three fields: "File: "
// and the name, ", N Lines,", and "  F Bytes free.".
struct FileText {
    std::string name, count, free;
};

// Clears the screen in the title colours and draws the title row; returns the
// file text. The free memory figure is taken once, here.
FileText DrawFrame(const std::string& shown_name) {
    CurAttr = kTitleAttr;
    ConClearScreen();
    if (Screen.cols >= 2) {  // a move to column 2 of a one-column screen would not move
        ConMoveTo(2, 1);
        WriteInRow(std::string(TitleBanner) + std::string(TitleSiteLine), LastColumnOf(1));
    }
    return FileText{"File: " + shown_name, ", " + std::to_string(TotalLines) + " Lines,",
                    "  " + std::to_string(FreeMemoryFigure()) + " Bytes free."};
}

// The file text in `room` cells. In a window of 80 columns and more it is the
// text written whole, cut where "Lines: " covers it, as the layout has it.
// Narrower, only whole fields, each only while the one before it is whole
// (the name may be cut at its end): a cut figure would read as another number.
std::string FittedFileText(const FileText& text, int room) {
    if (room <= 0) return "";
    if (Screen.cols >= 80) return (text.name + text.count + text.free).substr(0, static_cast<size_t>(room));
    const size_t cells = static_cast<size_t>(room);
    if (cells < std::string_view("File: ").size()) return "";
    if (text.name.size() > cells) return text.name.substr(0, cells);
    std::string fitted = text.name;
    for (const std::string* field : {&text.count, &text.free}) {
        if (fitted.size() + field->size() > cells) break;
        fitted += *field;
    }
    return fitted;
}

void CorrectTopLine(int32_t& top_line, const Layout& layout) {
    if (top_line > LargestTopLine(layout)) top_line = LargestTopLine(layout);
    if (top_line < 1) top_line = 1;
}

// The status row: the file text, "Lines: " and the range of lines shown, then
// blank to the end. A range too long for its column (five-digit numbers, a
// narrow window) moves left with its label, so that it stays whole without
// reaching the last cell. At 80 columns and more the file text runs up to
// the label; narrower it gives way before it with a blank between, in whole
// fields, so that the two never run together.
// The row is drawn whole each time, so that nothing of an earlier, longer
// range stays behind; what did not change costs nothing on the terminal.
void DrawStatusRow(const FileText& file_text, int32_t top_line, int32_t last_shown) {
    const std::string range = std::to_string(top_line) + ".." + std::to_string(last_shown);
    const int range_col = std::max(1, std::min(kRangeColumn, Screen.cols - static_cast<int>(range.size())));
    const int label_col = std::max(1, std::min(kLinesLabelColumn, range_col - 7));
    const int file_text_end = Screen.cols >= 80 ? label_col - 1 : label_col - 2;
    ConMoveTo(1, CurrentLayout().status_row);
    ConClearToEol();
    WriteStatusAt(2, FittedFileText(file_text, file_text_end - 1), file_text_end);
    WriteStatusAt(label_col, "Lines: ");
    WriteStatusAt(range_col, range);
    ConClearToEol();
}

// Text row k of the page that starts at `top_line`: its line, or blank past the end.
void DrawTextRow(int32_t top_line, int k) {
    const int32_t line = top_line + k;
    ConMoveTo(1, 2 + k);
    ConClearToEol();
    if (line <= TotalLines) WriteInRow(LineText(line), Screen.cols);
}

// A line with BEL in it rings each time its page is drawn: so it does when
// its row is moved rather than drawn again (one ring for them all, as one
// update sends one).
void RingForTheRowsThatStay(int32_t top_line, const Layout& layout, int drawn_first, int drawn_end) {
    for (int k = 0; k < layout.text_rows; ++k) {
        if (k >= drawn_first && k < drawn_end) continue;
        const int32_t line = top_line + k;
        if (line <= TotalLines && LineText(line).find('\a') != std::string_view::npos) {
            ConWriteChar(7);
            return;
        }
    }
}

// Draws the page from `top_line` (corrected to the file), and the status row.
// Where the page on the screen starts at `drawn_top` (0: none is) and shares
// rows with the new one, those rows are moved and only the others drawn: the
// screen ends up the same, and a one-line move costs the same in any window.
void DrawPage(const FileText& file_text, int32_t& top_line, int32_t& drawn_top) {
    const Layout layout = CurrentLayout();
    CorrectTopLine(top_line, layout);
    const int32_t by = top_line - drawn_top;
    int first = 0, end = layout.text_rows;  // the text rows k to draw, first <= k < end
    if (drawn_top != 0 && std::abs(by) < layout.text_rows) {
        ConShiftRows(2, 1 + layout.text_rows, static_cast<int>(by));
        if (by > 0) first = layout.text_rows - static_cast<int>(by);
        if (by <= 0) end = static_cast<int>(-by);
        RingForTheRowsThatStay(top_line, layout, first, end);
    }
    for (int k = first; k < end; ++k) DrawTextRow(top_line, k);
    drawn_top = top_line;
    CurAttr = kTitleAttr;
    DrawStatusRow(file_text, top_line, std::min(top_line + PageLines(layout) - 1, TotalLines));
}

// Reads keys until one is a command, Esc, or the notice of a new screen size.
int ReadCommand() {
    for (;;) {
        int key = ConReadKey();
        if (key == 0) {
            switch (ConReadKey()) {
                case kScanUp: key = LineUp; break;
                case kScanDown: key = LineDown; break;
                case kScanPageDown: key = PageDown; break;
                case kScanPageUp: key = PageUp; break;
                case kScanHome: key = GoTop; break;
                case kScanEnd: key = GoEnd; break;
                case kScanResized: return kResized;
                default: key = 0; break;
            }
        }
        if ((key >= LineUp && key <= GoEnd) || key == kKeyEsc) return key;
    }
}

void ApplyCommand(int command, int32_t& top_line) {
    const Layout layout = CurrentLayout();
    switch (command) {
        case LineUp: top_line -= 1; break;
        case LineDown: top_line += 1; break;
        case PageDown: top_line += layout.page_step; break;
        case PageUp: top_line -= layout.page_step; break;
        case GoTop: top_line = 1; break;
        case GoEnd: top_line = LargestTopLine(layout); break;
        default: break;
    }
}

}  // namespace

void BrowseFile(std::string_view file_name) {
    ConEnterBrowseScreen();
    const std::string shown_name = ShownFileName(file_name);
    FileText file_text = DrawFrame(shown_name);
    int32_t top_line = 1;
    int32_t drawn_top = 0;  // the first line of the page on the screen, 0 after a fresh frame
    for (;;) {
        CurAttr = kTextAttr;
        DrawPage(file_text, top_line, drawn_top);
        const int command = ReadCommand();
        if (command == kKeyEsc) {
            ConLeaveBrowseScreen();
            return;
        }
        if (command == kResized) {
            file_text = DrawFrame(shown_name);
            drawn_top = 0;
            continue;
        }
        ApplyCommand(command, top_line);
    }
}
