#pragma once
// The fixed screens: the usage screen and the exit screen, and the wording
// settings they and the browse title row are made of.

#include <string>
#include <string_view>

// Settings: the wording of the banners and the contact host.
constexpr std::string_view kProductName = "Quillo/2";
constexpr std::string_view kRightsWord = "Copyright";
constexpr std::string_view kRightsYear = "2026";
constexpr std::string_view kRightsHolder = "The Quillo Project";
constexpr std::string_view kContactHost = "quillo.example.org";

// The browse screen's title row: the banner, then the site line at once behind it.
constexpr std::string_view TitleBanner = "Quillo/2 (C)2026 Quillo Project";
constexpr std::string_view TitleSiteLine = "  Quillo Board quillo.example.org  ";
static_assert(TitleBanner.size() == 31 && TitleSiteLine.size() == 35, "the title row fills columns 2 to 67");

// The coloured texts, as pipe-coded lines.
std::string TitleBannerCoded();
std::string UsageLineCoded();
std::string ContactLineCoded();
std::string WebLineCoded();

void ShowUsageScreen();

// Releases every line block, last line first, then draws the exit screen.
void ShowExitScreen();
