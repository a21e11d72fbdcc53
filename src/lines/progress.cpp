#include "lines/progress.hpp"

#include <algorithm>
#include <string>

#include "console/console.hpp"
#include "lines/line_table.hpp"
#include "lines/shown_name.hpp"
#include "platform/terminal.hpp"

namespace {

// A load shorter than this shows nothing extra at all.
constexpr int64_t kFirstShowMs = 300;
// Then the row is written again this often, while the load goes on.
constexpr int64_t kRefreshMs = 250;

// What stands for the part of a name left out.
constexpr std::string_view kCut = "...";

std::string g_shown_name;
uint64_t g_size = 0;
int64_t g_next_show_ms = 0;
uint64_t g_bytes = 0;

// The name, cut from the front to `room` characters when it is longer: its
// end says most about which file it is.
std::string FittedName(size_t room) {
    if (g_shown_name.size() <= room) return g_shown_name;
    if (room <= kCut.size()) return "";
    return std::string(kCut) + g_shown_name.substr(g_shown_name.size() - (room - kCut.size()));
}

// The row for a window `room` characters wide: the name gives way first, so
// that the figures and "Ctrl+C stops it." show; what still does not fit is cut
// by the console at the window's edge.
std::string ProgressText(size_t room) {
    const std::string head = " Loading ";
    std::string tail = ": " + std::to_string(g_bytes) + " bytes";
    if (g_size > 0) tail += " (" + std::to_string(std::min<uint64_t>(g_bytes * 100 / g_size, 100)) + "%)";
    tail += ", " + std::to_string(LineCount) + " lines held. Ctrl+C stops it.";
    const size_t fixed = head.size() + tail.size();
    return head + FittedName(room > fixed ? room - fixed : 0) + tail;
}

void ShowIfDue() {
    const int64_t now = MonotonicMs();
    if (now < g_next_show_ms) return;
    g_next_show_ms = now + kRefreshMs;
    // The window's width as it is now: it may have narrowed since the last row.
    ConShowTransientRow(ProgressText(static_cast<size_t>(std::max(ConColumns() - 1, 0))));
}

}  // namespace

void LoadProgressStart(std::string_view file_name, uint64_t size) {
    g_shown_name = ShownFileName(file_name);
    g_size = size;
    g_bytes = 0;
    g_next_show_ms = MonotonicMs() + kFirstShowMs;
}

void LoadProgressUpdate(uint64_t bytes_read) {
    g_bytes = bytes_read;
    ShowIfDue();
}

int LoadProgressWaitMs() {
    const int64_t left = g_next_show_ms - MonotonicMs();
    if (left <= 0) {
        ShowIfDue();
        return static_cast<int>(kRefreshMs);
    }
    return static_cast<int>(left);
}
