#pragma once
// The file's name as the screens show it: the status row of the browse screen
// and the progress row of a long load.

#include <string>
#include <string_view>

// What follows the last backslash, with a-z made capitals and nothing else changed.
std::string ShownFileName(std::string_view file_name);
