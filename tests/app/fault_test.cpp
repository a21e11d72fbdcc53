// Processor faults end the run with their number and exception code.

#include <gtest/gtest.h>

#include <csignal>

#include "app/end_of_run.hpp"
#include "support/sanitized.hpp"

namespace {

volatile int g_zero = 0;
int* volatile g_null = nullptr;

[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_zero != 0) return 0;  // never: g_zero stays 0, but the compiler cannot know
    return Recurse(depth + 1) + frame[0];
}

TEST(FaultDeathTest, AccessViolationIs216) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer reports the null store first";
    EXPECT_EXIT(
        {
            InstallFaultHandlers();
            *g_null = 1;
        },
        ::testing::ExitedWithCode(216), "^Runtime error 216 at [0-9A-F]{8} \\(Exception C0000005\\) TID=1\\.\r\n$");
}

TEST(FaultDeathTest, IntegerDivisionByZeroIs200) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer reports the division first";
    EXPECT_EXIT(
        {
            InstallFaultHandlers();
            g_zero = 10 / g_zero;
        },
        ::testing::ExitedWithCode(200), "^Runtime error 200 at [0-9A-F]{8} \\(Exception C000009B\\) TID=1\\.\r\n$");
}

TEST(FaultDeathTest, StackOverflowIs202) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer reports the overflow first";
    EXPECT_EXIT(
        {
            InstallFaultHandlers();
            Recurse(0);
        },
        ::testing::ExitedWithCode(202), "^Runtime error 202 at [0-9A-F]{8} \\(Exception 80010001\\) TID=1\\.\r\n$");
}

TEST(FatalReport, Line) {
    EXPECT_EQ(FatalReportLine(5, 0x1A2B, 0), "Runtime error 5 at 00001A2B TID=1.\r\n");
    EXPECT_EQ(FatalReportLine(-110, 0xFFFFFFFF, 0), "Runtime error -110 at FFFFFFFF TID=1.\r\n");
    EXPECT_EQ(FatalReportLine(216, 0, 0xC0000005), "Runtime error 216 at 00000000 (Exception C0000005) TID=1.\r\n");
}

TEST(FatalReport, ExitCodeIsTheNumbersLowEightBits) {
    EXPECT_EXIT(FatalError(-110, 0), ::testing::ExitedWithCode(146), "^Runtime error -110 at 00000000 TID=1\\.\r\n$");
    EXPECT_EXIT(FatalError(203, 0x10), ::testing::ExitedWithCode(203), "^Runtime error 203 at 00000010 TID=1\\.\r\n$");
    EXPECT_EXIT(EndProgram(0), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
