// The terminal is put back as it was found, however the program ends.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/pty_run.hpp"

namespace {

struct EndCase {
    const char* name;
    std::string keys;  // sent once the browse screen is up
    int exit_code;     // -1: ended by SIGINT
};

// Test names say which row failed; the row itself need not be dumped.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TerminalModeTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(TerminalModeTest, ModeIsRestored) {
    const TempFile file("one\r\ntwo\r\n");
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    EXPECT_EQ(program.Mode().c_lflag & ECHO, 0u) << "raw while browsing";
    EXPECT_NE(program.Mode().c_lflag & ISIG, 0u) << "interrupt keys still signal";
    program.SendKeys(GetParam().keys);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    if (GetParam().exit_code >= 0) {
        EXPECT_TRUE(ExitedWith(*status, GetParam().exit_code));
    } else {
        EXPECT_TRUE(KilledBy(*status, SIGINT));
    }
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
    EXPECT_NE(program.output().rfind("\x1b[0m"), std::string::npos) << "colours reset for the shell";
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalModeTest,
                         ::testing::Values(EndCase{"esc", "\x1b", 0}, EndCase{"ctrl_c", "\x03", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
