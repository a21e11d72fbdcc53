#pragma once
// The terminal's pen: the SGR sequence that takes it from one PC attribute to
// another, in the fewest bytes.

#include <cstdint>
#include <string>

// The colours the terminal started with, as PC colours, which go out as the
// terminal's own default colours (SGR 39 and 49) rather than as the nearest
// palette colour: the user's theme is kept exactly. -1: every colour explicit.
struct PenColours {
    int default_fg = -1;
    int default_bg = -1;
    bool operator==(const PenColours&) const = default;
};

// The terminal's pen when it is no attribute: unknown, or reset (SGR 0, the
// terminal's own default colours), as every update leaves it.
constexpr int kPenUnknown = -1;
constexpr int kPenReset = -2;

// The reset pen selects the terminal's own default colours, which stand for
// the start colours only where the background is known to be dark.
bool IsResetPen(uint8_t attr, const PenColours& colours);

// The SGR sequence that selects `attr` from the pen `from` (an attribute,
// kPenUnknown or kPenReset).
// A change from a bright foreground to a normal one also clears the intensity:
// the Linux console shows 90-97 as bold, and keeps the bold until 22 or 0.
void AppendPen(std::string& out, int from, uint8_t attr, const PenColours& colours = {});
