// The loader: the line rules on small fixtures, read through a 128-byte block
// and through the normal one; the report; open and read failures; the arena.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "console/screen.hpp"
#include "lines/arena.hpp"
#include "lines/line_table.hpp"
#include "lines/memory.hpp"
#include "support/pty_run.hpp"
#include "support/sanitized.hpp"

namespace {

using Lines = std::vector<std::string>;

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

Lines NumberedLines(int count) {
    Lines lines;
    for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

std::string Row(int row) {
    std::string text;
    for (int col = 1; col <= Screen.cols; ++col) {
        const Cell& cell = ConCell(col, row);
        if (cell.origin != 0) break;
        text += static_cast<char>(cell.ch);
    }
    return text;
}

Lines HeldLines() {
    Lines held;
    for (int32_t i = 1; i <= TotalLines; ++i) held.emplace_back(LineText(i));
    return held;
}

uint64_t BytesHandedOut() { return ArenaHeldBytes() - ArenaFreeBytes(); }

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConResetModel(200, 5, 1, 1, 0x07);
        ReadBlockBytes = kMaxReadBlock;
    }
    void TearDown() override {
        // Release as the exit screen does: every area must go back.
        for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
        EXPECT_EQ(ArenaAreaCount(), 0u);
        TotalLines = LineCount = 0;
        SystemMemoryFigure = KernelAvailableMemory;
        ArenaAreaBytes = 256 * 1024;
        FileRead = nullptr;
        for (const std::string& path : paths_) unlink(path.c_str());
    }
    std::string Fixture(const std::string& bytes) {
        paths_.push_back(TempFileWith(bytes));
        return paths_.back();
    }
    std::vector<std::string> paths_;
};

struct RuleCase {
    const char* name;
    std::function<std::string()> bytes;
    Lines lines;
    const char* report_start;  // " All " or " Sorry, only "
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class LineRulesTest : public LoaderTest, public ::testing::WithParamInterface<std::tuple<RuleCase, size_t>> {};

TEST_P(LineRulesTest, LinesAndReport) {
    const auto& [c, block] = GetParam();
    const std::string path = Fixture(c.bytes());
    ReadBlockBytes = block;
    LoadFile(path);
    EXPECT_EQ(HeldLines(), c.lines);
    EXPECT_EQ(TotalLines, LineCount);
    EXPECT_EQ(Row(1), std::string(c.report_start) + std::to_string(c.lines.size()) + " Lines of " + path + " read. ");
    EXPECT_EQ(Screen.cursor_row, 2);
    EXPECT_EQ(Screen.cursor_col, 1);
    uint64_t block_bytes = 0;
    for (const std::string& line : c.lines) block_bytes += line.size() + 1;
    EXPECT_EQ(BytesHandedOut(), block_bytes) << "one block of length + 1 bytes per line";
}

const std::string k80(80, 'e'), k81(81, 'f'), k300(300, 'g');

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LineRulesTest,
    ::testing::Combine(
        ::testing::Values(
            RuleCase{"empty", [] { return ""; }, {}, " All "},
            RuleCase{"three_letters_no_line_end", [] { return "abc"; }, {"abc"}, " All "},
            RuleCase{"crlf_at_end_starts_no_line", [] { return "abc\r\n"; }, {"abc"}, " All "},
            RuleCase{"crlf_crlf", [] { return "abc\r\n\r\n"; }, {"abc", ""}, " All "},
            RuleCase{"lone_cr_then_letter", [] { return "ab\rcd"; }, {"ab", "cd"}, " All "},
            RuleCase{"lf_only_is_one_line", [] { return Repeat("0123456\n", 20); },
                     {Repeat("0123456\n", 10)}, " All "},
            RuleCase{"crlf_across_128_byte_reads", [] { return std::string(127, 'x') + "\r\ny"; },
                     {std::string(80, 'x'), "y"}, " All "},
            RuleCase{"cr_ends_block_letter_follows", [] { return std::string(127, 'x') + "\ry"; },
                     {std::string(80, 'x'), "y"}, " All "},
            RuleCase{"lines_of_80_81_300", [] { return std::string(80, 'e') + "\r\n" + std::string(81, 'f') + "\r\n" + std::string(300, 'g') + "\r\nnext"; },
                     {k80, std::string(80, 'f'), std::string(80, 'g'), "next"}, " All "},
            RuleCase{"ctrl_z_at_start", [] { return "\x1a" "abc\r\n"; }, {}, " All "},
            RuleCase{"ctrl_z_mid_line", [] { return "ab\x1a" "cd\r\nef"; }, {"ab"}, " All "},
            RuleCase{"ctrl_z_after_cr", [] { return "ab\r\x1a\ncd"; }, {"ab"}, " All "},
            RuleCase{"ctrl_z_in_skipped_tail", [] { return std::string(300, 'h') + "\x1a\r\nlost"; },
                     {std::string(80, 'h')}, " All "},
            RuleCase{"every_other_byte_kept", [] { return std::string("\0\x01\x1b[2J\x7f\xff", 8); },
                     {std::string("\0\x01\x1b[2J\x7f\xff", 8)}, " All "},
            RuleCase{"exactly_16000_lines", [] { return Repeat("l\r\n", 16000); }, Lines(16000, "l"), " All "},
            RuleCase{"more_than_16000_lines", [] { return Repeat("l\r\n", 16005); }, Lines(16000, "l"), " Sorry, only "}),
        ::testing::Values(size_t{128}, kMaxReadBlock)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_block" + std::to_string(std::get<1>(info.param));
    });

