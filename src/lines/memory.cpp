#include "lines/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lines/arena.hpp"

uint64_t (*SystemMemoryFigure)() = KernelAvailableMemory;

namespace {

constexpr uint64_t kUnlimited = UINT64_MAX;

std::string ReadSmallFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

// MemAvailable: the kernel's estimate of how much memory can be allocated
// without swapping, counting reclaimable cache. MemFree alone would miss the
// cache and report far too little.
uint64_t MemAvailableBytes() {
    const std::string meminfo = ReadSmallFile("/proc/meminfo");
    const size_t at = meminfo.find("MemAvailable:");
    if (at == std::string::npos) return 0;
    return std::strtoull(meminfo.c_str() + at + std::strlen("MemAvailable:"), nullptr, 10) * 1024;
}

uint64_t ReadCgroupNumber(const std::string& path) {
    const std::string text = ReadSmallFile(path);
    if (text.empty() || text.compare(0, 3, "max") == 0) return kUnlimited;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// The process's cgroup (v2) path; it does not change during a run, so it is read once.
const std::string& CgroupPath() {
    static const std::string path = [] {
        const std::string self = ReadSmallFile("/proc/self/cgroup");
        const size_t at = self.find("0::");
        if (at == std::string::npos) return std::string();
        return self.substr(at + 3, self.find('\n', at) - (at + 3));
    }();
    return path;
}

// Inside a memory-limited cgroup (v2) the room left under the tightest limit
// of the group and its ancestors; unlimited elsewhere.
uint64_t CgroupHeadroomBytes() {
    std::string group = CgroupPath();
    uint64_t headroom = kUnlimited;
    while (!group.empty() && group != "/") {
        const std::string dir = "/sys/fs/cgroup" + group;
        const uint64_t limit = ReadCgroupNumber(dir + "/memory.max");
        if (limit != kUnlimited) {
            const uint64_t current = ReadCgroupNumber(dir + "/memory.current");
            const uint64_t room = current == kUnlimited || current >= limit ? 0 : limit - current;
            headroom = std::min(headroom, room);
        }
        group.erase(group.rfind('/'));
    }
    return headroom;
}

}  // namespace

uint64_t KernelAvailableMemory() { return std::min(MemAvailableBytes(), CgroupHeadroomBytes()); }

uint64_t FreeMemoryFigure() { return SystemMemoryFigure() + ArenaFreeBytes(); }

uint64_t LargestFreeBlock() { return std::max(SystemMemoryFigure(), ArenaLargestFree()); }

bool LargestFreeBlockExceeds(uint64_t threshold) {
    return ArenaLargestFree() > threshold || SystemMemoryFigure() > threshold;
}
