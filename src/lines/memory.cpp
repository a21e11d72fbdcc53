#include "lines/memory.hpp"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lines/arena.hpp"

uint64_t (*SystemMemoryFigure)() = KernelAvailableMemory;
const char* ProcRoot = "/proc";
const char* CgroupRoot = "/sys/fs/cgroup";
int (*SystemInfoCall)(struct sysinfo* info) = sysinfo;

namespace {

constexpr uint64_t kNoLimit = UINT64_MAX;

// cgroup v1 writes "no limit" as the largest page-aligned counter, 2^63 less a page.
constexpr uint64_t kV1NoLimitFrom = uint64_t{1} << 62;

// A kernel file kept open once it has been opened: the figure is asked for
// afresh for each area of lines, and reading again at offset 0 costs one call
// where opening costs three. The files found are few (meminfo and three a
// limited group).
// `kept` says whether the descriptor stays open; one that does not (past the
// few kept) is closed by the caller.
int OpenKernelFile(const std::string& path, bool& kept) {
    struct OpenFile {
        std::string path;
        int fd;
    };
    static std::vector<OpenFile> open_files;
    for (const OpenFile& file : open_files) {
        if (file.path != path) continue;
        kept = true;
        return file.fd;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    constexpr size_t kMaxKeptOpen = 32;
    kept = fd >= 0 && open_files.size() < kMaxKeptOpen;
    if (kept) open_files.push_back({path, fd});
    return fd;
}

// The start of a small kernel file, in a buffer of its own: the figures are
// asked for while loading and drawing, which should neither allocate for the
// text nor put it on the stack. Valid until the next call.
std::string_view ReadSmallFile(const std::string& path) {
    static char buffer[16 * 1024];
    bool kept = false;
    const int fd = OpenKernelFile(path, kept);
    if (fd < 0) return {};
    size_t length = 0;
    ssize_t got;
    while (length < sizeof buffer &&
           (got = pread(fd, buffer + length, sizeof buffer - length, static_cast<off_t>(length))) > 0) {
        length += static_cast<size_t>(got);
    }
    if (!kept) close(fd);
    return {buffer, length};
}

// The decimal number at the start of `text` (after blanks), read within the
// text alone: a file read into the shared buffer is followed there by what a
// longer, earlier file left. Saturates rather than wraps.
bool ParseNumber(std::string_view text, uint64_t& value) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos || text[start] < '0' || text[start] > '9') return false;
    value = 0;
    for (size_t at = start; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return true;
}

// The number behind `key` on the line that starts with it ("key: n" or "key n").
bool KeyedNumber(std::string_view text, std::string_view key, uint64_t& value) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.substr(0, key.size()) == key && line.size() > key.size() &&
            (line[key.size()] == ' ' || line[key.size()] == ':')) {
            return ParseNumber(line.substr(key.size() + 1), value);
        }
        at = end + 1;
    }
    return false;
}

