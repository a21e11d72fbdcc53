// Every line-stop finder the processor runs, held to the byte-at-a-time one:
// stops at each place around the strides, none at all, and ranges that end
// against an unreadable page.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lines/line_stop.hpp"

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, in the namespace of the finder's type.
void PrintTo(const NamedLineStopFinder& finder, std::ostream* out) { *out << finder.name; }

namespace {

class LineStopTest : public ::testing::TestWithParam<NamedLineStopFinder> {};

// The reference answer; it relies on the byte-at-a-time finder being first in the list.
const uint8_t* Plain(const uint8_t* from, const uint8_t* to) { return LineStopFinders().front().find(from, to); }

TEST_P(LineStopTest, FindsTheFirstStopWhereverItIs) {
    const LineStopFinder find = GetParam().find;
    for (const uint8_t stop : {uint8_t{13}, uint8_t{26}}) {
        for (size_t length = 0; length <= 300; ++length) {
            // When `at` equals `length`, no stop is placed and the finder must return `to`.
            for (size_t at = 0; at <= length; ++at) {
                // Bytes one off the stops around them, and a second stop later.
                std::vector<uint8_t> bytes(length + 1, 12);
                // Neighbours 12 and 27 catch a comparison that is off by one. They go in before
                // the stops, which would otherwise be overwritten.
                for (size_t i = 0; i < bytes.size(); i += 3) bytes[i] = 27;
                if (at < length) bytes[at] = stop;
                // The later stop is of the other kind, so a finder that looks for one value before
                // the other would return the wrong place.
                if (at + 5 < length) bytes[at + 5] = stop == 13 ? 26 : 13;
                // Start 1 shifts the alignment and can leave the first stop behind: with length 10
                // and `at` 0, the answer is byte 5, offset 4.
                for (const size_t start : {size_t{0}, size_t{1}}) {
                    if (start > length) continue;
                    const uint8_t* from = bytes.data() + start;
                    const uint8_t* to = bytes.data() + length;
                    ASSERT_EQ(find(from, to) - from, Plain(from, to) - from)
                        << GetParam().name << " stop " << int{stop} << " length " << length << " at " << at;
                }
            }
        }
    }
}

TEST_P(LineStopTest, ReadsNothingPastTheRange) {
    const LineStopFinder find = GetParam().find;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(memory);
    std::memset(bytes, 'a', page);
    // The second page directly follows the first, so reading even one byte past `end` faults.
    ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);
    const uint8_t* end = bytes + page;
    for (size_t length = 0; length <= 200; ++length) {
        EXPECT_EQ(find(end - length, end), end) << GetParam().name << " length " << length;
    }
    // A stop in the very last byte must still be found, not lost with the tail after the last full
    // stride.
    bytes[page - 1] = 13;
    EXPECT_EQ(find(bytes, end), end - 1) << GetParam().name;
    munmap(memory, 2 * page);
}

// Relies on the list's order, with the widest finder last.
TEST(LineStop, TheBestIsTheWidestThatRuns) { EXPECT_EQ(BestLineStopFinder(), LineStopFinders().back().find); }

// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Finders, LineStopTest, ::testing::ValuesIn(LineStopFinders()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
