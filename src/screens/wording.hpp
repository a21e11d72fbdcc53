#pragma once
// The program's wording: the settings every banner is made of, and the two
// texts of the browse screen's title row, joined from them when compiled.

#include <cstddef>
#include <initializer_list>
#include <string_view>

// Settings: the wording of the banners and the contact host.
constexpr std::string_view kProductName = "Quillo/2";
constexpr std::string_view kRightsWord = "Copyright";
constexpr std::string_view kRightsYear = "2026";
constexpr std::string_view kRightsHolderName = "Quillo Project";  // as the title row names the holder
constexpr std::string_view kRightsHolderArticle = "The ";
constexpr std::string_view kBoardName = "Quillo Board";
constexpr std::string_view kContactHost = "quillo.example.org";

// Texts joined when compiled, so that a setting changed reaches every text
// made of it, and a text's length is checked where it is made.
struct JoinedText {
    char text[96] = {};
    size_t length = 0;

    constexpr JoinedText(std::initializer_list<std::string_view> pieces) {
        for (std::string_view piece : pieces) {
            for (char ch : piece) text[length++] = ch;
        }
    }
    constexpr std::string_view view() const { return {text, length}; }
};

inline constexpr JoinedText kRightsHolderText{kRightsHolderArticle, kRightsHolderName};
inline constexpr JoinedText kTitleBannerText{kProductName, " (C)", kRightsYear, " ", kRightsHolderName};
inline constexpr JoinedText kTitleSiteLineText{"  ", kBoardName, " ", kContactHost, "  "};

// The holder as the usage and exit screens name it.
constexpr std::string_view kRightsHolder = kRightsHolderText.view();

// The browse screen's title row: the banner, then the site line at once behind it.
constexpr std::string_view TitleBanner = kTitleBannerText.view();
constexpr std::string_view TitleSiteLine = kTitleSiteLineText.view();
static_assert(TitleBanner.size() == 31 && TitleSiteLine.size() == 35, "the title row fills columns 2 to 67");
