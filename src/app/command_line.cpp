/*
 * Splits an argument text into words kept in g_words, which each SetArgumentText call rebuilds and
 * the count and lookup functions read.
 */
#include "app/command_line.hpp"

#include <string_view>
#include <vector>

namespace {

std::vector<std::string> g_words;

bool Separates(unsigned char byte) { return byte >= 1 && byte <= 32; }

}  // namespace

// Clearing first means a second call replaces the words instead of adding to them.
void SetArgumentText(const std::string& text) {
    g_words.clear();
    // The text ends at its first byte of code 0, as the system's argument text does.
    const std::string_view rest(text.c_str());
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && Separates(static_cast<unsigned char>(rest[i]))) ++i;
        const size_t start = i;
        while (i < rest.size() && !Separates(static_cast<unsigned char>(rest[i]))) ++i;
        // After trailing separators i equals start, so no empty word is stored.
        if (i > start) g_words.emplace_back(rest.substr(start, i - start));
    }
}

void SetArguments(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        // An argument with a blank inside, such as "a b", becomes two words.
        text += argv[i];
    }
    SetArgumentText(text);
}

int ArgCount() { return static_cast<int>(g_words.size()); }

std::string ArgWord(int n) {
    if (n < 1 || n > ArgCount()) return {};
    return g_words[static_cast<size_t>(n - 1)];
}
