#pragma once
// The fixed screens: the usage screen and the exit screen, in the wording of
// wording.hpp.

#include <string>

// The coloured texts, as pipe-coded lines.
std::string TitleBannerCoded();
std::string UsageLineCoded();
std::string ContactLineCoded();
std::string WebLineCoded();

void ShowUsageScreen();

// Releases every line block, last line first, then draws the exit screen.
void ShowExitScreen();