TEST_F(LoaderTest, NumberedLinesKeepTheirOrder) {
    std::string bytes;
    for (const std::string& line : NumberedLines(500)) bytes += line + "\r\n";
    ReadBlockBytes = 128;
    LoadFile(Fixture(bytes));
    EXPECT_EQ(HeldLines(), NumberedLines(500));
}

TEST_F(LoaderTest, FilesThatDoNotOpenWriteNothing) {
    char dir[] = "/tmp/quillo-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const std::string& name : {std::string("/nonexistent/quillo/file"), std::string(dir)}) {
        LoadFile(name);
        EXPECT_EQ(LineCount, 0) << name;
        EXPECT_EQ(TotalLines, 0) << name;
        EXPECT_NE(ConCell(1, 1).origin, 0) << name << ": the screen is untouched";
    }
    rmdir(dir);
}

TEST_F(LoaderTest, NoMemoryBeforeTheFirstLine) {
    SystemMemoryFigure = [] { return uint64_t{80}; };
    const std::string path = Fixture("abc\r\n");
    LoadFile(path);
    EXPECT_EQ(TotalLines, 0);
    EXPECT_EQ(Row(1), " Sorry, only 0 Lines of " + path + " read. ");
}

TEST_F(LoaderTest, MemoryRunsShortAfterSomeLines) {
    static int calls;
    calls = 0;
    SystemMemoryFigure = [] { return uint64_t{calls++ == 0 ? 1000u : 81u - 1}; };
    ArenaAreaBytes = 256;  // three 81-byte blocks, then the arena has to ask the system
    // Through a pipe, whose size is not known: the first area is a usual one.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = Repeat(k80 + "\r\n", 10);
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    LoadFile(path);
    close(ends[0]);
    EXPECT_EQ(TotalLines, 3);
    EXPECT_EQ(Row(1), " Sorry, only 3 Lines of " + path + " read. ");
}

TEST_F(LoaderTest, MemoryFiguresAddTheArenasFreeBytes) {
    SystemMemoryFigure = [] { return uint64_t{5000}; };
    LoadFile(Fixture(Repeat(k80 + "\r\n", 100)));
    EXPECT_EQ(FreeMemoryFigure(), 5000 + ArenaHeldBytes() - 8100);
    EXPECT_EQ(LargestFreeBlock(), std::max<uint64_t>(5000, ArenaHeldBytes() - 8100));
}

uint64_t WholePages(uint64_t bytes) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void ReleaseAll() {
    for (int32_t line = TotalLines; line >= 1; --line) ReleaseLine(line);
    TotalLines = 0;
}

