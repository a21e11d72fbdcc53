#include "platform/terminfo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// term(5): the legacy magic, and ncurses' magic for 32-bit numbers.
constexpr int kLegacyMagic = 0432;
constexpr int kWideNumbersMagic = 01036;

// Positions in the standard capability order (ncurses' Caps).
constexpr int kBceFlag = 28;
constexpr int kSmcupString = 28;
constexpr int kRmcupString = 40;

// ncurses writes no entry larger than this; a larger file is no entry.
constexpr size_t kMaxEntry = 32768;

// A little-endian 16-bit signed number of the entry.
int Short(std::string_view entry, size_t at) {
    const auto low = static_cast<uint8_t>(entry[at]), high = static_cast<uint8_t>(entry[at + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
}

// Where the entry's sections lie, each checked to lie within it.
struct Layout {
    size_t bools = 0, bool_count = 0;
    size_t offsets = 0, string_count = 0;
    size_t table = 0, table_size = 0;
};

bool Locate(std::string_view entry, Layout& layout) {
    if (entry.size() < 12) return false;
    const int magic = Short(entry, 0);
    if (magic != kLegacyMagic && magic != kWideNumbersMagic) return false;
    const int names = Short(entry, 2), bools = Short(entry, 4), numbers = Short(entry, 6), strings = Short(entry, 8),
              table = Short(entry, 10);
    if (names < 0 || bools < 0 || numbers < 0 || strings < 0 || table < 0) return false;
    size_t at = 12 + static_cast<size_t>(names);
    layout.bools = at;
    layout.bool_count = static_cast<size_t>(bools);
    at += layout.bool_count;
    at += at % 2;  // numbers start on an even byte
    at += static_cast<size_t>(numbers) * (magic == kWideNumbersMagic ? 4 : 2);
    layout.offsets = at;
    layout.string_count = static_cast<size_t>(strings);
    layout.table = at + 2 * layout.string_count;
    layout.table_size = static_cast<size_t>(table);
    return layout.table + layout.table_size <= entry.size();
}

bool HasFlag(std::string_view entry, const Layout& layout, int index) {
    return static_cast<size_t>(index) < layout.bool_count && entry[layout.bools + static_cast<size_t>(index)] == 1;
}

// A string capability is there when its offset points at a text ended by NUL
// within the table (-1 absent, -2 cancelled).
bool HasString(std::string_view entry, const Layout& layout, int index) {
    if (static_cast<size_t>(index) >= layout.string_count) return false;
    const int offset = Short(entry, layout.offsets + 2 * static_cast<size_t>(index));
    if (offset < 0 || static_cast<size_t>(offset) >= layout.table_size) return false;
    const std::string_view table = entry.substr(layout.table, layout.table_size);
    return table.find('\0', static_cast<size_t>(offset)) != std::string_view::npos;
}

// The whole file at `path` into `into`, when it is a regular file small
// enough to be an entry. Opening never blocks: a FIFO or a terminal put at an
// entry's path is no entry, and neither is what cannot be read whole.
bool ReadEntry(const std::string& path, std::string& into) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return false;
    }
    static char buffer[kMaxEntry + 1];  // not on the stack: the program keeps within 16 KiB of it
    size_t length = 0;
    ssize_t got = 0;
    while (length < sizeof buffer && (got = read(fd, buffer + length, sizeof buffer - length)) > 0) {
        length += static_cast<size_t>(got);
    }
    close(fd);
    if (got < 0 || length > kMaxEntry) return false;
    into.assign(buffer, length);
    return true;
}

// A file that does not parse as an entry is not found: the search goes on.
bool ReadValidEntry(const std::string& path, std::string& into) {
    Layout layout;
    return ReadEntry(path, into) && Locate(into, layout);
}

// A TERM names an entry file only as a plain name: no folder, no way up.
bool PlainName(std::string_view term) {
    return !term.empty() && term.size() <= 255 && term.find('/') == std::string_view::npos && term != "." &&
           term != "..";
}

// The entry in one folder: under the name's first letter, or its hex code.
bool FindIn(const std::string& folder, std::string_view term, std::string& entry) {
    if (folder.empty()) return false;
    constexpr std::string_view kDigits = "0123456789abcdef";
    const auto first = static_cast<unsigned char>(term[0]);
    const std::string hex{kDigits[first >> 4], kDigits[first & 15]};
    for (const std::string& sub : {std::string(1, term[0]), hex}) {
        if (ReadValidEntry(folder + "/" + sub + "/" + std::string(term), entry)) return true;
    }
    return false;
}

constexpr const char* kSystemFolders[] = {"/etc/terminfo", "/lib/terminfo", "/usr/lib/terminfo", "/usr/share/terminfo"};

bool FindInSystemFolders(std::string_view term, std::string& entry) {
    for (const char* folder : kSystemFolders) {
        if (FindIn(folder, term, entry)) return true;
    }
    return false;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool FindEntry(std::string_view term, std::string& entry) {
    if (FindIn(Env("TERMINFO"), term, entry)) return true;
    if (!Env("HOME").empty() && FindIn(Env("HOME") + "/.terminfo", term, entry)) return true;
    const char* dirs = std::getenv("TERMINFO_DIRS");
    if (dirs != nullptr) {
        const std::string list = dirs;
        for (size_t at = 0; at <= list.size();) {
            const size_t end = std::min(list.find(':', at), list.size());
            const std::string folder = list.substr(at, end - at);
            if (folder.empty() ? FindInSystemFolders(term, entry) : FindIn(folder, term, entry)) return true;
            at = end + 1;
        }
    }
    return FindInSystemFolders(term, entry);
}

}  // namespace

bool ParseTerminfoEntry(std::string_view entry, TerminalCapabilities& capabilities) {
    Layout layout;
    if (!Locate(entry, layout)) return false;
    capabilities.back_colour_erase = HasFlag(entry, layout, kBceFlag);
    capabilities.alternate_screen = HasString(entry, layout, kSmcupString) && HasString(entry, layout, kRmcupString);
    return true;
}

TerminalCapabilities TerminfoCapabilities() {
    TerminalCapabilities capabilities;
    const std::string term = Env("TERM");
    std::string entry;
    if (PlainName(term) && FindEntry(term, entry)) ParseTerminfoEntry(entry, capabilities);
    capabilities.screen_named = term.starts_with("screen");
    capabilities.gnu_screen = capabilities.screen_named && std::getenv("TMUX") == nullptr;
    return capabilities;
}
