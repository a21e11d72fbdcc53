#include "lines/arena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/memory.hpp"

// The usual area: a pipe's first, and every one after the first. 256 KiB
// measured fastest for 16000 lines in such areas: fewer system calls and
// memory queries than 64 KiB, less to populate at once than 1 MiB. It is also
// the step in which a larger first area is populated; as a step, 64 KiB to
// 4 MiB measured alike.
size_t ArenaAreaBytes = 256 * 1024;

namespace {

// Blocks are handed out front to back; an area never reuses released bytes,
// it waits for all of its blocks and then goes back whole.
struct Area {
    uint8_t* base;
    size_t size;
    size_t used;         // bytes handed out so far
    size_t populated;    // bytes from the base that the system has been asked to back
    size_t live_blocks;  // blocks not yet released
};

std::vector<Area> g_areas;
size_t g_first_area_bytes = 0;  // the size of the first area, when it is to be smaller

// The most free bytes in any area but the newest: blocks come only from the
// newest, so this changes only when an area is added or given back. Asked
// before every line, it must not cost a walk over all areas.
uint64_t g_largest_free_behind = 0;

uint64_t FreeIn(const Area& area) { return area.size - area.used; }

void RecountFreeBehind() {
    g_largest_free_behind = 0;
    for (size_t i = 0; i + 1 < g_areas.size(); ++i) g_largest_free_behind = std::max(g_largest_free_behind, FreeIn(g_areas[i]));
}

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

uint8_t* MapArea(size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
}

bool NewArea(size_t at_least) {
    const size_t usual = std::max(ArenaAreaBytes, at_least);
    size_t size = g_areas.empty() && g_first_area_bytes > 0 ? std::max(g_first_area_bytes, at_least) : usual;
    uint8_t* memory = MapArea(size);
    // A first area sized to a large file may not fit where a usual one does.
    if (memory == nullptr && size > usual) {
        size = usual;
        memory = MapArea(size);
    }
    if (memory == nullptr) return false;
    if (!g_areas.empty()) g_largest_free_behind = std::max(g_largest_free_behind, FreeIn(g_areas.back()));
    g_areas.push_back(Area{memory, size, 0, 0, 0});
    return true;
}

// Has the system back the area's pages up to `end` and a step beyond, in one
// call rather than a fault per page: every byte of an area is going to be
// handed out, but a large first area may go mostly unused by short lines.
// Where the call fails, or the kernel does not know it, pages come by faults.
void PopulateTo(Area& area, size_t end) {
    if (end <= area.populated) return;
    const size_t to = std::min(area.size, std::max(end, area.populated + ArenaAreaBytes));
    BackWithMemory(area.base + area.populated, to - area.populated);
    area.populated = to;
}

Area* AreaHolding(const uint8_t* block) {
    // Lines are released last first, so the newest areas are searched first.
    for (auto area = g_areas.rbegin(); area != g_areas.rend(); ++area) {
        if (block >= area->base && block < area->base + area->size) return &*area;
    }
    return nullptr;
}

}  // namespace

void ArenaSizeFirstArea(uint64_t bytes) {
    if (!g_areas.empty()) return;
    if (bytes == 0) {
        g_first_area_bytes = 0;
        return;
    }
    const uint64_t pages = (bytes + PageSize() - 1) / PageSize();
    g_first_area_bytes = static_cast<size_t>(std::min<uint64_t>(pages * PageSize(), SIZE_MAX / 2));  // no size that wraps
}

uint8_t* ArenaObtain(size_t size) {
    if (g_areas.empty() || g_areas.back().size - g_areas.back().used < size) {
        if (!NewArea(size)) return nullptr;
    }
    Area& area = g_areas.back();
    uint8_t* block = area.base + area.used;
    area.used += size;
    PopulateTo(area, area.used);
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
    RecountFreeBehind();
}

uint64_t ArenaFreeBytes() {
    uint64_t free_bytes = 0;
    for (const Area& area : g_areas) free_bytes += FreeIn(area);
    return free_bytes;
}

uint64_t ArenaLargestFree() {
    if (g_areas.empty()) return 0;
    return std::max(g_largest_free_behind, FreeIn(g_areas.back()));
}

size_t ArenaAreaCount() { return g_areas.size(); }

uint64_t ArenaHeldBytes() {
    uint64_t held = 0;
    for (const Area& area : g_areas) held += area.size;
    return held;
}

uint64_t ArenaPopulatedBytes() {
    uint64_t populated = 0;
    for (const Area& area : g_areas) populated += area.populated;
    return populated;
}
