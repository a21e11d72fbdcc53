// The memory figure as the kernel gives it: /proc/meminfo, cgroup v2 and v1
// limits with their reclaimable cache, sysinfo(2) without /proc. Each case is
// a fixture folder holding the files a machine of that kind has.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "lines/memory.hpp"

namespace {

// One file of a made-up machine. Write creates the folders above it, so a case names files only
// and a folder exists just because something is in it.
struct FixtureFile {
    std::string path;  // below the fixture root: proc/... or cgroup/...
    std::string text;
};

// The name becomes part of the test's own name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct MemoryCase {
    const char* name;
    std::vector<FixtureFile> files;
    // In bytes, and compared exactly, so a fixture's numbers have to add up to it without
    // rounding.
    uint64_t figure;
};

// GoogleTest finds this by the argument's namespace; without it a failing row would be printed as
// raw bytes.
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kMiB = 1024 * 1024;
// Far above the finite limits in the table, so a limited case cannot pass by returning the host's
// figure. Free and available differ, so that reading the wrong line shows.
const std::string kHostMeminfo = "MemTotal:       32000000 kB\nMemFree:         1000000 kB\nMemAvailable:   16000000 kB\n";
// The kernel's kB is 1024 bytes: 16000000 of them are 16384000000 bytes, which no longer fits 32
// bits.
constexpr uint64_t kHostAvailable = uint64_t{16000000} * 1024;

// Two groups' memory.stat as the kernel writes them: file cache among much else.
std::string V2Stat(uint64_t inactive_file, uint64_t active_file) {
    // The other lines are decoys with small numbers of their own. The text "active_file" also
    // occurs inside "inactive_file", which comes first, so a reader has to match whole keys.
    return "anon 1000\nfile 5000\nkernel 300\nactive_anon 10\ninactive_file " + std::to_string(inactive_file) +
           "\nactive_file " + std::to_string(active_file) + "\nunevictable 0\n";
}
std::string V1Stat(uint64_t inactive_file, uint64_t active_file) {
    // The two plain lines carry 7 bytes each and the total_ lines the values given. A figure built
    // from the plain ones would miss the expected sum, which counts the totals.
    return "cache 1\nrss 2\ninactive_file 7\nactive_file 7\nhierarchical_memory_limit 9223372036854771712\n"
           "total_cache 3\ntotal_inactive_file " + std::to_string(inactive_file) +
           "\ntotal_active_file " + std::to_string(active_file) + "\n";
}

// Points the three globals KernelAvailableMemory depends on (ProcRoot, CgroupRoot, SystemInfoCall)
// at one case's folder and a fixed sysinfo, and puts them back afterwards.
class MemoryFigureTest : public ::testing::TestWithParam<MemoryCase> {
protected:
    void SetUp() override {
        char dir[] = "/tmp/quillo-memory-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        proc_ = root_ + "/proc";
        cgroup_ = root_ + "/cgroup";
        for (const FixtureFile& file : GetParam().files) Write(file.path, file.text);
        // The texts behind both roots are members, so they are still there when the test body runs
        // after SetUp has returned.
        ProcRoot = proc_.c_str();
        CgroupRoot = cgroup_.c_str();
        // Gives (1000 + 24) * 4096 = 4194304 bytes. The unit is not 1, so leaving out the
        // multiplication shows. The lambda captures nothing, so it can stand where the plain
        // function sysinfo stands.
        SystemInfoCall = [](struct sysinfo* info) {
            *info = {};
            info->freeram = 1000;
            info->bufferram = 24;
            info->mem_unit = 4096;
            return 0;
        };
    }
    // The globals outlive the fixture, and AgreesWithTheKernel needs the real paths and the real
    // call, whichever order the tests run in.
    void TearDown() override {
        ProcRoot = "/proc";
        CgroupRoot = "/sys/fs/cgroup";
        SystemInfoCall = sysinfo;
        [[maybe_unused]] const int ignored = system(("rm -rf " + root_).c_str());
    }
    // The path is relative to root_. Cutting at the last slash gives the folder: for
    // cgroup/box/memory.max it makes cgroup/box first, since opening a stream creates no folders.
    // The temporary stream is closed at the end of its statement, so the file is complete on
    // return.
    void Write(const std::string& path, const std::string& text) {
        const std::string full = root_ + "/" + path;
        [[maybe_unused]] const int ignored = system(("mkdir -p " + full.substr(0, full.rfind('/'))).c_str());
        std::ofstream(full) << text;
    }
    std::string root_, proc_, cgroup_;
};

TEST_P(MemoryFigureTest, Figure) { EXPECT_EQ(KernelAvailableMemory(), GetParam().figure); }

