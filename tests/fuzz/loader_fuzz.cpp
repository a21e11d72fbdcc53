// Any bytes as a file: the lines held match a plain reading of the same bytes
// by the line rules, and every area goes back after the release.
// The first byte picks the read block size, so block edges fall everywhere.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/screen.hpp"
#include "lines/arena.hpp"
#include "lines/line_table.hpp"

namespace {

struct Reading {
    std::vector<std::string> lines;
    bool whole = true;
};

// The line rules in one plain pass: the first Ctrl-Z ends the file; a line
// runs to CR; CR LF or CR ends it; 80 bytes are kept; the table holds 16000.
Reading ReadByTheRules(const uint8_t* data, size_t size) {
    size_t end = 0;
    while (end < size && data[end] != 26) ++end;
    Reading reading;
    size_t i = 0;
    while (i < end) {
        if (reading.lines.size() == 16000) {
            reading.whole = false;
            break;
        }
        const size_t start = i;
        while (i < end && data[i] != 13) ++i;
        reading.lines.emplace_back(reinterpret_cast<const char*>(data + start), std::min<size_t>(i - start, 80));
        if (i < end) ++i;
        if (i < end && data[i] == 10) ++i;
    }
    return reading;
}

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "loader fuzz: %s\n", what);
    std::abort();
}

std::string ReportRow() {
    std::string row;
    for (int col = 1; col <= Screen.cols && ConCell(col, 1).origin == 0; ++col) row += static_cast<char>(ConCell(col, 1).ch);
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int fd = memfd_create("quillo-loader-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ReadBlockBytes = 1 + data[0];
    ++data;
    --size;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    ConResetModel(300, 4, 1, 1, 0x07);
    LoadFile(path);
    const Reading expected = ReadByTheRules(data, size);
    Check(TotalLines == LineCount, "TotalLines differs from LineCount");
    Check(static_cast<size_t>(TotalLines) == expected.lines.size(), "line count differs from the rules");
    for (int32_t line = 1; line <= TotalLines; ++line) {
        const std::string_view text = LineText(line);
        Check(text == expected.lines[static_cast<size_t>(line - 1)], "a line differs from the rules");
        Check(text.find('\r') == std::string_view::npos && text.find('\x1a') == std::string_view::npos,
              "a line holds CR or Ctrl-Z");
    }
    const std::string report = std::string(expected.whole ? " All " : " Sorry, only ") +
                               std::to_string(TotalLines) + " Lines of " + path + " read. ";
    Check(ReportRow() == report, "the load report differs");
    for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
    Check(ArenaAreaCount() == 0, "an area was not given back");
    return 0;
}
