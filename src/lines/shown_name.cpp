/*
 * Copies the part of a name after its last backslash, then capitalizes that copy in place.
 */
#include "lines/shown_name.hpp"

std::string ShownFileName(std::string_view file_name) {
    const size_t backslash = file_name.rfind('\\');
    std::string shown(backslash == std::string_view::npos ? file_name : file_name.substr(backslash + 1));
    for (char& ch : shown) {
        // Bytes above 127 pass unchanged, whatever the locale.
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return shown;
}
