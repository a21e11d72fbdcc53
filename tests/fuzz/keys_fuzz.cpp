// Any byte stream, cut into reads anywhere and spread over time: no crash, no
// hang, every byte consumed once the input goes quiet. Then a terminal reply
// or an OSC/DCS/APC string built from the same bytes yields no key at all.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/keys.hpp"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "keys fuzz: %s\n", what);
    std::abort();
}

// Feeds `bytes` in chunks whose sizes and gaps (up to `max_gap_ms`) come from `plan`.
DecodedInput Feed(KeyDecoder& decoder, const std::string& bytes, const std::string& plan, int max_gap_ms) {
    DecodedInput out;
    int64_t now = 0;
    size_t at = 0, step = 0;
    while (at < bytes.size()) {
        const unsigned char choice = plan.empty() ? 7 : static_cast<unsigned char>(plan[step++ % plan.size()]);
        const size_t chunk = 1 + choice % 16;
        DecodeBytes(decoder, std::string_view(bytes).substr(at, chunk), now, out);
        at += chunk;
        now += (choice >> 4) * max_gap_ms / 15;
        DecodeIdle(decoder, now, out);
    }
    DecodeIdle(decoder, now + 1000, out);
    return out;
}

// String content: anything but what ends or breaks off a string.
std::string Body(const std::string& raw) {
    std::string body;
    for (char ch : raw) {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte == 0x07 || byte == 0x1B || byte == 0x18 || byte == 0x1A || byte == 0x9C) continue;
        body += ch;
    }
    return body.substr(0, 2000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string plan = bytes.substr(0, 8);

    KeyDecoder decoder;
    const DecodedInput any = Feed(decoder, bytes, plan, 80);
    Check(decoder.pending.empty() && !decoder.skipping_string, "bytes left unconsumed after the input went quiet");
    for (size_t i = 0; i < any.keys.size(); ++i) {
        if (any.keys[i] == '\0') {
            Check(i + 1 < any.keys.size() && any.keys[i + 1] != '\0', "a 0 without its scan code");
            ++i;
        }
    }

    // Replies and strings arrive in one burst: gaps inside the Esc wait.
    const std::string body = Body(bytes);
    std::string digits;
    for (char ch : bytes) digits += static_cast<char>('0' + static_cast<unsigned char>(ch) % 10);
    digits = digits.substr(0, 12);
    const std::string wrapped[] = {
        "\x1b]" + body + "\x07",
        "\x1b]" + body + "\x1b\\",
        "\x1bP" + body + "\x1b\\",
        "\x1b_" + body + "\x9c",
        "\x9d" + body + "\x9c",
        "\x1b[" + digits + ";" + digits + "R",
        "\x1b[?" + digits + ";" + digits + "c",
        "\x1b[?2026;" + digits + "$y",
    };
    for (const std::string& reply : wrapped) {
        KeyDecoder fresh;
        const DecodedInput out = Feed(fresh, reply, plan, kEscWaitMs - 1);
        Check(out.keys.empty(), "a key came out of a reply or a string");
        Check(fresh.pending.empty() && !fresh.skipping_string, "a reply or string left bytes behind");
    }
    return 0;
}
