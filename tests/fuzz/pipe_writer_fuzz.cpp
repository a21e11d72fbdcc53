// Any text of up to 255 characters: the bar and its field are never written,
// everything else is, and only codes change CurAttr, never setting blink.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/pipe_writer.hpp"
#include "console/screen.hpp"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "pipe writer fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t start_attr = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 255));
    // Control bytes move the cursor as the console defines; keep each cell's place plain.
    for (char& ch : text) {
        if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\a') ch = '.';
    }
    std::string visible;
    for (size_t p = 0; p < text.size();) {
        if (text[p] == '|') {
            p += 3;
        } else {
            visible += text[p++];
        }
    }

    ConResetModel(300, 3, 1, 1, 0x07);
    CurAttr = start_attr;
    PipeWrite(text);
    std::string written;
    for (int col = 1; col < Screen.cursor_col; ++col) written += static_cast<char>(ConCell(col, 1).ch);
    Check(Screen.cursor_row == 1, "the writer left its row");
    Check(written == visible, "what was written is not the text without its codes");
    Check(written.find('|') == std::string::npos, "a bar was written");
    if (text.find('|') == std::string::npos) Check(CurAttr == start_attr, "CurAttr changed without a code");
    if ((start_attr & 0x80) == 0) Check((CurAttr & 0x80) == 0, "a code set the blink bit");
    return 0;
}
