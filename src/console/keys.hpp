#pragma once
// Turns the bytes a terminal sends into PC key codes: a character code, or 0
// followed by a scan code. Terminal replies are taken apart here too, so that
// they never read as keys; a cursor report that a key also sends is a reply
// here, for the start-up replies to tell (start_replies.hpp). Pure: the
// caller passes the time in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_codes.hpp"

// How long a lone Esc waits for the rest of a sequence.
constexpr int kEscWaitMs = 50;

enum class ReplyKind : uint8_t {
    CursorPosition,
    DeviceAttributes,
    SecondaryAttributes,
    ForegroundColour,
    BackgroundColour,
    SyncModeReport,
    AltScrollModeReport,
};

struct TerminalReply {
    ReplyKind kind;
    int first = 0;   // row of a cursor report, mode state of a mode report, terminal type of secondary attributes
    int second = 0;  // column of a cursor report
    uint8_t red = 0, green = 0, blue = 0;  // a colour report
    // A cursor report of row 1, columns 2 to 8 is byte for byte F3 with Shift,
    // Alt or Ctrl (CSI 1;m R): the scan code of that key, else 0. Which of the
    // two it is, only what the terminal still owes can tell.
    uint8_t key_scan = 0;
};

struct KeyDecoder {
    std::string pending;          // bytes of a sequence not yet complete
    int64_t last_byte_ms = 0;
    bool skipping_string = false;  // inside a long OSC/DCS/APC string, dropping it
    bool skip_saw_esc = false;
};

struct DecodedInput {
    std::string keys;  // ConReadKey bytes in order
    std::vector<TerminalReply> replies;
};

// Takes bytes that arrived at `now_ms`.
void DecodeBytes(KeyDecoder& decoder, std::string_view bytes, int64_t now_ms, DecodedInput& out);

// The input has been quiet until `now_ms`: settles what waits once its wait is over
// (a lone Esc becomes the Esc key, a cut-off sequence is dropped).
void DecodeIdle(KeyDecoder& decoder, int64_t now_ms, DecodedInput& out);

// Milliseconds until DecodeIdle can settle what waits; -1 when nothing waits.
int DecodeWaitMs(const KeyDecoder& decoder, int64_t now_ms);
