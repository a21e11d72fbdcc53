// Processor faults end the run with their number and exception code.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/end_of_run.hpp"
#include "platform/fault_report.hpp"
#include "support/sanitized.hpp"

namespace {

// Provokes real and simulated processor faults in death-test children, after InstallFaultHandlers,
// and checks the exit status and the line on standard error. The patterns are anchored at both
// ends, so any other output fails the test. The last two tests check the report line and the exit
// status directly, without a fault.
volatile int g_zero = 0;
// The pointer itself is volatile, so it is loaded at run time and the compiler cannot see that the
// store goes to null.
int* volatile g_null = nullptr;

// The volatile frame takes at least 512 bytes a call, and reading it after the inner call keeps
// the recursion from becoming a loop that uses no stack.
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

// The divisor is read from a volatile, so the division is not folded when compiled. The write to
// g_zero would happen in the child only.
TEST(FaultDeathTest, IntegerDivisionByZeroIs200) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer reports the division first";
    EXPECT_EXIT(
        {
            InstallFaultHandlers();
            g_zero = 10 / g_zero;
        },
        ::testing::ExitedWithCode(200), "^Runtime error 200 at [0-9A-F]{8} \\(Exception C000009B\\) TID=1\\.\r\n$");
}

// On Linux this arrives as SIGSEGV, as the null store does, yet it must be reported as 202 and not
// 216. The handler needs a stack of its own to run at all.
TEST(FaultDeathTest, StackOverflowIs202) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer reports the overflow first";
    EXPECT_EXIT(
        {
            InstallFaultHandlers();
            Recurse(0);
        },
        ::testing::ExitedWithCode(202), "^Runtime error 202 at [0-9A-F]{8} \\(Exception 80010001\\) TID=1\\.\r\n$");
}

struct FaultCodeCase {
    const char* name;
    int signal_number;
    int code;  // as the kernel sets si_code for a real fault
    const char* report;
    int number;
};

void PrintTo(const FaultCodeCase& c, std::ostream* os) { *os << c.name; }

class FaultCodeDeathTest : public ::testing::TestWithParam<FaultCodeCase> {};

// The fault table by the kernel's own code: the program sends itself a fault
// signal with that code, which only the kernel could otherwise set.
TEST_P(FaultCodeDeathTest, NumberAndExceptionCode) {
    const FaultCodeCase& c = GetParam();
    // The statement runs in the child, so getpid and gettid name the child and its calling thread;
    // the kernel accepts a code of its own kind only from a process that signals itself.
    EXPECT_EXIT(
        {
            InstallFaultHandlers();
            siginfo_t info{};
            info.si_signo = c.signal_number;
            info.si_code = c.code;
            syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), c.signal_number, &info);
        },
        ::testing::ExitedWithCode(c.number),
        std::string("^Runtime error ") + std::to_string(c.number) + " at [0-9A-F]{8} \\(Exception " + c.report +
            "\\) TID=1\\.\r\n$");
}

// Code 99 stands for a SIGFPE code without a row of its own: it must give 217 with C000001C, as an
// illegal instruction does.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultCodeDeathTest,
    ::testing::Values(FaultCodeCase{"integer_division", SIGFPE, FPE_INTDIV, "C000009B", 200},
                      FaultCodeCase{"integer_overflow", SIGFPE, FPE_INTOVF, "C000009C", 215},
                      FaultCodeCase{"float_invalid", SIGFPE, FPE_FLTINV, "C0000097", 207},
                      FaultCodeCase{"float_subscript", SIGFPE, FPE_FLTSUB, "C0000093", 201},
                      FaultCodeCase{"unknown_float_fault", SIGFPE, 99, "C000001C", 217},
                      FaultCodeCase{"privileged_instruction", SIGILL, ILL_PRVOPC, "C000009D", 218},
                      FaultCodeCase{"illegal_instruction", SIGILL, ILL_ILLOPC, "C000001C", 217},
                      FaultCodeCase{"bus_error", SIGBUS, BUS_ADRERR, "C0000005", 216}),
    [](const auto& info) { return std::string(info.param.name); });

// The address is padded to eight upper-case hex digits, and an exception code of 0 leaves out the
// parenthesis.
TEST(FatalReport, Line) {
    EXPECT_EQ(FatalReportLine(5, 0x1A2B, 0), "Runtime error 5 at 00001A2B TID=1.\r\n");
    EXPECT_EQ(FatalReportLine(-110, 0xFFFFFFFF, 0), "Runtime error -110 at FFFFFFFF TID=1.\r\n");
    EXPECT_EQ(FatalReportLine(216, 0, 0xC0000005), "Runtime error 216 at 00000000 (Exception C0000005) TID=1.\r\n");
}

TEST(FatalReport, ExitCodeIsTheNumbersLowEightBits) {
    // -110 ends in the byte 0x92, so the status is 256 - 110 = 146, while the text keeps the
    // signed number.
    EXPECT_EXIT(FatalError(-110, 0), ::testing::ExitedWithCode(146), "^Runtime error -110 at 00000000 TID=1\\.\r\n$");
    EXPECT_EXIT(FatalError(203, 0x10), ::testing::ExitedWithCode(203), "^Runtime error 203 at 00000010 TID=1\\.\r\n$");
    EXPECT_EXIT(EndProgram(0), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
