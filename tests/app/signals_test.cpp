// Lost terminals and signals: the process ends promptly, by the signal where
// one ended it, and the terminal is left as it was found.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "support/pty_run.hpp"

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string HundredLines() {
    std::string bytes;
    for (int i = 1; i <= 100; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    return TempFileWith(bytes);
}

TEST(LostTerminal, HangUpWhileBrowsingEndsAtOnce) {
    const std::string file = HundredLines();
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.CloseTerminal();
    const auto status = program.WaitExit(1000);
    ASSERT_TRUE(status.has_value()) << "still running a second after the hang-up";
    EXPECT_TRUE(KilledBy(*status, SIGHUP));
    unlink(file.c_str());
}

TEST(LostTerminal, HangUpIgnoredEndsAtTheNextReadWithoutSpinning) {
    const std::string file = HundredLines();
    PtyOptions options;
    options.ignored_signals = {SIGHUP};
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.CloseTerminal();
    const auto status = program.WaitExit(1000);
    ASSERT_TRUE(status.has_value()) << "still running a second after the hang-up";
    EXPECT_TRUE(ExitedWith(*status, 0));
    unlink(file.c_str());
}

struct SignalCase {
    const char* name;
    int signal_number;
    bool while_loading;  // the file is a pipe whose writer stays open
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndingSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignalTest, RestoresTheTerminalAndEndsBySignal) {
    const SignalCase& c = GetParam();
    std::string file;
    int writer = -1;
    if (c.while_loading) {
        file = "/tmp/quillo-fifo-" + std::to_string(getpid()) + "-" + c.name;
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else {
        file = HundredLines();
    }
    const std::string err = TempFileWith("");
    PtyOptions options;
    options.stderr_path = err;
    PtyProgram program({file}, options);
    if (c.while_loading) {
        writer = open(file.c_str(), O_WRONLY);
        ASSERT_EQ(write(writer, "some\r\nlines\r\n", 13), 13);
        program.PumpUntil([&] { return (program.Mode().c_lflag & ECHO) == 0; });
        program.PumpUntilQuiet();
    } else {
        ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    }
    EXPECT_EQ(program.Mode().c_lflag & ECHO, 0u) << "raw while running";
    program.Signal(c.signal_number);
    const auto status = program.WaitExit(2000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(KilledBy(*status, c.signal_number));
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << "terminal put back";
    EXPECT_EQ(ReadWhole(err), "") << "no report";
    if (writer >= 0) close(writer);
    unlink(file.c_str());
    unlink(err.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         ::testing::Values(SignalCase{"term_browsing", SIGTERM, false},
                                           SignalCase{"int_browsing", SIGINT, false},
                                           SignalCase{"quit_browsing", SIGQUIT, false},
                                           SignalCase{"hup_browsing", SIGHUP, false},
                                           SignalCase{"abrt_browsing", SIGABRT, false},
                                           SignalCase{"alrm_browsing", SIGALRM, false},
                                           SignalCase{"usr1_browsing", SIGUSR1, false},
                                           SignalCase{"usr2_browsing", SIGUSR2, false},
                                           SignalCase{"pipe_browsing", SIGPIPE, false},
                                           SignalCase{"xcpu_browsing", SIGXCPU, false},
                                           SignalCase{"xfsz_browsing", SIGXFSZ, false},
                                           SignalCase{"vtalrm_browsing", SIGVTALRM, false},
                                           SignalCase{"prof_browsing", SIGPROF, false},
                                           SignalCase{"sys_browsing", SIGSYS, false},
                                           SignalCase{"trap_browsing", SIGTRAP, false},
                                           SignalCase{"rtmin_browsing", 34, false},
                                           // A fault signal that was sent is no fault: no report
                                           SignalCase{"segv_sent_browsing", SIGSEGV, false},
                                           SignalCase{"bus_sent_browsing", SIGBUS, false},
                                           SignalCase{"fpe_sent_browsing", SIGFPE, false},
                                           SignalCase{"ill_sent_browsing", SIGILL, false},
                                           SignalCase{"term_loading", SIGTERM, true},
                                           SignalCase{"int_loading", SIGINT, true},
                                           SignalCase{"quit_loading", SIGQUIT, true},
                                           SignalCase{"hup_loading", SIGHUP, true},
                                           SignalCase{"usr1_loading", SIGUSR1, true},
                                           SignalCase{"segv_sent_loading", SIGSEGV, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal ignored when the program starts stays ignored: the program goes on.
TEST(Signals, IgnoredAtStartStayIgnored) {
    const std::string file = HundredLines();
    PtyOptions options;
    options.ignored_signals = {SIGUSR1, SIGTERM};
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.Signal(SIGUSR1);
    program.Signal(SIGTERM);
    program.SendKeys("\x1b[B");
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(2), "line 2");
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    unlink(file.c_str());
}

// The child is its own session's leader, so the stop itself is discarded (an
// orphaned process group is not stopped by SIGTSTP); what is seen is that the
// terminal is put back at the stop and taken again, and repainted, at SIGCONT.
TEST(StopAndContinue, TerminalPutBackThenScreenRepainted) {
    const std::string file = HundredLines();
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.Signal(SIGTSTP);
    program.PumpUntil([&] { return SameMode(program.Mode(), program.InitialMode()); });
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << "put back at the stop";
    program.screen().Feed("\x1b[H\x1b[2J$ jobs\r\n[1]+ Stopped");  // what the shell would write meanwhile
    program.Signal(SIGCONT);
    program.PumpUntil([&] { return program.screen().RowText(2) == "line 1"; });
    EXPECT_EQ(program.Mode().c_lflag & ECHO, 0u) << "raw again";
    EXPECT_EQ(program.screen().RowText(1).substr(0, 9), " Quillo/2");
    EXPECT_EQ(program.screen().RowText(2), "line 1");
    EXPECT_EQ(program.screen().RowText(3), "line 2");
    program.SendKeys("\x1b[B");
    program.PumpUntil([&] { return program.screen().RowText(2) == "line 2"; });
    EXPECT_EQ(program.screen().RowText(2), "line 2");
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    unlink(file.c_str());
}

}  // namespace
