#pragma once
// Code page 437: every byte a cell can hold has a glyph, control bytes included.

#include <cstdint>
#include <string>

// Appends the UTF-8 form of the code-page-437 glyph for `byte`.
// Byte 0 is drawn as a blank, as the PC display shows it.
void AppendGlyphUtf8(std::string& out, uint8_t byte);

// The glyph's look-alike in one printable ASCII byte, for a terminal that does
// not take UTF-8: ASCII itself, + - | for box drawing, a blank for byte 0,
// and ? for everything else.
char GlyphLookalike(uint8_t byte);

// The Unicode code point of the glyph for `byte`.
char32_t GlyphCodePoint(uint8_t byte);

// The byte whose glyph is `code_point`, or -1 when code page 437 has none.
// Plain ASCII maps to itself; used to turn typed characters into key codes.
int Cp437FromCodePoint(char32_t code_point);
