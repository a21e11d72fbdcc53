/*
 * Separates a text into plain characters, sent to the console one by one, and bar codes, which
 * change the shared attribute byte CurAttr. A code's field is parsed to a number, whose range
 * picks foreground or background. Nothing here restores CurAttr, so a colour outlasts the call
 * that set it.
 */
#include "console/pipe_writer.hpp"

#include <optional>

#include "console/screen.hpp"

namespace {

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// A field reads as a signed number: leading blanks, an optional sign, then
// decimal digits or '$' and hex digits running to the end of the field.
// Anything else makes it unreadable.
std::optional<int> ReadField(std::string_view field) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    int base = 10;
    if (i < field.size() && field[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= field.size()) return std::nullopt;
    int value = 0;
    for (; i < field.size(); ++i) {
        const int digit = HexDigit(field[i]);
        // Letters give 10 to 15, so the base check refuses "1A", while "$A" reads as 10.
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + digit;
    }
    return negative ? -value : value;
}

void ApplyCode(int value) {
    if (value >= 1 && value <= 15) {
        ConSetForeground(value);
    } else if (value >= 16 && value <= 23) {
        ConSetBackground(value - 16);
    }
}

}  // namespace

void ConSetForeground(int colour) { CurAttr = static_cast<uint8_t>((CurAttr & 0x70) | (colour & 0x0F)); }

// Mask 0x8F keeps the foreground and bit 7: colour 4 over 0x07 gives 0x47.
void ConSetBackground(int colour) { CurAttr = static_cast<uint8_t>((CurAttr & 0x8F) | ((colour & 0x07) << 4)); }

void PipeWrite(std::string_view text) {
    size_t p = 0;
    while (p < text.size()) {
        if (text[p] != '|') {
            ConWriteChar(static_cast<uint8_t>(text[p]));
            ++p;
            continue;
        }
        // A bar ending the text yields an empty field, since substr accepts a start equal to the
        // size.
        const std::optional<int> value = ReadField(text.substr(p + 1, 2));
        if (value) ApplyCode(*value);
        // Unreadable or out-of-range fields are skipped too.
        p += 3;
    }
}

void PipeWriteLn(std::string_view text) {
    PipeWrite(text);
    ConNewLine();
}
