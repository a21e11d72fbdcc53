#pragma once
// The line-block arena: takes areas of memory from the system and hands out
// one small block per line from them. An area goes back to the system once
// every block in it has been released.

#include <cstddef>
#include <cstdint>

// Size of each area taken from the system. Tests make it small.
extern size_t ArenaAreaBytes;

// The next area, when no area is held, is to hold `bytes` (in whole pages):
// a small file's lines take a few pages, not a whole area, and a large file's
// take one area instead of many. It is populated ArenaAreaBytes at a time as
// it is handed out. Where the system has no room that large, and for later
// areas, the size is ArenaAreaBytes again; 0: no size is known, and the first
// area is ArenaAreaBytes too.
void ArenaSizeFirstArea(uint64_t bytes);

// A block of exactly `size` bytes, or nullptr when the system gives no area.
uint8_t* ArenaObtain(size_t size);

// Gives back a block obtained with ArenaObtain, with the size it was obtained with.
void ArenaRelease(uint8_t* block, size_t size);

// Bytes not handed out, over every area still held.
uint64_t ArenaFreeBytes();

// The most bytes not handed out in any one area.
uint64_t ArenaLargestFree();

// Areas still held from the system, their bytes, and how many of those the
// system has been asked to back.
size_t ArenaAreaCount();
uint64_t ArenaHeldBytes();
uint64_t ArenaPopulatedBytes();
