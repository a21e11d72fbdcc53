#pragma once
// The console as the program sees it: the screen model of screen.hpp, mirrored
// onto the controlling terminal, and the keyboard.

#include <cstdint>
#include <string_view>

#include "console/screen.hpp"

// After a 0 from ConReadKey, this code says the screen changed size: not a key,
// but the console's notice that the model has the new size and wants drawing.
constexpr uint8_t kScanResized = 0xFF;

// Makes the console ready: opens the terminal, learns the cursor position and
// the colours under it, and switches to raw input. Draws nothing.
void ConInit();

// Brings the terminal up to date with the model, in one write.
void ConFlush();

// Waits for a key (flushing first) and returns one byte of it: a character
// code, or 0 and then, on the next call, a scan code. Without a terminal, or
// once it is gone, every call gives Esc.
uint8_t ConReadKey();

// Brings the terminal up to date and puts it back as it was found. Safe twice.
void ConShutdown();

// Test seam: ConReadKey takes its keys from `keys` instead of the terminal,
// and gives Esc once they are used up.
void ConScriptKeys(std::string_view keys);
