#pragma once
// The program's two memory figures, in bytes.

#include <cstdint>

// The system figure: memory the system reports as still available for
// allocation. A seam: tests put a fake figure here.
extern uint64_t (*SystemMemoryFigure)();

// The kernel's own figure, as SystemMemoryFigure gives it by default.
uint64_t KernelAvailableMemory();

// The system figure plus the bytes the line-block arena holds free.
uint64_t FreeMemoryFigure();

// The larger of the system figure and the most free bytes in one arena area.
uint64_t LargestFreeBlock();

// LargestFreeBlock() > threshold, asking the system only when the arena's own
// figure does not already decide it: the answer is the same, at a fraction of
// the cost when it is asked before every line.
bool LargestFreeBlockExceeds(uint64_t threshold);
