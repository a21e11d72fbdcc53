// Any sequence of console operations: after each flush, libvterm shows
// exactly the model.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/screen.hpp"
#include "support/model_mirror.hpp"

namespace {

// The fuzz bytes read as a stream of small choices. Once they are spent, Next gives 0, so an
// operation cut off by the end of the input still runs, with zeros for its missing arguments.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Next() { return at < size ? data[at++] : 0; }
};

std::string g_last_bytes;

// On a mismatch: both screens and the bytes of the last flush, for the finding's report.
void CheckShown(const ModelMirror& mirror) {
    const std::string mismatch = mirror.Mismatch();
    if (mismatch.empty()) return;
    std::fprintf(stderr, "render fuzz: %s\n", mismatch.c_str());
    for (int row = 1; row <= Screen.rows; ++row) {
        std::string model;
        for (int col = 1; col <= Screen.cols; ++col) {
            const Cell& cell = ConCell(col, row);
            // One character per column keeps both pictures aligned: '~' is a cell with a non-zero
            // origin, '?' a byte outside printable ASCII.
            model += cell.origin ? '~' : (cell.ch >= 0x20 && cell.ch < 0x7F ? static_cast<char>(cell.ch) : '?');
        }
        std::fprintf(stderr, "model %2d |%s|  shown |%s|\n", row, model.c_str(), mirror.vt.RowText(row).c_str());
    }
    std::fprintf(stderr, "cursor model %d,%d shown %d,%d\nlast bytes:", Screen.cursor_col, Screen.cursor_row,
                 mirror.vt.CursorCol(), mirror.vt.CursorRow());
    for (unsigned char byte : g_last_bytes) std::fprintf(stderr, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02x", byte);
    std::fprintf(stderr, "\n");
    std::abort();
}

void FlushAndCheck(ModelMirror& mirror) {
    // Kept before the check, because a mismatch aborts inside CheckShown, which prints these
    // bytes.
    g_last_bytes = mirror.Flush();
    CheckShown(mirror);
}

void Operation(Input& in, ModelMirror& mirror) {
    // Remainders 0 to 9 change the model or the size and 10 flushes, so several changes usually
    // pile up before one comparison. A new case needs a larger divisor.
    switch (in.Next() % 11) {
        case 0: {
            const int length = in.Next() % 40;
            for (int i = 0; i < length; ++i) ConWriteChar(in.Next());
            break;
        }
        case 1: {
            // Reaches one past each edge: with 80 columns, 0 to 81. Drawn in a statement of its
            // own because the order in which call arguments are evaluated is unspecified.
            const int col = in.Next() % (Screen.cols + 2);
            ConMoveTo(col, in.Next() % (Screen.rows + 2));
            break;
        }
        case 2: CurAttr = in.Next(); break;
        case 3: ConClearToEol(); break;
        case 4: ConNewLine(); break;
        // Clears for 16 of the 256 argument values, so earlier output mostly stays on screen.
        case 5: if (in.Next() < 16) ConClearScreen(); break;
        case 6: {
            const int length = in.Next() % 90;
            for (int i = 0; i < length; ++i) ConWriteGlyph(in.Next());
            break;
        }
        case 7: {
            const int cols = 5 + in.Next() % 100;
            mirror.Resize(cols, 3 + in.Next() % 30);
            break;
        }
        case 8: {
            // A page of rows, as the browse screen draws one.
            const uint8_t seed = in.Next();
            // The first and last rows and the last column stay as they were. Seed 0 fills row 2
            // with 'C' and row 3 with 'D'; seed 1 gives the same page moved up a row.
            for (int row = 2; row < Screen.rows; ++row) {
                ConMoveTo(1, row);
                ConClearToEol();
                for (int col = 1; col < Screen.cols && col < 60; ++col) ConWriteGlyph(static_cast<uint8_t>('A' + (seed + row) % 26));
            }
            break;
        }
        // At most 255 * 1000003 = 255000765, which fits int32_t.
        case 9: ConWriteNumber(static_cast<int32_t>(in.Next() * 1000003)); break;
        default:
            FlushAndCheck(mirror);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The setup draws four bytes; with just three, the row count draws 0 and becomes 3.
    if (size < 3) return 0;
    Input in{data, size};
    const bool erase = in.Next() & 1;
    const bool sync = in.Next() & 1;
    const int cols = 5 + in.Next() % 100;
    ModelMirror mirror(cols, 3 + in.Next() % 30, erase, sync);
    int operations = 0;
    while (in.More() && operations++ < 2000) Operation(in, mirror);
    // Covers the operations since the last flush, or all of them if none flushed.
    FlushAndCheck(mirror);
    return 0;
}
