#pragma once
// The program's two memory figures, in bytes.

#include <cstdint>

struct sysinfo;

// The system figure: memory the system reports as still available for
// allocation. A seam: tests put a fake figure here.
extern uint64_t (*SystemMemoryFigure)();

// Where the kernel's figures are read: the proc and cgroup file systems, and
// sysinfo(2) when there is no proc. Tests point them at fixture folders.
extern const char* ProcRoot;
extern const char* CgroupRoot;
extern int (*SystemInfoCall)(struct sysinfo* info);

// The figure when the system tells nothing at all: so large that the loader
// goes on until an allocation really fails.
constexpr uint64_t kUnknownLargeMemory = INT64_MAX;

// The kernel's own figure, as SystemMemoryFigure gives it by default: what
// MemAvailable says (free RAM and buffers when there is no /proc), lowered to
// the room under the tightest memory limit of the process's cgroups.
uint64_t KernelAvailableMemory();

// The system figure plus the bytes the line-block arena holds free.
uint64_t FreeMemoryFigure();

// The larger of the system figure and the most free bytes in one arena area.
uint64_t LargestFreeBlock();

// LargestFreeBlock() > threshold, asking the system only when the arena's own
// figure does not already decide it: the answer is the same, at a fraction of
// the cost when it is asked before every line.
bool LargestFreeBlockExceeds(uint64_t threshold);
