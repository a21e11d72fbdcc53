#include "screens/screens.hpp"

#include "console/console.hpp"
#include "console/pipe_writer.hpp"
#include "console/screen.hpp"
#include "lines/line_table.hpp"
#include "screens/wording.hpp"

namespace {

// An address as the screens colour it: the scheme white, each label of the
// host light red, each dot between labels white.
std::string CodedAddress(std::string_view scheme, std::string_view host) {
    std::string coded = "|15";
    coded += scheme;
    coded += "|12";
    for (char ch : host) {
        if (ch == '.') {
            coded += "|15.|12";
        } else {
            coded += ch;
        }
    }
    return coded;
}

}  // namespace

std::string TitleBannerCoded() {
    std::string coded = "|12";
    coded += kProductName;
    coded += " |11(|15";
    coded += kRightsWord.substr(0, 1);
    coded += "|11)|15";
    coded += kRightsWord.substr(1);
    coded += " |09";
    coded += kRightsYear;
    coded += ", |10";
    coded += kRightsHolder;
    return coded;
}

std::string UsageLineCoded() { return "|14Usage |07:  |15QUILLO |07[Drive:[\\Path\\]] |15FileName.Ext"; }

std::string ContactLineCoded() {
    // The second address's scheme follows in the white that the separator set.
    std::string telnet = CodedAddress("telnet://", kContactHost);
    telnet.erase(0, 3);
    return CodedAddress("http://", kContactHost) + "|15 / " + telnet + " |07";
}

std::string WebLineCoded() { return CodedAddress("http://", kContactHost) + "|07"; }

void ShowUsageScreen() {
    ConLearnStartState();  // it clears in the colours found under the cursor
    ConClearScreen();
    PipeWriteLn(TitleBannerCoded());
    ConNewLine();
    PipeWriteLn(UsageLineCoded());
    ConNewLine();
    PipeWriteLn(ContactLineCoded());
}

void ShowExitScreen() {
    for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
    CurAttr = 0x07;
    ConClearScreen();
    PipeWriteLn(TitleBannerCoded());
    ConNewLine();
    PipeWriteLn(WebLineCoded());
}
