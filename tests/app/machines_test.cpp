// The machines people run a pager on: little memory, a huge window, a small
// stack, closed standard descriptors. Whatever the limit, the run ends in one
// of the program's own ways, with the terminal put back.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/pty_run.hpp"
#include "support/sanitized.hpp"

namespace {

std::string LinesFile(int count) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) bytes += "line " + std::to_string(n) + std::string(70, '.') + "\r\n";
    return TempFileWith(bytes);
}

// The sanitizers reserve more address space than any of these limits, and
// valgrind keeps a stack and a heap of its own.
bool LimitsMeanNothingHere() { return kSanitized || std::getenv("QUILLO_TEST_WRAPPER") != nullptr; }

class LowMemoryTest : public ::testing::TestWithParam<long> {};

// Under any address-space limit: the system does not start the program, or
// the program ends with the no-memory report and its number, or it runs; and
// the terminal is as it was found in every case.
TEST_P(LowMemoryTest, EndsInOneOfItsOwnWays) {
    if (LimitsMeanNothingHere()) GTEST_SKIP() << "limits do not apply to an instrumented program";
    const std::string file = LinesFile(16000);
    const std::string err = TempFileWith("");
    PtyOptions options;
    options.address_space_kb = GetParam();
    options.stderr_path = err;
    PtyProgram program({file}, options);
    program.PumpUntil([&] { return program.Ended() || program.screen().RowText(25).find("Lines: ") != std::string::npos; });
    if (program.screen().RowText(25).find("Lines: ") != std::string::npos) {
        program.Resize(200, 60);  // a bigger screen to hold
        program.Signal(SIGWINCH);
        program.SendKeys("\x1b[F\x1b");
    }
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value()) << "still running";
    const std::string report = ReadWhole(err);
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << "terminal put back";
    // The system refuses to start it: the exec or the dynamic loader fails
    // (status 127), or the loader dies mapping a library, before the program's
    // first step. Either way nothing is drawn and nothing reported.
    if (ExitedWith(*status, 127) || KilledBy(*status, SIGSEGV)) {
        EXPECT_EQ(program.output(), "") << "the system refused to start it: nothing drawn";
        EXPECT_EQ(report.find("Runtime error"), std::string::npos);
    } else if (ExitedWith(*status, 203)) {
        EXPECT_TRUE(std::regex_match(report, std::regex("Runtime error 203 at [0-9A-F]{8} TID=1\\.\r\n"))) << report;
    } else {
        EXPECT_TRUE(ExitedWith(*status, 0)) << "status " << *status << ", report: " << report;
        EXPECT_EQ(program.screen().RowText(3), "http://quillo.example.org") << "the exit screen";
    }
    unlink(file.c_str());
    unlink(err.c_str());
}

INSTANTIATE_TEST_SUITE_P(AddressSpaceKiB, LowMemoryTest,
                         ::testing::Values(1000, 2000, 2500, 2800, 3000, 3200, 3500, 4000, 4500, 5000, 6000, 8000,
                                           12000, 16000, 24000, 32000, 64000),
                         [](const auto& info) { return std::to_string(info.param); });

// The largest window the kernel can report, at start and as a resize: the
// model takes on its top left corner and the run goes on. The emulator stays
// 80x25 (one of 65535x65535 would not fit either), so what it shows is checked
// after each return to that size, which repaints every cell.
TEST(HugeWindow, LargestSizeAtStartAndAsAResize) {
    const std::string file = LinesFile(2000);  // more lines than the 1000 rows the model takes on
    PtyOptions options;
    options.window_cols = 65535;
    options.window_rows = 65535;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntil([&] { return program.output().find("Quillo Board") != std::string::npos; }));
    ASSERT_TRUE(program.WaitIdle(20000));
    program.ResizeWindow(80, 25);
    program.Signal(SIGWINCH);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    EXPECT_EQ(program.screen().RowText(2).substr(0, 6), "line 1");
    program.ResizeWindow(65535, 65535);
    program.Signal(SIGWINCH);
    program.SendKeys("\x1b[B");
    ASSERT_TRUE(program.WaitIdle(20000));
    program.ResizeWindow(80, 25);
    program.Signal(SIGWINCH);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 2..24"));
    EXPECT_EQ(program.screen().RowText(2).substr(0, 6), "line 2");
    program.SendKeys("\x1b");
    const auto status = program.WaitExit(20000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0)) << *status;
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
    unlink(file.c_str());
}

// Within a 16 KiB stack: browse, End, a resize to a big screen, Esc.
TEST(SmallStack, WholeRunWithinSixteenKiB) {
    if (LimitsMeanNothingHere()) GTEST_SKIP() << "limits do not apply to an instrumented program";
    const std::string file = LinesFile(16000);
    for (int run = 0; run < 4; ++run) {
        const std::string err = TempFileWith("");
        PtyOptions options;
        options.stack_kb = 16;
        options.minimal_environment = true;  // exec itself refuses more than 4 KiB of them
        options.stderr_path = err;
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: ")) << ReadWhole(err);
        program.SendKeys("\x1b[F");
        ASSERT_TRUE(program.WaitIdle());
        program.Resize(300, 100);
        program.Signal(SIGWINCH);
        ASSERT_TRUE(program.PumpUntilShown("15903..16000"));
        program.SendKeys("\x1b");
        const auto status = program.WaitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(ExitedWith(*status, 0)) << *status << " " << ReadWhole(err);
        unlink(err.c_str());
    }
    unlink(file.c_str());
}

// Started with descriptors 0, 1 and 2 closed: the report still reaches
// standard error's place (nowhere) and the exit status is the error number.
TEST(ClosedDescriptors, ReportEndsWithItsNumber) {
    PtyOptions options;
    options.close_standard_fds = true;
    PtyProgram program({"/proc/self/mem"}, options);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 5)) << "status " << *status;
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
}

TEST(ClosedDescriptors, BrowseAndLeave) {
    const std::string file = LinesFile(100);
    PtyOptions options;
    options.close_standard_fds = true;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.SendKeys("\x1b[B");
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(2).substr(0, 6), "line 2");
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    unlink(file.c_str());
}

}  // namespace
