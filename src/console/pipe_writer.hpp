#pragma once
// Writes texts whose colours are given inside them as pipe codes: a bar and a
// two-character field, "|12". Codes 1-15 set the foreground, 16-23 the
// background; the bar and its field are never shown.

#include <string_view>

void PipeWrite(std::string_view text);
void PipeWriteLn(std::string_view text);

void ConSetForeground(int colour);
void ConSetBackground(int colour);
