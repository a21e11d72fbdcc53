// The loader against a plain read() loop over the same file, and the memory it
// holds for a file of 16000 lines.
//
//   QUILLO_BENCH_DIR=dir loader_bench [benchmark flags]
//   loader_bench --memory FILE

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console/screen.hpp"
#include "lines/arena.hpp"
#include "lines/line_table.hpp"
#include "lines/memory.hpp"

namespace {

std::string BenchFile(const char* name) {
    const char* dir = std::getenv("QUILLO_BENCH_DIR");
    return std::string(dir ? dir : "build/bench-files") + "/" + name;
}

// What any reader of the file must at least do: read it through in blocks as cat does.
size_t PlainRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(kMaxReadBlock);
    size_t total = 0;
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(got);
    close(fd);
    return total;
}

// The least a loader that keeps the lines does: read the file, find each CR,
// and store each line's first 80 bytes as a length-prefixed block in memory
// taken (and touched) at once. No Ctrl-Z, no LF after CR, no memory figure,
// no line spanning two reads: a floor to measure the loader against.
size_t MinimalLoop(const std::string& path) {
    static std::vector<char> buffer(kMaxReadBlock);
    const size_t room = 16000 * 81;
    auto* blocks = static_cast<uint8_t*>(
        mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0));
    size_t used = 0, lines = 0;
    const int fd = open(path.c_str(), O_RDONLY);
    ssize_t got;
    while (lines < 16000 && (got = read(fd, buffer.data(), buffer.size())) > 0) {
        const char* at = buffer.data();
        const char* end = at + got;
        while (lines < 16000 && at < end) {
            const char* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(end - at)));
            const char* stop = cr != nullptr ? cr : end;
            const size_t length = std::min<size_t>(static_cast<size_t>(stop - at), 80);
            blocks[used] = static_cast<uint8_t>(length);
            std::memcpy(blocks + used + 1, at, length);
            used += length + 1;
            ++lines;
            at = stop + (cr != nullptr ? 2 : 0);
        }
    }
    close(fd);
    munmap(blocks, room);
    return lines;
}

void BM_MinimalLoop(benchmark::State& state, const char* name) {
    const std::string path = BenchFile(name);
    size_t lines = 0;
    for (auto _ : state) benchmark::DoNotOptimize(lines = MinimalLoop(path));
    state.counters["lines"] = static_cast<double>(lines);
}

void LoadAndRelease(const std::string& path) {
    ConResetModel(200, 25, 1, 1, 0x07);
    LoadFile(path);
    for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
}

void BM_PlainRead(benchmark::State& state, const char* name) {
    const std::string path = BenchFile(name);
    size_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bytes = PlainRead(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_LoadFile(benchmark::State& state, const char* name) {
    const std::string path = BenchFile(name);
    const size_t bytes = PlainRead(path);
    for (auto _ : state) LoadAndRelease(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["lines"] = TotalLines;
}

// The same load with the system's memory figure answered at no cost: what the
// kernel's figure adds to a load.
void BM_LoadFileFixedFigure(benchmark::State& state, const char* name) {
    const auto kernel_figure = SystemMemoryFigure;
    SystemMemoryFigure = [] { return uint64_t{1} << 32; };
    BM_LoadFile(state, name);
    SystemMemoryFigure = kernel_figure;
}

// The floor under any load that keeps the lines: fresh memory for them, from
// the system, every page touched, then given back.
void BM_FreshMemoryFloor(benchmark::State& state) {
    const size_t bytes = 16000 * 81;
    for (auto _ : state) {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(memory, 1, bytes);
        benchmark::DoNotOptimize(memory);
        munmap(memory, bytes);
    }
}
BENCHMARK(BM_FreshMemoryFloor)->Unit(benchmark::kMicrosecond);

// The load with other area sizes. A regular file goes into one area sized to
// it, so for this file they are the steps in which that area is populated.
void BM_LoadFileAreaSize(benchmark::State& state) {
    const size_t saved = ArenaAreaBytes;
    ArenaAreaBytes = static_cast<size_t>(state.range(0)) * 1024;
    BM_LoadFile(state, "lines16k.txt");
    ArenaAreaBytes = saved;
}
BENCHMARK(BM_LoadFileAreaSize)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_PlainRead, lines16k, "lines16k.txt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MinimalLoop, lines16k, "lines16k.txt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadFile, lines16k, "lines16k.txt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadFileFixedFigure, lines16k, "lines16k.txt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlainRead, nocr100m, "nocr100m.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadFile, nocr100m, "nocr100m.txt")->Unit(benchmark::kMillisecond);

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

// Peak resident memory that loading adds, against the bytes the lines need.
int ReportMemory(const std::string& path) {
    ConResetModel(80, 25, 1, 1, 0x07);
    const long baseline_kb = StatusKb("VmRSS:");
    LoadFile(path);
    const long peak_kb = StatusKb("VmHWM:");
    uint64_t held = sizeof LineTable;
    for (int32_t line = 1; line <= TotalLines; ++line) held += LineText(line).size() + 1;
    const double added = static_cast<double>(peak_kb - baseline_kb) * 1024;
    std::printf("memory: %d lines, blocks and table %.0f bytes, peak over baseline %.0f bytes, ratio %.2f\n",
                TotalLines, static_cast<double>(held), added, added / static_cast<double>(held));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) return ReportMemory(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
