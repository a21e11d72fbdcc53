/*
 * Wraps a libvterm emulator so tests can feed it bytes and read back cells, colours and cursor.
 * Feed drives everything: while libvterm parses, it calls the static callbacks here, which record
 * bells, titles, scrolled-off lines and unrecognised strings in the VtermScreen passed as `user`.
 * Answers to queries collect in `replies_` until TakeReplies removes them. Positions are 1-based
 * outside and 0-based inside libvterm.
 */
#include "support/vterm_screen.hpp"

#include <vterm.h>

namespace {

// ANSI colour index to PC colour number: bits 0 and 2 swap, both ways.
int PcColour(const VTermColor& colour, bool foreground) {
    // The default test comes first because libvterm marks a default colour with a flag beside its
    // indexed or RGB type. A direct RGB colour has no PC number and gives -2.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (!VTERM_COLOR_IS_INDEXED(&colour)) return -2;
    const int index = colour.indexed.idx;
    const int low = index & 7;
    // ANSI 1 (red) becomes PC 4, and bright red 9 becomes 8 | 4 = 12, since bit 3 is carried over
    // unchanged.
    const int swapped = ((low & 1) << 2) | (low & 2) | ((low & 4) >> 2);
    return (index & 8) | swapped;
}

int OnBell(void* user) {
    ++static_cast<VtermScreen*>(user)->bells;
    return 1;
}

int OnProp(VTermProp prop, VTermValue* value, void* user) {
    auto* screen = static_cast<VtermScreen*>(user);
    // Appended, not assigned: `title` gathers every title and icon name set so far, run together.
    if (prop == VTERM_PROP_TITLE || prop == VTERM_PROP_ICONNAME) screen->title += value->string;
    if (prop == VTERM_PROP_CURSORVISIBLE) screen->cursor_visible = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) screen->alternate_screen = value->boolean != 0;
    return 1;
}

int OnUnknownOsc(const char* command, size_t length, void* user) {
    const std::string text(command, length);
    // Only the exact queries are dropped; an OSC 10 or 11 string with any other body is recorded.
    if (text != "10;?" && text != "11;?") static_cast<VtermScreen*>(user)->foreign_strings.push_back("OSC " + text);
    return 1;
}

int OnUnknownDcs(const char* command, size_t length, void* user) {
    static_cast<VtermScreen*>(user)->foreign_strings.push_back("DCS " + std::string(command, length));
    return 1;
}

const VTermParserCallbacks kFallbacks = {nullptr, nullptr, nullptr, nullptr, OnUnknownOsc, OnUnknownDcs, nullptr};

int OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* screen = static_cast<VtermScreen*>(user);
    ++screen->scrollback_lines;
    std::string text;
    // A never-written cell holds 0 and counts as a space, so the trimming below removes it too.
    // Only a cell's first code point is kept, without combining marks.
    for (int col = 0; col < cols; ++col) text += Utf8(cells[col].chars[0] == 0 ? U' ' : cells[col].chars[0]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    screen->scrollback.push_back(text);
    return 1;
}

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, OnProp, OnBell, nullptr, OnPushLine, nullptr,
};

void OnOutput(const char* bytes, size_t length, void* user) {
    static_cast<std::string*>(user)->append(bytes, length);
}

}  // namespace

std::string Utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+2500 takes this branch and gives E2 94 80.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

VtermScreen::VtermScreen(int cols, int rows, bool alternate_screen, bool utf8) : cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    // libvterm keeps this pointer, and `this` below, so the object must stay where it is; copying
    // is deleted.
    vterm_output_set_callback(vt_, OnOutput, &replies_);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
    vterm_screen_enable_altscreen(screen_, alternate_screen ? 1 : 0);
    // The reset comes last, so the properties it sets already reach OnProp.
    vterm_screen_reset(screen_, 1);
}

// This also frees the screen layer, which `vt_` owns.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

void VtermScreen::Resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
}

ShownCell VtermScreen::At(int col, int row) const {
    ShownCell cell = Raw(col, row);
    // Only -1 is replaced; the -2 of a direct RGB colour passes through.
    if (cell.fg == -1) cell.fg = shown_default_fg;
    if (cell.bg == -1) cell.bg = shown_default_bg;
    return cell;
}

ShownCell VtermScreen::Raw(int col, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    const char32_t ch = cell.chars[0] == 0 ? U' ' : cell.chars[0];
    return ShownCell{ch, PcColour(cell.fg, true), PcColour(cell.bg, false), cell.attrs.blink != 0};
}

std::string VtermScreen::RowText(int row) const {
    std::string text;
    for (int col = 1; col <= cols_; ++col) text += Utf8(At(col, row).ch);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int VtermScreen::AttrAt(int col, int row) const {
    const ShownCell cell = At(col, row);
    // After At, a negative value means direct RGB, which no attribute can express.
    if (cell.fg < 0 || cell.bg < 0) return -1;
    // Bright white on blue, blinking: 0x80 | 1 << 4 | 15 = 0x9F.
    return (cell.blink ? 0x80 : 0) | (cell.bg << 4) | cell.fg;
}

int VtermScreen::CursorCol() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

int VtermScreen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

std::string VtermScreen::TakeReplies() {
    std::string taken;
    // The swap leaves `replies_` empty, so no reply is handed out twice.
    taken.swap(replies_);
    return taken;
}
