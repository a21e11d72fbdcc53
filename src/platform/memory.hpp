#pragma once
// Memory had from the system in one call, not a page fault at a time.

#include <cstddef>

// Asks the system to back the whole pages of [start, start + bytes) with
// memory now: a large buffer that is about to be written through costs one
// call instead of a fault per page. Where the call fails, or the kernel does
// not know it, the pages come by faults as they are first written.
void BackWithMemory(void* start, size_t bytes);
