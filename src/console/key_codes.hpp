#pragma once
// The codes ConReadKey gives: a character code, or 0 and then a PC scan code.
// One set of names for the decoder that makes them, the key loop that acts on
// them and the tests that send them.

#include <cstdint>

// A character code: the key that leaves.
constexpr uint8_t kKeyEsc = 27;

// Scan codes, each given after a 0.
enum ScanCode : uint8_t {
    kScanAltEsc = 1,
    kScanF1 = 59,
    kScanHome = 71,
    kScanUp = 72,
    kScanPageUp = 73,
    kScanLeft = 75,
    kScanRight = 77,
    kScanEnd = 79,
    kScanDown = 80,
    kScanPageDown = 81,
    kScanInsert = 82,
    kScanDelete = 83,
    // Not a key: the console's notice that the screen changed size, that the
    // model has the new size and wants drawing.
    kScanResized = 0xFF,
};
