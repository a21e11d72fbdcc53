#pragma once
// The console as the program sees it: the screen model of screen.hpp, mirrored
// onto the controlling terminal, and the keyboard.

#include <cstdint>
#include <string_view>

#include "console/key_codes.hpp"
#include "console/screen.hpp"


// Makes the console ready: opens the terminal and switches to raw input.
// Writes nothing, and waits for nothing: until ConLearnStartState the model
// has the fallback colours (light grey on black) and its cursor at the top left.
void ConInit();

// Asks the terminal for the cursor position and the colours under it, once;
// the replies are taken whenever they come. Called once there is something to
// show (the file opened), so that a run that shows nothing writes nothing.
void ConAskTerminal();

// Asks, where ConAskTerminal has not, and waits (bounded) for the replies to
// the start-up queries and takes the
// cursor position and colours they give into the model and CurAttr. Output
// that depends on where the cursor stood or on the colours found there calls
// it first, before anything is drawn; a screen drawn whole in colours of its
// own need not, and so does not wait for a slow terminal.
void ConLearnStartState();

// Brings the terminal up to date with the model, in one write.
void ConFlush();

// The browse screen is drawn on the terminal's alternate screen, where it has
// one, from the next update on; leaving, the main screen comes back, its
// shell output kept in the scroll-back when it is cleared. Nothing changes
// where there is none (no smcup, GNU screen's default).
void ConEnterBrowseScreen();
void ConLeaveBrowseScreen();

// Waits for a key (flushing first, when none is queued) and returns one byte
// of it: a character code, or 0 and then, on the next call, a scan code
// (key_codes.hpp names them). Without a terminal, or once it is gone, every
// call gives Esc.
uint8_t ConReadKey();

// Shows `text` on the cursor's row at once, in one write, as no part of the
// model: a note on a long load, cut at the window's edge as it is now. The
// next update puts the row back as the model has it; what the terminal showed
// there before is gone, so the model takes the row as blank. Nothing without
// a terminal, or before it has said where the cursor is.
void ConShowTransientRow(std::string_view text);

// The terminal's width as it is now (the model's, without a terminal).
int ConColumns();

// Brings the terminal up to date and puts it back as it was found. Safe twice.
void ConShutdown();

// Test seam: ConReadKey takes its keys from `keys` instead of the terminal,
// and gives Esc once they are used up.
void ConScriptKeys(std::string_view keys);
