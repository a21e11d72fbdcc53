#include "lines/progress.hpp"

#include <algorithm>
#include <string>

#include "browse/browse.hpp"
#include "console/console.hpp"
#include "platform/terminal.hpp"

namespace {

// A load shorter than this shows nothing extra at all.
constexpr int64_t kFirstShowMs = 300;
// Then the row is written again this often, while the load goes on.
constexpr int64_t kRefreshMs = 250;

std::string g_shown_name;
uint64_t g_size = 0;
int64_t g_next_show_ms = 0;
uint64_t g_bytes = 0;
int32_t g_lines = 0;

std::string ProgressText() {
    std::string text = " Loading " + g_shown_name + ": " + std::to_string(g_bytes) + " bytes";
    if (g_size > 0) text += " (" + std::to_string(std::min<uint64_t>(g_bytes * 100 / g_size, 100)) + "%)";
    text += ", " + std::to_string(g_lines) + " lines held. Ctrl+C stops it.";
    return text;
}

void ShowIfDue() {
    const int64_t now = MonotonicMs();
    if (now < g_next_show_ms) return;
    g_next_show_ms = now + kRefreshMs;
    ConShowTransientRow(ProgressText());
}

}  // namespace

void LoadProgressStart(std::string_view file_name, uint64_t size) {
    g_shown_name = ShownFileName(file_name);
    g_size = size;
    g_bytes = 0;
    g_lines = 0;
    g_next_show_ms = MonotonicMs() + kFirstShowMs;
}

void LoadProgressUpdate(uint64_t bytes_read, int32_t lines_held) {
    g_bytes = bytes_read;
    g_lines = lines_held;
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