// A single-number file such as memory.max: kNoLimit for "max" or no file.
uint64_t FileNumber(const std::string& path) {
    uint64_t value = 0;
    return ParseNumber(ReadSmallFile(path), value) ? value : kNoLimit;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What a group can still take: its limit, less what it uses, but counting the
// file cache it holds as free, since the kernel reclaims that on demand.
uint64_t RoomUnder(uint64_t limit, uint64_t usage, uint64_t reclaimable) {
    const uint64_t held = usage > reclaimable ? usage - reclaimable : 0;
    return held >= limit ? 0 : limit - held;
}

struct CgroupFiles {
    const char* limit;
    const char* usage;
    const char* inactive_file;
    const char* active_file;
    uint64_t no_limit_from;
};

constexpr CgroupFiles kV2Files{"memory.max", "memory.current", "inactive_file", "active_file", kNoLimit};
constexpr CgroupFiles kV1Files{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file",
                               "total_active_file", kV1NoLimitFrom};

uint64_t RoomInGroup(const std::string& dir, const CgroupFiles& files) {
    const uint64_t limit = FileNumber(dir + "/" + files.limit);
    if (limit == kNoLimit || limit >= files.no_limit_from) return kNoLimit;
    const uint64_t usage = FileNumber(dir + "/" + files.usage);
    if (usage == kNoLimit) return limit;  // usage unreadable: the limit is all that is known
    const std::string_view stat = ReadSmallFile(dir + "/memory.stat");
    uint64_t inactive = 0, active = 0;
    KeyedNumber(stat, files.inactive_file, inactive);
    KeyedNumber(stat, files.active_file, active);
    return RoomUnder(limit, usage, SaturatingAdd(inactive, active));
}

// A group with a memory limit, at any level from the process's group up to
// the root of its hierarchy: inside a cgroup namespace that root is the
// container's own group.
struct LimitedGroup {
    std::string dir;
    const CgroupFiles* files;
};

void AddLimitedLevels(const std::string& mount, std::string group, const CgroupFiles& files,
                      std::vector<LimitedGroup>& limited) {
    for (;;) {
        while (!group.empty() && group.back() == '/') group.pop_back();
        if (RoomInGroup(mount + group, files) != kNoLimit) limited.push_back({mount + group, &files});
        if (group.empty()) return;
        group.erase(group.rfind('/'));
    }
}

struct CgroupPaths {
    bool has_v2 = false, has_v1_memory = false;
    std::string v2, v1_memory;
};

// The process's groups, from lines "id:controllers:path" of /proc/self/cgroup:
// id 0 with no controllers is the v2 group; the line naming "memory" the v1 one.
CgroupPaths ReadCgroupPaths() {
    CgroupPaths paths;
    const std::string text(ReadSmallFile(std::string(ProcRoot) + "/self/cgroup"));
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (id == "0" && controllers.empty()) {
            paths.has_v2 = true;
            paths.v2 = path;
        }
        for (size_t from = 0; from <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', from), controllers.size());
            if (controllers.substr(from, comma - from) == "memory") {
                paths.has_v1_memory = true;
                paths.v1_memory = path;
            }
            from = comma + 1;
        }
    }
    return paths;
}

// The limited groups are found once a run (for the roots in force): the
// figure is asked for before every area of lines is loaded, and a group with
// no limit need not be read again.
const std::vector<LimitedGroup>& LimitedGroups() {
    static std::string proc_root, cgroup_root;
    static bool found = false;
    static std::vector<LimitedGroup> limited;
    if (found && proc_root == ProcRoot && cgroup_root == CgroupRoot) return limited;
    found = true;
    proc_root = ProcRoot;
    cgroup_root = CgroupRoot;
    limited.clear();
    const CgroupPaths paths = ReadCgroupPaths();
    if (paths.has_v2) AddLimitedLevels(CgroupRoot, paths.v2, kV2Files, limited);
    if (paths.has_v1_memory) AddLimitedLevels(std::string(CgroupRoot) + "/memory", paths.v1_memory, kV1Files, limited);
    return limited;
}

uint64_t CgroupRoomBytes() {
    uint64_t room = kNoLimit;
    for (const LimitedGroup& group : LimitedGroups()) room = std::min(room, RoomInGroup(group.dir, *group.files));
    return room;
}

// MemAvailable: the kernel's estimate of how much memory can be allocated
// without swapping, counting reclaimable cache. Without /proc (a chroot, a
// bare container) free RAM and buffers from sysinfo(2) come nearest; with
// neither the figure is unknown, and only a failing allocation stops a load.
uint64_t SystemWideAvailable() {
    uint64_t kib = 0;
    if (KeyedNumber(ReadSmallFile(std::string(ProcRoot) + "/meminfo"), "MemAvailable", kib)) return kib * 1024;
    struct sysinfo info{};
    if (SystemInfoCall(&info) == 0) {
        const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
        return (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
    }
    return kUnknownLargeMemory;
}

}  // namespace

uint64_t KernelAvailableMemory() { return std::min(SystemWideAvailable(), CgroupRoomBytes()); }

uint64_t FreeMemoryFigure() { return SaturatingAdd(SystemMemoryFigure(), ArenaFreeBytes()); }

uint64_t LargestFreeBlock() { return std::max(SystemMemoryFigure(), ArenaLargestFree()); }

bool LargestFreeBlockExceeds(uint64_t threshold) {
    return ArenaLargestFree() > threshold || SystemMemoryFigure() > threshold;
}
