#pragma once
// The screen model mirrored through the renderer into a libvterm screen, and
// the check that the emulator shows exactly the model.

#include <string>

#include "console/render.hpp"
#include "support/vterm_screen.hpp"

struct ModelMirror {
    TerminalView view;
    VtermScreen vt;
    bool start_content_lost = false;  // after a resize the old content is repainted blank
    // From this row down what the program never drew shows blank: an erase
    // from it went out (0: none did).
    int start_content_lost_from = 0;
    // The terminal's output processing turns each LF into CR LF (ONLCR, as
    // the shell may have it): what is drawn must not rely on either.
    bool line_feed_returns = false;

    // A fresh model of cols x rows over a terminal whose row r is full of the
    // letter StartGlyph(r), its cursor at the top left: told so (Known), or
    // reached by relative moves alone (Relative), as where no report came.
    ModelMirror(int cols, int rows, bool erase, bool sync, PenColours colours = {},
                StartCursor cursor = StartCursor::Known);

    // Renders the model's changes into the emulator; the bytes sent.
    std::string Flush();

    // Gives the model and the emulator a new size.
    void Resize(int cols, int rows);

    // Empty when the emulator shows the model; else where it does not.
    std::string Mismatch() const;

    // The console's requests outside an update, into the emulator: a
    // transient row over `row` (the model then takes the row as blank, as the
    // console does), and an erase from `row` down.
    void ShowTransientRow(int row, const std::string& text);
    void EraseFromRow(int row);
};

char32_t StartGlyph(int row);
