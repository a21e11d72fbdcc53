#pragma once
// The few capabilities the program needs of the terminal, read from $TERM's
// compiled terminfo entry (term(5)) without the terminfo library.

#include <string_view>

struct TerminalCapabilities {
    bool back_colour_erase = false;  // bce: an erase paints the current background
    bool alternate_screen = false;   // smcup and rmcup: a screen apart from the one the shell prints on
    // TERM=screen*: GNU screen's names, which tmux goes by too. Which of the
    // two is innermost only its secondary attributes reply can tell.
    bool screen_named = false;
    // The environment's guess until then: GNU screen where TMUX is not set
    // (GNU screen started inside tmux inherits it, and sudo drops it).
    bool gnu_screen = false;
};

// Reads a compiled entry, in the legacy format or ncurses' format with 32-bit
// numbers. False, with nothing set, for an entry that is cut short, too
// large or inconsistent: no capability is taken from what is not there.
bool ParseTerminfoEntry(std::string_view entry, TerminalCapabilities& capabilities);

// $TERM's entry, looked for where ncurses looks: $TERMINFO, ~/.terminfo,
// $TERMINFO_DIRS (an empty part stands for the system folders), then
// /etc/terminfo, /lib/terminfo, /usr/lib/terminfo and /usr/share/terminfo,
// each with letter and hex subfolders. A TERM that names no entry (none, one
// with a '/', one that is not there) has none of the capabilities. The one
// place where $TERM is read.
TerminalCapabilities TerminfoCapabilities();
