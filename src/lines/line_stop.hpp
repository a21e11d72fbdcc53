#pragma once
// Where a line stops: the first CR or Ctrl-Z in a run of bytes. The loader
// looks for it in every byte of the file, so it goes as wide as the processor
// lets it.

#include <cstdint>
#include <vector>

// The bytes a line stops at: a CR ends it, a Ctrl-Z ends the file.
inline constexpr uint8_t kCR = 13, kCtrlZ = 26;

// The first CR or Ctrl-Z in [from, to), or `to`. Never reads outside the range.
using LineStopFinder = const uint8_t* (*)(const uint8_t* from, const uint8_t* to);

// The widest finder this processor runs.
LineStopFinder BestLineStopFinder();

struct NamedLineStopFinder {
    const char* name;
    LineStopFinder find;
};

// Every finder this processor runs, the byte-at-a-time one first.
std::vector<NamedLineStopFinder> LineStopFinders();
