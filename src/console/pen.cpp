/*
 * Builds the escape sequence that moves a terminal from one PC attribute to another. Both
 * attributes are first reduced to SGR codes, with the terminal's default colours going out as 39
 * and 49. AppendPen then collects candidate code lists, measures them without building any text,
 * and appends the shorter one. It keeps no state, so the caller must pass in the pen the terminal
 * really has.
 */
#include "console/pen.hpp"

#include <array>
#include <cstddef>

namespace {

// PC colour numbers to ANSI colour indexes: bits 0 and 2 swap.
constexpr std::array<int, 8> kAnsiIndex = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kDefaultForeground = 39, kDefaultBackground = 49, kReset = 0, kNormalIntensity = 22;

// Colour 9, for example, has index kAnsiIndex[1] = 4 and its bright bit set, so it gives 94.
int ForegroundSgr(uint8_t attr, const PenColours& colours) {
    const int colour = attr & 0x0F;
    if (colour == colours.default_fg) return kDefaultForeground;
    const int index = kAnsiIndex[colour & 7];
    return colour < 8 ? 30 + index : 90 + index;
}

// Takes three bits only, because bit 7 of the attribute is blink.
int BackgroundSgr(uint8_t attr, const PenColours& colours) {
    const int colour = (attr >> 4) & 7;
    if (colour == colours.default_bg) return kDefaultBackground;
    return 40 + kAnsiIndex[colour];
}

bool IsBrightSgr(int code) { return code >= 90 && code <= 97; }

// The parameters of one SGR sequence.
struct SgrCodes {
    // Four slots are the most AppendPen fills: reset or 22, blink, foreground, background. Add
    // does not check the bound.
    std::array<int, 4> codes{};
    size_t count = 0;

    void Add(int code) { codes[count++] = code; }
    size_t Length() const {
        // Must agree with AppendTo; codes are at most two digits. 0;5;97 gives 3 + 2 + 4 = 9
        // bytes.
        size_t length = 3 + (count > 0 ? count - 1 : 0);  // CSI, the separators, 'm'
        for (size_t i = 0; i < count; ++i) length += codes[i] >= 10 ? 2 : 1;
        return length;
    }
    void AppendTo(std::string& out) const {
        out += "\x1b[";
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out += ';';
            out += std::to_string(codes[i]);
        }
        out += 'm';
    }
};

}  // namespace

bool IsResetPen(uint8_t attr, const PenColours& colours) {
    return (attr & 0x80) == 0 && ForegroundSgr(attr, colours) == kDefaultForeground &&
           BackgroundSgr(attr, colours) == kDefaultBackground;
}

void AppendPen(std::string& out, int from, uint8_t attr, const PenColours& colours) {
    const int fg = ForegroundSgr(attr, colours), bg = BackgroundSgr(attr, colours);
    const bool blink = (attr & 0x80) != 0;
    // What differs from the reset state.
    SgrCodes from_reset;
    if (blink) from_reset.Add(5);
    if (fg != kDefaultForeground) from_reset.Add(fg);
    if (bg != kDefaultBackground) from_reset.Add(bg);
    if (from == kPenReset) {
        if (from_reset.count > 0) from_reset.AppendTo(out);
        return;
    }
    // From scratch: reset, then whatever differs from the reset state.
    SgrCodes fresh;
    fresh.Add(kReset);
    for (size_t i = 0; i < from_reset.count; ++i) fresh.Add(from_reset.codes[i]);
    // kPenReset has already returned, so a negative value here means an unknown pen.
    if (from < 0) return fresh.AppendTo(out);

    // From a known pen: only what changes, unless starting afresh is shorter.
    const uint8_t old = static_cast<uint8_t>(from);
    const int old_fg = ForegroundSgr(old, colours);
    SgrCodes changes;
    // Goes before the colours. From 0x0F to 0x07 with no defaults set, 22;37 takes 8 bytes against
    // 10 for 0;37;40.
    if (IsBrightSgr(old_fg) && !IsBrightSgr(fg)) changes.Add(kNormalIntensity);
    if (((old ^ attr) & 0x80) != 0) changes.Add(blink ? 5 : 25);
    if (fg != old_fg) changes.Add(fg);
    if (bg != BackgroundSgr(old, colours)) changes.Add(bg);
    (changes.Length() <= fresh.Length() ? changes : fresh).AppendTo(out);
}
