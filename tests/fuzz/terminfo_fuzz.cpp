// Any bytes as a compiled terminfo entry: the reader never reads outside them
// (AddressSanitizer watches a copy of exactly that size), and an entry it
// refuses sets no capability.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/terminfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(exact.get(), data, size);
    TerminalCapabilities capabilities;
    if (!ParseTerminfoEntry(std::string_view(exact.get(), size), capabilities) &&
        (capabilities.back_colour_erase || capabilities.alternate_screen)) {
        std::fprintf(stderr, "terminfo fuzz: a refused entry set a capability\n");
        std::abort();
    }
    return 0;
}
