#pragma once
// A real terminal emulator (libvterm) for tests: feed it bytes, ask it what
// each cell shows, in the PC colour numbers the program uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

struct ShownCell {
    char32_t ch;
    int fg;  // PC colour 0-15, or -1 for the terminal's default
    int bg;  // PC colour 0-7, or -1 for the terminal's default
    bool blink;
};

class VtermScreen {
public:
    // With an alternate screen, as xterm, VTE, kitty and alacritty have; without
    // one, ?1049 does not switch screens (GNU screen's default, the console).
    // Not UTF-8: every byte is a character of its own, and 0x80-0x9F are C1
    // controls, as in `xterm +u8` or the Linux console out of UTF-8 mode.
    VtermScreen(int cols, int rows, bool alternate_screen = true, bool utf8 = true);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void Feed(std::string_view bytes);
    void Resize(int cols, int rows);

    ShownCell At(int col, int row) const;  // 1-based; the default colours as `shown_default_*`
    ShownCell Raw(int col, int row) const;  // the default colours as -1
    // The row as UTF-8, blanks at its end removed.
    std::string RowText(int row) const;
    // The PC attribute of a cell, the default colours taken as `shown_default_*`.
    int AttrAt(int col, int row) const;
    int CursorCol() const;
    int CursorRow() const;

    // What the emulator answers back (replies to queries), taken once.
    std::string TakeReplies();

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    // The PC colours the terminal's default foreground and background stand
    // for when a test compares attributes: its theme, as far as the test knows.
    int shown_default_fg = 7, shown_default_bg = 0;
    int bells = 0;
    int scrollback_lines = 0;  // lines the emulator moved off the top of the screen into its history
    std::vector<std::string> scrollback;  // their texts, oldest first, blanks at their ends removed
    std::string title;
    bool cursor_visible = true;
    bool alternate_screen = false;
    // OSC and DCS strings that reached the emulator and that it does not act on
    // itself (a clipboard write, say); the program's own colour queries are left out.
    std::vector<std::string> foreign_strings;

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int cols_, rows_;
    std::string replies_;
};

// The UTF-8 form of one code point.
std::string Utf8(char32_t cp);
