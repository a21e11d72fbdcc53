#include "lines/arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

size_t ArenaAreaBytes = 64 * 1024;

namespace {

// Blocks are handed out front to back; an area never reuses released bytes,
// it waits for all of its blocks and then goes back whole.
struct Area {
    uint8_t* base;
    size_t size;
    size_t used;         // bytes handed out so far
    size_t live_blocks;  // blocks not yet released
};

std::vector<Area> g_areas;

bool NewArea(size_t at_least) {
    const size_t size = std::max(ArenaAreaBytes, at_least);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    g_areas.push_back(Area{static_cast<uint8_t*>(memory), size, 0, 0});
    return true;
}

Area* AreaHolding(const uint8_t* block) {
    // Lines are released last first, so the newest areas are searched first.
    for (auto area = g_areas.rbegin(); area != g_areas.rend(); ++area) {
        if (block >= area->base && block < area->base + area->size) return &*area;
    }
    return nullptr;
}

}  // namespace

uint8_t* ArenaObtain(size_t size) {
    if (g_areas.empty() || g_areas.back().size - g_areas.back().used < size) {
        if (!NewArea(size)) return nullptr;
    }
    Area& area = g_areas.back();
    uint8_t* block = area.base + area.used;
    area.used += size;
    ++area.live_blocks;
    return block;
}

void ArenaRelease(uint8_t* block, size_t size) {
    Area* area = AreaHolding(block);
    // A block that was never handed out from this area is not ours to count.
    if (area == nullptr || area->live_blocks == 0 || block + size > area->base + area->used) return;
    if (--area->live_blocks > 0) return;
    munmap(area->base, area->size);
    g_areas.erase(g_areas.begin() + (area - g_areas.data()));
}

uint64_t ArenaFreeBytes() {
    uint64_t free_bytes = 0;
    for (const Area& area : g_areas) free_bytes += area.size - area.used;
    return free_bytes;
}

uint64_t ArenaLargestFree() {
    uint64_t largest = 0;
    for (const Area& area : g_areas) largest = std::max<uint64_t>(largest, area.size - area.used);
    return largest;
}

size_t ArenaAreaCount() { return g_areas.size(); }
