// Lost terminals and signals: the process ends promptly, by the signal where
// one ended it, and the terminal is left as it was found.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_run.hpp"

namespace {

TempFile HundredLines() {
    std::string bytes;
    for (int i = 1; i <= 100; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    return TempFile(bytes);
}

TEST(LostTerminal, HangUpWhileBrowsingEndsAtOnce) {
    const TempFile file = HundredLines();
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.CloseTerminal();
    const auto status = program.WaitExit(1000);
    ASSERT_TRUE(status.has_value()) << "still running a second after the hang-up";
    EXPECT_TRUE(KilledBy(*status, SIGHUP));
}

TEST(LostTerminal, HangUpIgnoredEndsAtTheNextReadWithoutSpinning) {
    const TempFile file = HundredLines();
    PtyOptions options;
    options.process.ignored_signals = {SIGHUP};
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.CloseTerminal();
    const auto status = program.WaitExit(1000);
    ASSERT_TRUE(status.has_value()) << "still running a second after the hang-up";
    EXPECT_TRUE(ExitedWith(*status, 0));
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
    if (c.signal_number == SIGRTMAX && std::getenv("QUILLO_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "valgrind keeps the highest real-time signal for itself";
    }
    const TempFile lines = HundredLines();
    std::string file = lines.path();
    int writer = -1;
    if (c.while_loading) {
        file = "/tmp/quillo-fifo-" + std::to_string(getpid()) + "-" + c.name;
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }
    const TempFile err("");
    PtyOptions options;
    options.process.stderr_path = err;
    PtyProgram program({file}, options);
    if (c.while_loading) {
        writer = open(file.c_str(), O_WRONLY);
        ASSERT_EQ(write(writer, "some\r\nlines\r\n", 13), 13);
        ASSERT_TRUE(program.PumpUntil([&] { return (program.Mode().c_lflag & ECHO) == 0; }));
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
    if (c.while_loading) unlink(file.c_str());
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
                                           SignalCase{"rtmax_browsing", SIGRTMAX, false},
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
    const TempFile file = HundredLines();
    PtyOptions options;
    options.process.ignored_signals = {SIGUSR1, SIGTERM};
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
}

// The child is its own session's leader, so its process group is orphaned, as
// in a tmux pane of its own or under ssh -t: the kernel discards the stop.
// Ctrl+Z then changes nothing: the terminal stays raw and keys act at once.
TEST(StopAndContinue, OrphanedGroupGoesOnBrowsing) {
    const TempFile file = HundredLines();
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.SendKeys("\x1a");  // Ctrl+Z, which the terminal turns into SIGTSTP
    program.PumpUntilQuiet(200);
    EXPECT_EQ(program.Mode().c_lflag & (ECHO | ICANON), 0u) << "still raw";
    program.SendKeys("\x1b[B");
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(1).substr(0, 9), " Quillo/2");
    EXPECT_EQ(program.screen().RowText(2), "line 2");
    EXPECT_EQ(program.screen().RowText(25).substr(62), "Lines: 2..24");
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
}

struct StallCase {
    const char* name;
    std::string keys;   // sent once the terminal has stopped reading
    std::string typed;  // typed once the program is held up writing
    int signal_number;  // then sent, unless 0
    int exit_code;      // -1: ends by the signal
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledTerminalTest : public ::testing::TestWithParam<StallCase> {};

// A terminal that reads nothing (XOFF, a frozen emulator) never makes the
// program unkillable, nor its ordinary end hang: it ends within the restore's
// patience, about a second, after an ending signal, and within its bound
// after Esc.
TEST_P(StalledTerminalTest, EndsAnyway) {
    const StallCase& c = GetParam();
    const TempFile file = HundredLines();
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    ASSERT_TRUE(program.WaitIdle());
    program.StopOutput();
    program.SendKeys(c.keys);
    program.WaitExitWithoutReading(200);  // it reads the keys and waits for room
    program.SendKeys(c.typed);
    if (c.signal_number != 0 && c.typed.empty()) program.Signal(c.signal_number);
    const int64_t sent = SteadyMs();
    const auto status = program.WaitExitWithoutReading(c.signal_number != 0 ? 1500 : 2000);
    const int64_t took = SteadyMs() - sent;
    program.StartOutput();
    ASSERT_TRUE(status.has_value()) << "still running with the terminal stalled";
    if (c.exit_code < 0) {
        EXPECT_TRUE(KilledBy(*status, c.signal_number)) << *status;
    } else {
        EXPECT_TRUE(ExitedWith(*status, c.exit_code)) << *status;
    }
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << "put back after " << took << " ms";
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledTerminalTest,
                         ::testing::Values(StallCase{"term_while_writing", "\x1b[6~", "", SIGTERM, -1},
                                           StallCase{"hup_while_writing", "\x1b[6~", "", SIGHUP, -1},
                                           StallCase{"ctrl_c_while_writing", "\x1b[6~", "\x03", SIGINT, -1},
                                           StallCase{"esc_ends_within_its_bound", "\x1b", "", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shell with job control in the terminal, the program started from it.
class JobControlShell {
public:
    explicit JobControlShell(const std::string& term = "xterm-256color", bool alternate_screen = true)
        : shell_({"--norc", "--noprofile", "-i"}, Options(term, alternate_screen)) {
        EXPECT_TRUE(shell_.PumpUntilShown("$"));
    }
    PtyProgram& operator*() { return shell_; }
    PtyProgram* operator->() { return &shell_; }
    void Run(const std::string& command) { shell_.SendKeys(command + "\r"); }
    // Runs `command`, which prints "pid=" and the pid of what it started; that pid.
    pid_t RunForPid(const std::string& command) {
        const size_t before = shell_.output_size();
        Run(command);
        EXPECT_TRUE(shell_.PumpUntilShown("pid="));
        std::smatch match;
        const std::string shown = shell_.output().substr(before);
        return std::regex_search(shown, match, std::regex("pid=([0-9]+)")) ? std::stoi(match[1]) : -1;
    }
    // Starts the program on `file` and stops it with Ctrl+Z once it browses.
    void BrowseThenStop(const std::string& file) {
        Run(std::string(QUILLO_BINARY) + " " + file);
        ASSERT_TRUE(shell_.PumpUntilShown("Lines: 1..23"));
        shell_.SendKeys("\x1a");
        ASSERT_TRUE(shell_.PumpUntilShown("Stopped"));
    }
    // Down moves the page the program shows; Esc leaves it through its exit
    // screen; the shell then ends.
    void MoveDownLeaveAndExit() {
        shell_.SendKeys("\x1b[B");
        ASSERT_TRUE(shell_.PumpUntilShown("Lines: 2..24"));
        shell_.SendKeys("\x1b");
        ASSERT_TRUE(PromptAfterExitScreen());
        Run("exit");
        EXPECT_TRUE(shell_.WaitExit().has_value());
    }
    // The program has left through its exit screen, and the shell prompts below it.
    bool PromptAfterExitScreen() {
        return shell_.PumpUntil([&] { return shell_.screen().RowText(3) == "http://quillo.example.org" &&
                                             shell_.screen().RowText(4).substr(0, 1) == "$"; });
    }

private:
    static PtyOptions Options(const std::string& term, bool alternate_screen) {
        PtyOptions options;
        options.terminal.term = term;
        options.terminal.alternate_screen = alternate_screen;
        options.process.binary = "/bin/bash";
        options.process.env = {"PS1=$ ", "HISTFILE=/dev/null", "PROMPT_COMMAND="};
        return options;
    }
    PtyProgram shell_;
};

// Ctrl+Z stops it for real under a job-control shell; a resize while it is
// stopped is seen at fg, and the page is drawn for the new size.
TEST(JobControl, ResizeWhileStoppedIsDrawnAtFg) {
    const TempFile file = HundredLines();
    JobControlShell shell;
    shell.BrowseThenStop(file);
    if (::testing::Test::HasFatalFailure()) return;
    shell->Resize(60, 20);
    shell.Run("fg");
    ASSERT_TRUE(shell->PumpUntil([&] { return shell->screen().RowText(20).find("Lines: 1..18") != std::string::npos; }));
    shell->PumpUntilQuiet(100);
    EXPECT_EQ(shell->screen().RowText(1).substr(0, 9), " Quillo/2");
    EXPECT_EQ(shell->screen().RowText(2), "line 1");
    EXPECT_EQ(shell->screen().RowText(19), "line 18");
    EXPECT_EQ(shell->screen().RowText(20).substr(47), "Lines: 1..18");
    shell->SendKeys("\x1b");
    ASSERT_TRUE(shell.PromptAfterExitScreen());
    shell.Run("exit");
    EXPECT_TRUE(shell->WaitExit().has_value());
}

// Started in the background it stops at once, as it takes the terminal; then
// `kill %1` (SIGTERM and SIGCONT) ends it by SIGTERM instead of stopping it again.
TEST(JobControl, BackgroundJobCanBeKilled) {
    const TempFile file = HundredLines();
    JobControlShell shell;
    shell.Run(std::string(QUILLO_BINARY) + " " + file + " &");
    shell.Run("sleep 0.3; jobs");
    ASSERT_TRUE(shell->PumpUntilShown("Stopped"));
    // Waits for the process itself: bash's job table may still say stopped.
    shell.Run("kill %1; for i in $(seq 40); do kill -0 $! 2>/dev/null || break; sleep 0.05; done; wait $!; echo status=$?");
    EXPECT_TRUE(shell->PumpUntilShown("status=143", 3000));
    shell.Run("exit");
    EXPECT_TRUE(shell->WaitExit().has_value());
}

// In the background, then brought to the foreground: it takes the terminal
// only then, and browses.
TEST(JobControl, BackgroundJobBrowsesAtFg) {
    const TempFile file = HundredLines();
    JobControlShell shell;
    shell.Run(std::string(QUILLO_BINARY) + " " + file + " &");
    shell.Run("sleep 0.3; fg");
    ASSERT_TRUE(shell->PumpUntilShown("Lines: 1..23"));
    shell.MoveDownLeaveAndExit();
}

// The processor time a process has used so far, in clock ticks (user and
// system); -1 once it is gone.
long CpuTicksOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.rfind(')') == std::string::npos) return -1;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Started in the background with SIGTTOU ignored, so that no stop can be had:
// it waits, drawing nothing and without spinning, until fg brings it to the
// foreground, and then browses.
TEST(JobControl, BackgroundStartWithTtouIgnoredWaitsForFg) {
    const TempFile file = HundredLines();
    JobControlShell shell;
    const size_t before = shell->output_size();
    const pid_t pid = shell.RunForPid("(trap '' TTOU; exec " + std::string(QUILLO_BINARY) + " " + file + ") & echo pid=$!");
    ASSERT_GT(pid, 0);
    shell.Run("sleep 1; echo waited-$((40 + 2))");
    ASSERT_TRUE(shell->PumpUntilShown("waited-42", 5000));
    const long ticks = CpuTicksOf(pid);
    EXPECT_EQ(shell->output().substr(before).find("Quillo/2"), std::string::npos) << "drew from the background";
    EXPECT_LT(ticks, 20) << "spun in the background: " << ticks << " ticks";
    shell.Run("fg");
    ASSERT_TRUE(shell->PumpUntilShown("Lines: 1..23"));
    shell.MoveDownLeaveAndExit();
}

// Started in a background group that is orphaned (its parent gone, no shell
// to stop to): the stop it asks for is discarded, and it gives up stopping
// and goes on, without spinning, to its end, as without a terminal: it can
// never read this one, and what it wrote would go over the shell's screen.
TEST(JobControl, OrphanedBackgroundStartGoesOnWithoutSpinning) {
    const TempFile file = HundredLines();
    JobControlShell shell;
    const size_t before = shell->output_size();
    const pid_t pid = shell.RunForPid("( (sleep 0.3; exec " + std::string(QUILLO_BINARY) + " " + file + ") & echo pid=$! )");
    ASSERT_GT(pid, 0);
    long ticks = 0;
    const bool ended = shell->PumpUntil(
        [&] {
            const long now = CpuTicksOf(pid);
            if (now < 0) return true;
            ticks = now;
            return false;
        },
        5000);
    EXPECT_TRUE(ended) << "still running after 5 s: " << ticks << " ticks";
    EXPECT_LT(ticks, 50) << "spun: " << ticks << " ticks";
    // It cannot read the terminal, so it wrote nothing to it either: no query
    // whose replies the shell would read as typed.
    const std::string after = shell->output().substr(before);
    EXPECT_EQ(after.find("\x1b[6n"), std::string::npos) << "queried from the background";
    EXPECT_EQ(after.find("Quillo/2"), std::string::npos) << "drew from the background";
    shell.Run("echo still-$((40 + 2))");
    ASSERT_TRUE(shell->PumpUntilShown("still-42"));
    EXPECT_EQ(shell->screen().RowText(5), "still-42") << "the shell read something else as typed";
    shell.Run("exit");
    EXPECT_TRUE(shell->WaitExit().has_value());
}

// Ctrl+Z then `bg`: a job in the background draws nothing over the shell; it
// stops, as a program that reads the terminal would, and `fg` brings it back
// raw, with its page.
TEST(JobControl, BgDrawsNothingAndFgBrowses) {
    const TempFile file = HundredLines();
    JobControlShell shell;
    shell.BrowseThenStop(file);
    if (::testing::Test::HasFatalFailure()) return;
    const size_t before_bg = shell->output_size();
    shell.Run("bg; sleep 0.5; jobs; echo listed-$((40 + 2))");
    ASSERT_TRUE(shell->PumpUntilShown("listed-42"));
    const std::string after_bg = shell->output().substr(before_bg);
    EXPECT_EQ(after_bg.find("Quillo/2"), std::string::npos) << "drew from the background";
    EXPECT_NE(after_bg.find("Stopped"), std::string::npos) << "still running in the background";
    shell.Run("fg");
    ASSERT_TRUE(shell->PumpUntil([&] { return shell->screen().RowText(1).substr(0, 9) == " Quillo/2"; }));
    shell.MoveDownLeaveAndExit();
}

// An ending signal that comes while the start-up replies are still on their
// way waits for them (bounded) and drops them: none is left for the shell.
TEST(Signals, EndingSignalSwallowsRepliesOnTheirWay) {
    const TempFile file = HundredLines();
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        PtyOptions options;
        options.process.hold_terminal = true;
        options.replies.delay_ms = 400;
        options.replies.foreground = Rgb{0xAA, 0xAA, 0xAA};
        options.replies.background = Rgb{0, 0, 0};
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntilShown("Lines: ")) << signal_number;
        program.Signal(signal_number);
        const auto status = program.WaitExit(3000);
        ASSERT_TRUE(status.has_value()) << signal_number;
        EXPECT_TRUE(KilledBy(*status, signal_number)) << signal_number;
        EXPECT_EQ(program.EchoedAfterTheEnd(), "") << "replies left for the shell after signal " << signal_number;
        EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << signal_number;
    }
}

// A storm of ending signals while the end waits for replies a terminal never
// sends: the end runs once, on the first signal, which is the one the program
// dies by, with the terminal put back and the alternate screen left.
TEST(Signals, StormOfEndingSignalsEndsByTheFirst) {
    constexpr double kBoundMs = 1500;  // the program's wait for owed replies
    if (std::getenv("QUILLO_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "valgrind keeps some signals for itself";
    const TempFile file = HundredLines();
    PtyOptions options;
    options.replies.silent = true;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    // The first page's queries went out with it: their replies are owed
    // until their bound, 1.5 s from then, and no longer.
    const double asked_ms = program.last_output_ms();
    ASSERT_TRUE(program.screen().alternate_screen);
    program.Signal(SIGTERM);
    std::vector<int> others = {SIGINT,  SIGQUIT, SIGHUP,  SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE,
                               SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS, SIGTRAP, SIGIO, SIGPWR, SIGSTKFLT};
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) others.push_back(signal_number);
    for (const int signal_number : others) {
        usleep(2000);
        program.Signal(signal_number);
    }
    const auto status = program.WaitExit(8000);
    ASSERT_TRUE(status.has_value()) << "waited for replies that never come, past their bound";
    // The replies are awaited within their bound, not until a key comes: the
    // end comes by the bound, with a margin no loaded machine uses up.
    EXPECT_LT(SteadyMsPrecise() - asked_ms, (kBoundMs + 3000) * TimeScale()) << "waited past the bound";
    EXPECT_TRUE(KilledBy(*status, SIGTERM)) << "status " << *status;
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << "terminal put back";
    EXPECT_FALSE(program.screen().alternate_screen) << "still on the alternate screen";
}

// An ending signal while the first frame of a huge window is still going out
// to a terminal that has not read yet: the alternate screen that frame turned
// on is left on the way out.
TEST(Signals, EndingSignalDuringTheFirstFrameLeavesTheAlternateScreen) {
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += std::string(80, 'x') + "\r\n";
    const TempFile file(lines);  // a frame of some 100 KB, past the pty's buffer
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        PtyOptions options;
        options.window.cols = 2000;
        options.window.rows = 1000;
        PtyProgram program({file}, options);
        program.WaitExitWithoutReading(300 * TimeScale());  // the frame fills the terminal's buffer
        program.Signal(signal_number);
        const auto status = program.WaitExit(10000);
        ASSERT_TRUE(status.has_value()) << signal_number;
        EXPECT_TRUE(KilledBy(*status, signal_number)) << signal_number << ": status " << *status;
        EXPECT_FALSE(program.screen().alternate_screen) << signal_number << ": still on the alternate screen";
        EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << signal_number;
    }
}

// Scroll margins an earlier program left set are reset on the way out, also
// when an ending signal comes during the load, before any update was drawn:
// the shell's line feeds at the bottom then scroll the whole screen again.
TEST(Signals, EndingSignalDuringTheLoadResetsLeftMargins) {
    const std::string fifo = "/tmp/quillo-fifo-margins-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PtyOptions options;
    options.terminal.screen_before = "\x1b[5;10r\x1b[25;1Hprompt$ ";
    PtyProgram program({fifo}, options);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "some\r\nlines\r\n", 13), 13);
    ASSERT_TRUE(program.PumpUntil([&] { return (program.Mode().c_lflag & ECHO) == 0; }));
    program.PumpUntilQuiet();
    program.Signal(SIGTERM);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(KilledBy(*status, SIGTERM));
    const int before = program.screen().scrollback_lines;
    program.screen().Feed("\x1b[25;1H\n\n\n");
    EXPECT_EQ(program.screen().scrollback_lines - before, 3) << "the margins were left set";
    close(writer);
    unlink(fifo.c_str());
}

struct FgCase {
    const char* name;
    const char* term;
    bool alternate_screen;
    std::string meanwhile;  // what the shell runs while the program is stopped, before fg
};

void PrintTo(const FgCase& c, std::ostream* os) { *os << c.name; }

class FgTest : public ::testing::TestWithParam<FgCase> {};

TEST_P(FgTest, RedrawsTheWholePage) {
    const FgCase& c = GetParam();
    const TempFile file = HundredLines();
    JobControlShell shell(c.term, c.alternate_screen);
    shell.BrowseThenStop(file);
    if (::testing::Test::HasFatalFailure()) return;
    shell.Run(c.meanwhile + "fg");
    ASSERT_TRUE(shell->PumpUntil([&] {
        for (int row = 1; row <= 25; ++row) {
            if (shell->screen().RowText(row).find("Stopped") != std::string::npos) return false;
        }
        return shell->screen().RowText(25).find("Lines: 1..23") != std::string::npos;
    }));
    shell->PumpUntilQuiet(100);
    EXPECT_EQ(shell->screen().RowText(1).substr(0, 9), " Quillo/2");
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(shell->screen().RowText(row), "line " + std::to_string(row - 1)) << row;
    EXPECT_EQ(shell->screen().RowText(25).substr(0, 7), " File: ");
    EXPECT_EQ(shell->screen().RowText(25).substr(62), "Lines: 1..23");
    // A Down after it moves the whole page, whatever the shell left set.
    shell->SendKeys("\x1b[B");
    ASSERT_TRUE(shell->PumpUntilShown("Lines: 2..24"));
    shell->PumpUntilQuiet(100);
    EXPECT_EQ(shell->screen().RowText(1).substr(0, 9), " Quillo/2");
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(shell->screen().RowText(row), "line " + std::to_string(row)) << row;
    shell->SendKeys("\x1b");
    ASSERT_TRUE(shell.PromptAfterExitScreen());
    shell.Run("exit");
    EXPECT_TRUE(shell->WaitExit().has_value());
}

// Ctrl+Z and fg at the same size: the shell wrote its "Stopped" line over the
// page meanwhile (on the same screen where there is no alternate one), and
// the page comes back whole; also after the shell set scroll margins and
// origin mode while the program was stopped.
INSTANTIATE_TEST_SUITE_P(JobControl, FgTest,
                         ::testing::Values(FgCase{"same_size", "xterm-256color", true, ""},
                                           FgCase{"linux_console", "linux", false, ""},
                                           FgCase{"gnu_screen", "screen", false, ""},
                                           FgCase{"margins_and_origin_set_meanwhile", "xterm-256color", true,
                                                  "printf '\\033[5;10r\\033[?6h'; "},
                                           FgCase{"margins_and_origin_set_meanwhile_on_the_same_screen", "linux",
                                                  false, "printf '\\033[5;10r\\033[?6h'; "}),
                         [](const auto& info) { return std::string(info.param.name); });

// dash, unlike bash, does not put the terminal back for a job it stops: after
// Ctrl+Z and bg the shell's terminal is cooked, so typing echoes and Enter
// runs the line.
TEST(JobControl, DashGetsACookedTerminalAfterBg) {
    const TempFile file = HundredLines();
    PtyOptions options;
    options.process.binary = "/bin/dash";
    options.process.env = {"PS1=$ ", "ENV="};
    PtyProgram shell({"-i"}, options);
    ASSERT_TRUE(shell.PumpUntilShown("$"));
    shell.SendKeys(std::string(QUILLO_BINARY) + " " + file + "\r");
    ASSERT_TRUE(shell.PumpUntilShown("Lines: 1..23"));
    shell.SendKeys("\x1a");
    shell.PumpUntilQuiet(300);
    shell.SendKeys("bg\r");
    shell.PumpUntilQuiet(300);
    EXPECT_NE(shell.Mode().c_lflag & ICANON, 0u) << "line editing";
    EXPECT_NE(shell.Mode().c_lflag & ECHO, 0u) << "echo";
    shell.SendKeys("echo typed-$((40 + 2))\r");
    EXPECT_TRUE(shell.PumpUntilShown("typed-42"));
    EXPECT_TRUE(shell.PumpUntilShown("echo typed-$((40 + 2))")) << "what was typed was echoed";
    shell.SendKeys("kill -9 %1\r");
    shell.PumpUntilQuiet(200);
    shell.SendKeys("exit\r");
    shell.PumpUntilQuiet(200);
    if (!shell.Ended()) shell.SendKeys("exit\r");  // once more after "You have stopped jobs"
    EXPECT_TRUE(shell.WaitExit().has_value());
}

}  // namespace

namespace {

// After kill -9 nothing can be put back: the terminal keeps the modes the
// program browsed in. Those change only what reading keys needs, so that
// under a shell that restores nothing (dash, busybox sh) Enter still ends a
// line and output still starts each line at the left: CR-to-NL on input and
// output processing are as the shell had them.
TEST(Signals, KillNineLeavesEnterEndingALine) {
    const TempFile file = HundredLines();
    PtyOptions options;
    options.process.hold_terminal = true;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    ASSERT_TRUE(program.WaitIdle());
    const termios during = program.Mode();
    EXPECT_FALSE(during.c_lflag & ICANON) << "keys are read one by one";
    EXPECT_FALSE(during.c_lflag & ECHO);
    program.Signal(SIGKILL);
    ASSERT_TRUE(program.WaitExit().has_value());
    const termios after = program.Mode();
    const termios& before = program.InitialMode();
    EXPECT_EQ(after.c_iflag & ICRNL, before.c_iflag & ICRNL) << "Enter sends CR, which ends no line";
    EXPECT_EQ(after.c_oflag, before.c_oflag) << "output processing";
}

}  // namespace
