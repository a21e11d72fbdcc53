#include "console/keys.hpp"

#include <algorithm>
#include <array>

#include "console/glyphs.hpp"

namespace {

constexpr char kEsc = 0x1B, kBel = 0x07, kCan = 0x18, kSub = 0x1A;
constexpr unsigned char kC1Csi = 0x9B, kC1Ss3 = 0x8F, kC1Osc = 0x9D, kC1Dcs = 0x90, kC1Sos = 0x98,
                        kC1Pm = 0x9E, kC1Apc = 0x9F, kC1St = 0x9C;

// Sequences longer than this are not keys or replies: dropped as they stand.
constexpr size_t kMaxSequence = 128;
// Strings longer than this are dropped as they arrive instead of being kept.
constexpr size_t kMaxKeptString = 512;

// A cut-off sequence waits for more bytes.
constexpr size_t kNeedMore = 0;

enum Key : uint8_t { kUp, kDown, kLeft, kRight, kHome, kEnd, kPageUp, kPageDown, kInsert, kDelete,
                     kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12, kNoKey };

struct ScanSet {
    uint8_t plain, shift, ctrl, alt;
};

// PC BIOS scan codes of each key, plain and with one modifier.
constexpr std::array<ScanSet, kNoKey> kScans = {{
    {kScanUp, kScanUp, 141, 152},
    {kScanDown, kScanDown, 145, 160},
    {kScanLeft, kScanLeft, 115, 155},
    {kScanRight, kScanRight, 116, 157},
    {kScanHome, kScanHome, 119, 151},
    {kScanEnd, kScanEnd, 117, 159},
    {kScanPageUp, kScanPageUp, 132, 153},
    {kScanPageDown, kScanPageDown, 118, 161},
    {kScanInsert, kScanInsert, 146, 162},
    {kScanDelete, kScanDelete, 147, 163},
    {kScanF1, 84, 94, 104},   {60, 85, 95, 105},   {61, 86, 96, 106},   {62, 87, 97, 107},
    {63, 88, 98, 108},   {64, 89, 99, 109},   {65, 90, 100, 110},  {66, 91, 101, 111},
    {67, 92, 102, 112},  {68, 93, 103, 113},  {133, 135, 137, 139}, {134, 136, 138, 140},
}};

constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

// Alt+letter scan codes, a to z.
constexpr std::array<uint8_t, 26> kAltLetter = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct Parser {
    KeyDecoder& decoder;
    DecodedInput& out;
    bool idle;
};

void EmitChar(DecodedInput& out, uint8_t ch) {
    if (ch == 0) {
        // Ctrl+Space: a lone 0 would read as the prefix of a scan code.
        out.keys += std::string("\0\3", 2);
        return;
    }
    out.keys.push_back(static_cast<char>(ch));
}

void EmitScan(DecodedInput& out, uint8_t scan) {
    if (scan == 0) return;
    out.keys.push_back('\0');
    out.keys.push_back(static_cast<char>(scan));
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4). The PC gives one
// modifier's code; Alt wins over Ctrl, Ctrl over Shift, as the BIOS checks them.
uint8_t ScanOf(Key key, int modifier_param) {
    const int mods = std::max(modifier_param, 1) - 1;
    const ScanSet& set = kScans[key];
    if (mods & kAlt) return set.alt;
    if (mods & kCtrl) return set.ctrl;
    if (mods & kShift) return set.shift;
    return set.plain;
}

void EmitKey(DecodedInput& out, Key key, int modifier_param) {
    if (key == kNoKey) return;
    EmitScan(out, ScanOf(key, modifier_param));
}

uint8_t AltScanOf(unsigned char ch) {
    if (ch >= 'a' && ch <= 'z') return kAltLetter[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return kAltLetter[ch - 'A'];
    if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(120 + (ch - '1'));
    if (ch == '0') return 129;
    if (ch == '-') return 130;
    if (ch == '=') return 131;
    if (ch == '\t') return 165;
    return 0;
}

// Alt with a control byte, as the PC gives it: Alt+Backspace 14, Alt+Enter 28,
// Ctrl+Alt+letter that letter's Alt code (Alt wins, as the BIOS checks it).
uint8_t AltControlScan(unsigned char byte) {
    constexpr unsigned char kBackspace = 0x08, kEnter = 0x0D, kDel = 0x7F;
    if (byte == kBackspace || byte == kDel) return 14;
    if (byte == kEnter) return 28;
    if (byte >= 0x01 && byte <= 0x1A) return kAltLetter[byte - 0x01];
    return 0;
}

Key TildeKey(int number) {
    switch (number) {
        case 1: case 7: return kHome;
        case 2: return kInsert;
        case 3: return kDelete;
        case 4: case 8: return kEnd;
        case 5: return kPageUp;
        case 6: return kPageDown;
        case 11: return kF1;
        case 12: return kF2;
        case 13: return kF3;
        case 14: return kF4;
        case 15: return kF5;
        case 17: return kF6;
        case 18: return kF7;
        case 19: return kF8;
        case 20: return kF9;
        case 21: return kF10;
        case 23: return kF11;
        case 24: return kF12;
        default: return kNoKey;
    }
}

// rxvt and the Linux console send Shift+F3 to Shift+F10 as F13 to F20.
Key ShiftedFunctionKey(int number) {
    switch (number) {
        case 25: return kF3;
        case 26: return kF4;
        case 28: return kF5;
        case 29: return kF6;
        case 31: return kF7;
        case 32: return kF8;
        case 33: return kF9;
        case 34: return kF10;
        default: return kNoKey;
    }
}

Key LetterKey(char final) {
    switch (final) {
        case 'A': return kUp;
        case 'B': return kDown;
        case 'C': return kRight;
        case 'D': return kLeft;
        case 'H': return kHome;
        case 'F': return kEnd;
        case 'P': return kF1;
        case 'Q': return kF2;
        case 'R': return kF3;
        case 'S': return kF4;
        default: return kNoKey;
    }
}

// Parameters of a CSI sequence: numbers split at ';', sub-parameters after ':' ignored.
std::vector<int> Numbers(std::string_view params) {
    std::vector<int> numbers(1, 0);
    bool in_sub = false;
    for (char ch : params) {
        if (ch == ';') {
            numbers.push_back(0);
            in_sub = false;
        } else if (ch == ':') {
            in_sub = true;
        } else if (ch >= '0' && ch <= '9' && !in_sub) {
            int& n = numbers.back();
            n = std::min(n * 10 + (ch - '0'), 100000);
        }
    }
    return numbers;
}

int Param(const std::vector<int>& numbers, size_t index, int fallback) {
    return index < numbers.size() && numbers[index] != 0 ? numbers[index] : fallback;
}

void DecodePrivateCsi(const Parser& p, std::string_view params, std::string_view inter, char final) {
    if (params[0] == '>' && final == 'c' && inter.empty()) {
        // Secondary attributes: the terminal's type first (GNU screen 83, tmux 84).
        p.out.replies.push_back({ReplyKind::SecondaryAttributes, Numbers(params.substr(1))[0]});
        return;
    }
    if (params[0] != '?') return;
    const std::vector<int> numbers = Numbers(params.substr(1));
    if (final == 'c' && inter.empty()) {
        p.out.replies.push_back({ReplyKind::DeviceAttributes});
    } else if (final == 'y' && inter == "$" && numbers.size() >= 2 && numbers[0] == 2026) {
        p.out.replies.push_back({ReplyKind::SyncModeReport, numbers[1]});
    } else if (final == 'y' && inter == "$" && numbers.size() >= 2 && numbers[0] == 1007) {
        p.out.replies.push_back({ReplyKind::AltScrollModeReport, numbers[1]});
    }
}

// Kitty's CSI code;mods u form, for keys without a legacy sequence.
void DecodeKittyKey(const Parser& p, const std::vector<int>& numbers) {
    const int code = Param(numbers, 0, 0);
    const int mods = Param(numbers, 1, 1) - 1;
    if (code == kKeyEsc || code == 13 || code == 9) {
        if (code == 9 && (mods & kShift)) return EmitScan(p.out, 15);
        return EmitChar(p.out, static_cast<uint8_t>(code));
    }
    if (code == 127) return EmitChar(p.out, 8);
    if (code < 0x20 || code >= 0x7F) return;
    if (mods & kAlt) return EmitScan(p.out, AltScanOf(static_cast<unsigned char>(code)));
    if ((mods & kCtrl) && code >= 'a' && code <= 'z') return EmitChar(p.out, static_cast<uint8_t>(code - 'a' + 1));
    EmitChar(p.out, static_cast<uint8_t>(code));
}

void DecodeCsi(const Parser& p, std::string_view params, std::string_view inter, char final) {
    if (!params.empty() && params[0] >= '<' && params[0] <= '?') return DecodePrivateCsi(p, params, inter, final);
    const std::vector<int> numbers = Numbers(params);
    const bool rxvt_final = inter == "$" && final == '$';
    if (!inter.empty() && !rxvt_final) return;

    if (final == 'R' && numbers.size() >= 2) {
        TerminalReply report{ReplyKind::CursorPosition, Param(numbers, 0, 1), Param(numbers, 1, 1)};
        const bool modified_f3 = numbers.size() == 2 && numbers[0] == 1 && numbers[1] >= 2 && numbers[1] <= 8;
        if (modified_f3) report.key_scan = ScanOf(kF3, numbers[1]);
        p.out.replies.push_back(report);
        return;
    }
    switch (final) {
        case 'A': case 'B': case 'C': case 'D': case 'H': case 'F':
            return EmitKey(p.out, LetterKey(final), Param(numbers, 1, 1));
        case 'P': case 'Q': case 'R': case 'S':
            if (numbers.size() >= 2) EmitKey(p.out, LetterKey(final), Param(numbers, 1, 1));
            return;
        case 'a': case 'b': case 'c': case 'd': {
            // rxvt Shift+arrows
            constexpr std::array<Key, 4> kArrows = {kUp, kDown, kRight, kLeft};
            if (numbers.size() == 1 && numbers[0] == 0) EmitKey(p.out, kArrows[static_cast<size_t>(final - 'a')], 1 + kShift);
            return;
        }
        case 'Z':
            return EmitScan(p.out, 15);
        case 'u':
            return DecodeKittyKey(p, numbers);
        case '~': {
            const int number = Param(numbers, 0, 0);
            const Key shifted = ShiftedFunctionKey(number);
            if (shifted != kNoKey) return EmitKey(p.out, shifted, 1 + kShift);
            return EmitKey(p.out, TildeKey(number), Param(numbers, 1, 1));
        }
        case '$': case '^': case '@': {
            // rxvt: the final byte carries the modifier.
            const int mods = final == '$' ? kShift : final == '^' ? kCtrl : kCtrl | kShift;
            const int number = Param(numbers, 0, 0);
            Key key = TildeKey(number);
            int mod_param = 1 + mods;
            if (key == kNoKey && (key = ShiftedFunctionKey(number)) != kNoKey) mod_param = 1 + (mods | kShift);
            return EmitKey(p.out, key, mod_param);
        }
        default:
            return;  // focus events, unknown sequences
    }
}

// Parses a CSI sequence whose parameters start at `start`.
size_t ParseCsi(const Parser& p, std::string_view buf, size_t start) {
    if (start < buf.size() && buf[start] == '[') {
        // Linux console F1-F5: ESC [ [ A-E; the second '[' is a final byte of its own.
        if (start + 1 >= buf.size()) return p.idle ? buf.size() : kNeedMore;
        const char final = buf[start + 1];
        if (final >= 'A' && final <= 'E') EmitKey(p.out, static_cast<Key>(kF1 + (final - 'A')), 1);
        return start + 2;
    }
    size_t i = start;
    while (i < buf.size() && buf[i] >= 0x30 && buf[i] <= 0x3F) ++i;
    const size_t inter_start = i;
    while (i < buf.size() && buf[i] >= 0x20 && buf[i] <= 0x2F) ++i;
    const std::string_view params = buf.substr(start, inter_start - start);
    const std::string_view inter = buf.substr(inter_start, i - inter_start);
    const bool rxvt_dollar = inter == "$";
    if (i >= buf.size()) {
        if (i > kMaxSequence) return buf.size();
        if (!p.idle) return kNeedMore;
        if (rxvt_dollar) DecodeCsi(p, params, inter, '$');
        return buf.size();
    }
    const unsigned char byte = static_cast<unsigned char>(buf[i]);
    if (byte >= 0x40 && byte <= 0x7E) {
        DecodeCsi(p, params, inter, static_cast<char>(byte));
        return i + 1;
    }
    // Not a CSI byte: urxvt's Shift form ends at '$'; otherwise the sequence is
    // broken off. CAN and SUB are consumed; anything else starts afresh.
    if (rxvt_dollar) {
        DecodeCsi(p, params, inter, '$');
        return i;
    }
    return (byte == kCan || byte == kSub) ? i + 1 : i;
}

size_t ParseSs3(const Parser& p, std::string_view buf, size_t start) {
    size_t i = start;
    while (i < buf.size() && buf[i] >= '0' && buf[i] <= '9' && i - start < 3) ++i;
    if (i >= buf.size()) {
        if (!p.idle) return kNeedMore;
        if (i == start) EmitScan(p.out, AltScanOf('O'));  // Alt+Shift+O
        return buf.size();
    }
    const int modifier = i > start ? buf[i - 1] - '0' : 1;
    const char final = buf[i];
    const Key key = LetterKey(final);
    if (key != kNoKey) {
        EmitKey(p.out, key, modifier);
    } else if (final >= 'a' && final <= 'd') {
        // rxvt Ctrl+arrows
        constexpr std::array<Key, 4> kCtrlArrows = {kUp, kDown, kRight, kLeft};
        EmitKey(p.out, kCtrlArrows[static_cast<size_t>(final - 'a')], 1 + kCtrl);
    } else if (final == 'M') {
        EmitChar(p.out, 13);  // keypad Enter in application mode
    } else if (final >= 'j' && final <= 'y') {
        constexpr std::string_view kKeypad = "*+,-./0123456789";
        EmitChar(p.out, static_cast<uint8_t>(kKeypad[static_cast<size_t>(final - 'j')]));
    } else if (final == 'X') {
        EmitChar(p.out, '=');
    }
    return i + 1;
}

// Colour replies: OSC 10 or 11 ; rgb:R/G/B with 1 to 4 hex digits a component.
void DecodeOsc(const Parser& p, std::string_view body) {
    ReplyKind kind;
    if (body.substr(0, 3) == "10;") {
        kind = ReplyKind::ForegroundColour;
    } else if (body.substr(0, 3) == "11;") {
        kind = ReplyKind::BackgroundColour;
    } else {
        return;
    }
    std::string_view colour = body.substr(3);
    if (colour.substr(0, 4) != "rgb:") return;
    colour.remove_prefix(4);
    std::array<uint8_t, 3> rgb{};
    for (size_t component = 0; component < 3; ++component) {
        const size_t end = std::min(colour.find('/'), colour.size());
        const std::string_view digits = colour.substr(0, end);
        if (digits.empty() || digits.size() > 4) return;
        unsigned value = 0;
        for (char ch : digits) {
            const int nibble = (ch >= '0' && ch <= '9') ? ch - '0'
                             : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                             : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
            if (nibble < 0) return;
            value = value * 16 + static_cast<unsigned>(nibble);
        }
        const unsigned max = (1u << (4 * digits.size())) - 1;
        rgb[component] = static_cast<uint8_t>((value * 255 + max / 2) / max);
        if (component < 2 && end == colour.size()) return;
        colour.remove_prefix(std::min(end + 1, colour.size()));
    }
    p.out.replies.push_back({kind, 0, 0, rgb[0], rgb[1], rgb[2]});
}

// OSC, DCS, SOS, PM and APC strings run to ST (ESC \ or 0x9C); OSC also to BEL.
size_t ParseString(const Parser& p, std::string_view buf, size_t start, bool osc) {
    for (size_t i = start; i < buf.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(buf[i]);
        if ((osc && byte == kBel) || byte == kC1St) {
            if (osc) DecodeOsc(p, buf.substr(start, i - start));
            return i + 1;
        }
        if (byte == kCan || byte == kSub) return i + 1;
        if (byte == kEsc) {
            if (i + 1 >= buf.size()) break;
            if (buf[i + 1] != '\\') return i;  // ESC breaks the string off and starts anew
            if (osc) DecodeOsc(p, buf.substr(start, i - start));
            return i + 2;
        }
    }
    if (p.idle) return buf.size();
    if (buf.size() > kMaxKeptString) {
        p.decoder.skipping_string = true;
        p.decoder.skip_saw_esc = buf.back() == kEsc;
        return buf.size();
    }
    return kNeedMore;
}

// ESC ESC: Alt with a cursor or function key (rxvt sends Alt+Up as ESC ESC [ A),
// else Alt+Esc, which most terminals send as the pair. Either is an Alt key,
// never the Esc that leaves: an Alt form without a PC code is dropped. Only
// the byte after the pair is looked at, so a flood of Escs costs nothing to hold.
size_t ParseAltSequence(const Parser& p, std::string_view buf) {
    if (buf.size() < 3 && !p.idle) return kNeedMore;
    if (buf.size() < 3 || (buf[2] != '[' && buf[2] != 'O')) {
        EmitScan(p.out, kScanAltEsc);
        return 2;
    }
    DecodedInput inner;
    const Parser inner_parser{p.decoder, inner, p.idle};
    const std::string_view sequence = buf.substr(1);
    const size_t used = buf[2] == '[' ? ParseCsi(inner_parser, sequence, 2) : ParseSs3(inner_parser, sequence, 2);
    if (used == kNeedMore) return kNeedMore;
    if (inner.keys.size() == 2 && inner.keys[0] == '\0') {
        for (const ScanSet& set : kScans) {
            if (set.plain == static_cast<uint8_t>(inner.keys[1])) {
                EmitScan(p.out, set.alt);
                return used + 1;
            }
        }
    }
    p.out.replies.insert(p.out.replies.end(), inner.replies.begin(), inner.replies.end());
    return used + 1;
}

size_t ParseEscape(const Parser& p, std::string_view buf) {
    if (buf.size() == 1) {
        if (!p.idle) return kNeedMore;
        EmitChar(p.out, kKeyEsc);
        return 1;
    }
    const unsigned char next = static_cast<unsigned char>(buf[1]);
    switch (next) {
        case '[': return ParseCsi(p, buf, 2);
        case 'O': return ParseSs3(p, buf, 2);
        case ']': return ParseString(p, buf, 2, true);
        case 'P': case 'X': case '^': case '_': return ParseString(p, buf, 2, false);
        case kEsc: return ParseAltSequence(p, buf);
        default: break;
    }
    if ((next >= 0x20 && next < 0x7F) || next == '\t') {
        EmitScan(p.out, AltScanOf(next));  // Alt+character; one without a PC code is dropped
        return 2;
    }
    if (next >= 0x80) return 1;  // Alt+non-ASCII has no PC code: the character alone counts
    // ESC and a control byte within the Esc wait: Alt with Backspace, Enter or
    // a Ctrl+letter, never Esc and then the key. One without a PC code is dropped.
    EmitScan(p.out, AltControlScan(next));
    return 2;
}

size_t ParseUtf8(const Parser& p, std::string_view buf) {
    const unsigned char lead = static_cast<unsigned char>(buf[0]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4) return 1;
    char32_t cp = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if (i >= buf.size()) return p.idle ? buf.size() : kNeedMore;
        const unsigned char byte = static_cast<unsigned char>(buf[i]);
        if ((byte & 0xC0) != 0x80) return i;
        cp = (cp << 6) | (byte & 0x3F);
    }
    const int ch = Cp437FromCodePoint(cp);
    if (ch >= 0) EmitChar(p.out, static_cast<uint8_t>(ch));
    return length;
}

size_t ParseOne(const Parser& p, std::string_view buf) {
    const unsigned char byte = static_cast<unsigned char>(buf[0]);
    switch (byte) {
        case kEsc: return ParseEscape(p, buf);
        case kC1Csi: return ParseCsi(p, buf, 1);
        case kC1Ss3: return ParseSs3(p, buf, 1);
        case kC1Osc: return ParseString(p, buf, 1, true);
        case kC1Dcs: case kC1Sos: case kC1Pm: case kC1Apc: return ParseString(p, buf, 1, false);
        case 0x7F: EmitChar(p.out, 8); return 1;  // Backspace
        default: break;
    }
    if (byte >= 0x80) return ParseUtf8(p, buf);
    EmitChar(p.out, byte);
    return 1;
}

// Drops the rest of a long string up to its end, which may not have come yet.
void SkipString(KeyDecoder& decoder, std::string_view& bytes) {
    size_t i = 0;
    for (; i < bytes.size() && decoder.skipping_string; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (decoder.skip_saw_esc) {
            decoder.skip_saw_esc = false;
            decoder.skipping_string = false;
            if (byte != '\\') {
                decoder.pending.assign(1, kEsc);  // ESC broke the string off and begins something new
                break;
            }
        } else if (byte == kBel || byte == kC1St || byte == kCan || byte == kSub) {
            decoder.skipping_string = false;
        } else if (byte == kEsc) {
            decoder.skip_saw_esc = true;
        }
    }
    bytes.remove_prefix(i);
}

void ParsePending(KeyDecoder& decoder, DecodedInput& out, bool idle) {
    const Parser parser{decoder, out, idle};
    size_t done = 0;
    while (done < decoder.pending.size() && !decoder.skipping_string) {
        const size_t used = ParseOne(parser, std::string_view(decoder.pending).substr(done));
        if (used == kNeedMore) break;
        done += used;
    }
    decoder.pending.erase(0, decoder.skipping_string ? decoder.pending.size() : done);
}

}  // namespace

void DecodeIdle(KeyDecoder& decoder, int64_t now_ms, DecodedInput& out) {
    if (DecodeWaitMs(decoder, now_ms) != 0) return;
    decoder.skipping_string = false;  // a string that stalls is no reply: give up on it
    decoder.skip_saw_esc = false;
    ParsePending(decoder, out, true);
}

void DecodeBytes(KeyDecoder& decoder, std::string_view bytes, int64_t now_ms, DecodedInput& out) {
    if (bytes.empty()) return;
    DecodeIdle(decoder, now_ms, out);
    decoder.last_byte_ms = now_ms;
    SkipString(decoder, bytes);
    decoder.pending.append(bytes);
    ParsePending(decoder, out, false);
}

int DecodeWaitMs(const KeyDecoder& decoder, int64_t now_ms) {
    if (decoder.pending.empty() && !decoder.skipping_string) return -1;
    const int64_t left = decoder.last_byte_ms + kEscWaitMs - now_ms;
    return static_cast<int>(std::clamp<int64_t>(left, 0, kEscWaitMs));
}