// A regular file's lines take at most a byte more than the file, and a full
// table's at most 81 bytes a slot: the first area holds no more pages than
// that, and is backed only as far as its blocks go.
TEST_F(LoaderTest, FirstAreaIsSizedToTheFile) {
    struct AreaCase {
        const char* name;
        std::string text;
        uint64_t held;
        uint64_t populated_at_most;
    };
    const std::string short_lines = Repeat("ab\r\n", 16000) + std::string(1200000, 'x');
    for (const AreaCase& c : {
             AreaCase{"small file", Repeat("line of a small file\r\n", 100), WholePages(2201), WholePages(2201)},
             AreaCase{"full table", Repeat(k80 + "\r\n", 16000), WholePages(16000 * 81), WholePages(16000 * 81)},
             AreaCase{"short lines, long tail", short_lines, WholePages(short_lines.size() + 1), ArenaAreaBytes},
         }) {
        LoadFile(Fixture(c.text));
        EXPECT_EQ(ArenaAreaCount(), 1u) << c.name;
        EXPECT_EQ(ArenaHeldBytes(), c.held) << c.name;
        EXPECT_LE(ArenaPopulatedBytes(), c.populated_at_most) << c.name;
        EXPECT_GE(ArenaPopulatedBytes(), BytesHandedOut()) << c.name;
        ReleaseAll();
    }
}

using LoaderDeathTest = LoaderTest;

// Loads the file with the address space limited to what is in use now and
// 1 MiB more, room for a few usual areas but not for one area for the whole
// file, and exits 0 if the lines went into three usual areas.
[[noreturn]] void LoadWithRoomForAFewAreas(const std::string& path) {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(2);
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + 1024 * 1024;
    const rlimit address_space{limit, limit};
    setrlimit(RLIMIT_AS, &address_space);
    // The system's figure tells of room for three usual areas, no more.
    SystemMemoryFigure = [] { return uint64_t{ArenaHeldBytes() < 3 * ArenaAreaBytes ? 1024u * 1024 : 0}; };
    LoadFile(path);
    std::_Exit(ArenaAreaCount() == 3 && ArenaHeldBytes() == 3 * ArenaAreaBytes && TotalLines > 9000 ? 0 : 1);
}

// Where the system has no room for a first area that large, lines go into
// areas of the usual size instead, as many as there is room for.
TEST_F(LoaderDeathTest, FirstAreaTooLargeFallsBackToUsualOnes) {
    if (kSanitized) GTEST_SKIP() << "an address-space limit means nothing to a sanitized program";
    const std::string path = Fixture(Repeat(k80 + "\r\n", 16000));
    EXPECT_EXIT(LoadWithRoomForAFewAreas(path), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderDeathTest, ReadErrorsEndTheRunWithTheirNumber) {
    struct ErrorCase {
        int error;
        int exit_code;
        const char* report;
    };
    const std::string path = Fixture(Repeat("line\r\n", 100));
    for (const ErrorCase& c : {ErrorCase{EIO, 5, "^Runtime error 5 at [0-9A-F]{8} TID=1\\.\r\n$"},
                               ErrorCase{ETIMEDOUT, 146, "^Runtime error -110 at [0-9A-F]{8} TID=1\\.\r\n$"}}) {
        static int error;
        error = c.error;
        FileRead = [](int, void*, size_t) -> ssize_t {
            errno = error;
            return -1;
        };
        ReadBlockBytes = 16;
        EXPECT_EXIT(LoadFile(path), ::testing::ExitedWithCode(c.exit_code), c.report);
    }
}

TEST_F(LoaderDeathTest, ReadOfProcSelfMemFailsWithEio) {
    EXPECT_EXIT(LoadFile("/proc/self/mem"), ::testing::ExitedWithCode(5), "^Runtime error 5 at [0-9A-F]{8} TID=1\\.");
}

// A file that grows while it is read outgrows the first area: the next one,
// too large to be had, ends the run as no memory for a line block.
TEST_F(LoaderDeathTest, NoAreaForABlockIs203) {
    ArenaAreaBytes = size_t{1} << 62;
    FileRead = [](int, void* buffer, size_t size) -> ssize_t {
        for (size_t i = 0; i < size; ++i) static_cast<char*>(buffer)[i] = i % 3 == 2 ? '\r' : 'x';
        return static_cast<ssize_t>(size);
    };
    const std::string path = Fixture("abc");  // here, where TearDown removes it, not in the child
    EXPECT_EXIT(LoadFile(path), ::testing::ExitedWithCode(203), "^Runtime error 203 at ");
}

}  // namespace