// The limited rows expect limit - usage + inactive and active file cache. In v2_cache_full_group
// that is 100 - 100 + 50 = 50 MiB, in v2_namespace_root 50 - 20 + 2 = 32 MiB, in
// v1_memory_controller 200 - 190 + 20 = 30 MiB. With a parent group, the group with the least room
// decides: 80 - 70 = 10 MiB under a child that says max. A missing memory.stat adds no cache, and
// a missing usage counts as none.
INSTANTIATE_TEST_SUITE_P(
    Machines, MemoryFigureTest,
    ::testing::Values(
        MemoryCase{"workstation_meminfo_is_in_kib", {{"proc/meminfo", kHostMeminfo}, {"proc/self/cgroup", "0::/user.slice\n"}}, kHostAvailable},
        // A busy container: its page cache has filled the limit, and is reclaimable.
        MemoryCase{"v2_cache_full_group",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "0::/box\n"},
                    {"cgroup/box/memory.max", "104857600\n"},
                    {"cgroup/box/memory.current", "104857600\n"},
                    {"cgroup/box/memory.stat", V2Stat(30 * kMiB, 20 * kMiB)}},
                   50 * kMiB},
        MemoryCase{"v2_usage_beyond_the_limit_is_no_room",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "0::/box\n"},
                    {"cgroup/box/memory.max", "104857600\n"},
                    {"cgroup/box/memory.current", "120000000\n"},
                    {"cgroup/box/memory.stat", V2Stat(0, 0)}},
                   0},
        // Its own cgroup namespace: the process is in "/", the limit on the mount's root.
        MemoryCase{"v2_namespace_root",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "0::/\n"},
                    {"cgroup/memory.max", "52428800\n"},
                    {"cgroup/memory.current", "20971520\n"},
                    {"cgroup/memory.stat", V2Stat(kMiB, kMiB)}},
                   32 * kMiB},
        MemoryCase{"v2_parent_limit_is_tighter",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "0::/a/b\n"},
                    {"cgroup/a/b/memory.max", "max\n"},
                    {"cgroup/a/b/memory.current", "1000\n"},
                    {"cgroup/a/memory.max", "83886080\n"},
                    {"cgroup/a/memory.current", "73400320\n"},
                    {"cgroup/a/memory.stat", V2Stat(0, 0)}},
                   10 * kMiB},
        // The child's own limit is the tighter one: it counts, not its parent's.
        MemoryCase{"v2_child_limit_is_tighter",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "0::/a/b\n"},
                    {"cgroup/a/b/memory.max", "41943040\n"},
                    {"cgroup/a/b/memory.current", "0\n"},
                    {"cgroup/a/memory.max", "83886080\n"},
                    {"cgroup/a/memory.current", "0\n"}},
                   40 * kMiB},
        // Written by hand, without final newlines: each number is read as it stands,
        // not run on into what a longer file read before it left behind.
        MemoryCase{"v2_numbers_without_newlines",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "0::/box"},
                    {"cgroup/box/memory.max", "104857600"},
                    {"cgroup/box/memory.current", "52428800"},
                    {"cgroup/box/memory.stat", V2Stat(0, 0)}},
                   50 * kMiB},
        MemoryCase{"v2_no_limit_anywhere",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "0::/a\n"},
                    {"cgroup/a/memory.max", "max\n"},
                    {"cgroup/a/memory.current", "73400320\n"}},
                   kHostAvailable},
        MemoryCase{"v2_unreadable_usage_leaves_the_limit",
                   {{"proc/meminfo", kHostMeminfo}, {"proc/self/cgroup", "0::/a\n"}, {"cgroup/a/memory.max", "62914560\n"}},
                   60 * kMiB},
        MemoryCase{"v1_memory_controller",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "12:pids:/box\n4:cpu,memory:/box\n0::/\n"},
                    {"cgroup/memory/box/memory.limit_in_bytes", "209715200\n"},
                    {"cgroup/memory/box/memory.usage_in_bytes", "199229440\n"},
                    {"cgroup/memory/box/memory.stat", V1Stat(15 * kMiB, 5 * kMiB)}},
                   30 * kMiB},
        MemoryCase{"v1_no_limit",
                   {{"proc/meminfo", kHostMeminfo},
                    {"proc/self/cgroup", "4:memory:/box\n"},
                    {"cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
                    {"cgroup/memory/box/memory.usage_in_bytes", "199229440\n"},
                    {"cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
                   kHostAvailable},
        // A chroot or a container without /proc: sysinfo's free RAM and buffers.
        MemoryCase{"no_proc_uses_sysinfo", {}, (1000 + 24) * 4096},
        MemoryCase{"no_meminfo_with_a_cgroup_limit",
                   {{"proc/self/cgroup", "0::/\n"}, {"cgroup/memory.max", "1048576\n"}, {"cgroup/memory.current", "0\n"}},
                   kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes away all three sources at once: neither folder exists and the sysinfo call reports
// failure. This test has no fixture, so it restores the globals itself.
TEST(MemoryFigure, NothingToTellIsUnknownLargeNotZero) {
    ProcRoot = "/nonexistent";
    CgroupRoot = "/nonexistent";
    SystemInfoCall = [](struct sysinfo*) { return -1; };
    // An EXPECT and not an ASSERT, which would return on failure and leave the broken globals to
    // later tests.
    EXPECT_EQ(KernelAvailableMemory(), kUnknownLargeMemory);
    ProcRoot = "/proc";
    CgroupRoot = "/sys/fs/cgroup";
    SystemInfoCall = sysinfo;
}

// On this machine: the figure is the kernel's MemAvailable, in bytes, or less
// under a cgroup limit; never more.
TEST(MemoryFigure, AgreesWithTheKernel) {
    std::ifstream meminfo("/proc/meminfo");
    uint64_t available_kib = 0;
    // Reads word by word: the key keeps its colon, the number follows, and the units are passed
    // over as keys that match nothing.
    for (std::string key; meminfo >> key;) {
        if (key == "MemAvailable:") meminfo >> available_kib;
    }
    // Without a value both bounds below would be zero and say nothing about the figure.
    ASSERT_GT(available_kib, 0u);
    const double figure = static_cast<double>(KernelAvailableMemory());
    const double kernel = static_cast<double>(available_kib) * 1024;
    // The two readings are taken one after the other while other processes run, so a tenth more is
    // allowed.
    EXPECT_LT(figure, kernel * 1.1);
    // A figure left in KiB would be 1/1024 of the kernel's value and fall below this hundredth.
    EXPECT_GT(figure, kernel / 100) << "a unit off, or a limit that is not there";
}

}  // namespace
