#pragma once
// The browse screen: a title row, the text area in white on blue, and a status
// row with the file, its line count, the free memory and the lines in view.
// Up/Down move a line, PgUp/PgDn a page, Home/End to the ends, Esc leaves.

#include <cstdint>
#include <string>
#include <string_view>

// Shows the lines of the line table until Esc. Needs TotalLines >= 1.
void BrowseFile(std::string_view file_name);

