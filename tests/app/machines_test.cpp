// The machines people run a pager on: little memory, a huge window, a small
// stack, closed standard descriptors. Whatever the limit, the run ends in one
// of the program's own ways, with the terminal put back.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/pty_run.hpp"
#include "support/sanitized.hpp"

namespace {

TempFile LinesFile(int count) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) bytes += "line " + std::to_string(n) + std::string(70, '.') + "\r\n";
    return TempFile(bytes);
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
    const TempFile file = LinesFile(16000);
    const TempFile err("");
    PtyOptions options;
    options.process.address_space_kb = GetParam();
    options.process.stderr_path = err;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntil([&] { return program.Ended() || program.screen().RowText(25).find("Lines: ") != std::string::npos; }));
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
}

INSTANTIATE_TEST_SUITE_P(AddressSpaceKiB, LowMemoryTest,
                         ::testing::Values(1000, 2000, 2500, 2800, 3000, 3200, 3500, 4000, 4500, 5000, 6000, 8000,
                                           12000, 16000, 24000, 32000, 64000),
                         [](const auto& info) { return std::to_string(info.param); });

// From where the C library loads to where the file browses, in 50 KiB steps:
// every limit ends in the system's refusal to start, the no-memory report, or
// a browse; never in an abort (status 134) from an allocation made before the
// program's own handling was in place.
TEST(LowMemory, SweepNeverAborts) {
    if (LimitsMeanNothingHere()) GTEST_SKIP() << "limits do not apply to an instrumented program";
    const TempFile file = LinesFile(16000);
    int browsed_in_a_row = 0;
    for (long kib = 2000; kib < 40000 && browsed_in_a_row < 10; kib += 50) {
        PtyOptions options;
        options.process.address_space_kb = kib;
        PtyProgram program({file}, options);
        const bool browsing = program.PumpUntil(
            [&] { return program.Ended() || program.screen().RowText(25).find("Lines: ") != std::string::npos; });
        ASSERT_TRUE(browsing) << kib << " KiB: neither ended nor browsing";
        if (!program.Ended()) program.SendKeys("\x1b");
        const auto status = program.WaitExit();
        ASSERT_TRUE(status.has_value()) << kib << " KiB";
        EXPECT_TRUE(ExitedWith(*status, 127) || ExitedWith(*status, 203) || ExitedWith(*status, 0) ||
                    KilledBy(*status, SIGSEGV))
            << kib << " KiB: status " << *status;
        browsed_in_a_row = ExitedWith(*status, 0) ? browsed_in_a_row + 1 : 0;
    }
    EXPECT_EQ(browsed_in_a_row, 10) << "the sweep reached where the file browses";
}

// What addr2line makes of an address in the program, inlined callers too.
std::string SourceChainOf(const std::string& address) {
    const std::string command = std::string("addr2line -i -e ") + QUILLO_BINARY + " 0x" + address;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string chain;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) chain += line;
    pclose(pipe);
    return chain;
}

// A resize to 2000x1000 under address-space limits around what its cells take:
// the run either goes on or ends with the no-memory report, and never
// overruns the old screen's room in its last update (216).
TEST(LowMemory, SweepAtAHugeResize) {
    if (LimitsMeanNothingHere()) GTEST_SKIP() << "limits do not apply to an instrumented program";
    const TempFile file = LinesFile(100);
    int reports = 0, survived = 0;
    for (long kib = 6000; kib <= 30000; kib += 500) {
        const TempFile err("");
        PtyOptions options;
        options.process.address_space_kb = kib;
        options.process.stderr_path = err;
        PtyProgram program({file}, options);
        if (!program.PumpUntilShown("Lines: 1..23") && program.Ended()) {
            continue;  // too little to browse at all: the start-up sweep's concern
        }
        program.ResizeWindow(2000, 1000);
        program.Signal(SIGWINCH);
        program.SendKeys("\x1b[B");
        program.WaitIdle(20000);
        program.SendKeys("\x1b");
        const auto status = program.WaitExit(20000);
        ASSERT_TRUE(status.has_value()) << kib << " KiB";
        const std::string report = ReadWhole(err);
        std::smatch address;
        if (ExitedWith(*status, 203)) {
            ++reports;
            ASSERT_TRUE(std::regex_match(report, address, std::regex("Runtime error 203 at ([0-9A-F]{8}) TID=1\\.\r\n"))) << report;
            // The place in the program that asked for the cells: not the
            // allocator's, nor the no-memory handler's own.
            const std::string chain = SourceChainOf(address[1]);
            EXPECT_NE(chain.find("/src/"), std::string::npos) << chain;
            EXPECT_EQ(chain.find("fault_report.cpp"), std::string::npos) << chain;
            EXPECT_EQ(chain.find("end_of_run.cpp"), std::string::npos) << chain;
        } else {
            ++survived;
            EXPECT_TRUE(ExitedWith(*status, 0)) << kib << " KiB: status " << *status << " " << report;
        }
        EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode())) << kib << " KiB";
    }
    EXPECT_GT(reports, 0) << "some limit was too small for the resize";
    EXPECT_GT(survived, 0) << "some limit held it";
}

// The largest window the kernel can report, at start and as a resize: the
// model takes on its top left corner and the run goes on. The emulator stays
// 80x25 (one of 65535x65535 would not fit either), so what it shows is checked
// after each return to that size, which repaints every cell.
TEST(HugeWindow, LargestSizeAtStartAndAsAResize) {
    const TempFile file = LinesFile(2000);  // more lines than the 1000 rows the model takes on
    PtyOptions options;
    options.window.kernel_cols = 65535;
    options.window.kernel_rows = 65535;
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
}

// Within a 16 KiB stack: browse, End, a resize to a big screen, Esc.
TEST(SmallStack, WholeRunWithinSixteenKiB) {
    if (LimitsMeanNothingHere()) GTEST_SKIP() << "limits do not apply to an instrumented program";
    const TempFile file = LinesFile(16000);
    for (int run = 0; run < 4; ++run) {
        const TempFile err("");
        PtyOptions options;
        options.process.stack_kb = 16;
        options.process.minimal_environment = true;  // exec itself refuses more than 4 KiB of them
        options.process.stderr_path = err;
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
    }
}

// About 2 KiB of what a login shell hands every program: exec allows a
// quarter of a 16 KiB stack for the arguments and the environment together.
std::vector<std::string> LoginEnvironment() {
    std::string colours = "LS_COLORS=rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35:bd=40;33;01:cd=40;33;01";
    for (const char* ext : {"tar", "tgz", "arc", "arj", "taz", "lha", "lz4", "lzh", "lzma", "tlz", "txz", "tzo", "t7z",
                            "zip", "z", "dz", "gz", "lrz", "lz", "lzo", "xz", "zst", "tzst", "bz2", "bz", "tbz", "tbz2",
                            "tz", "deb", "rpm", "jar", "war", "ear", "sar", "rar", "alz", "ace", "zoo", "cpio", "7z",
                            "rz", "cab", "wim", "swm", "dwm", "esd", "avif", "jpg", "jpeg", "mjpg", "mjpeg", "gif",
                            "bmp", "pbm", "pgm", "ppm", "tga", "xbm", "xpm", "tif", "tiff", "png", "svg", "svgz",
                            "mng", "pcx", "mov", "mpg", "mpeg", "m2v", "mkv", "webm", "webp", "ogm", "mp4", "m4v",
                            "mp4v", "vob", "qt", "nuv", "wmv", "asf", "rm", "rmvb", "flc", "avi", "fli", "flv", "gl",
                            "dl", "xcf", "xwd", "yuv", "cgm", "emf", "ogv", "ogx", "aac", "au", "flac", "m4a", "mid",
                            "midi", "mka", "mp3", "mpc", "ogg", "ra", "wav", "oga", "opus", "spx", "xspf", "bak",
                            "crdownload", "dpkg-dist", "dpkg-new", "dpkg-old", "dpkg-tmp", "old", "orig", "part",
                            "rej", "swp", "tmp", "ucf-dist", "ucf-new", "ucf-old"}) {
        colours += std::string(":*.") + ext + "=01;31";
    }
    return {colours, "HOME=/home/someone", "USER=someone", "LOGNAME=someone", "SHELL=/bin/bash", "LANG=C.UTF-8",
            "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games", "PWD=/home/someone/projects/quillo",
            "MAIL=/var/mail/someone", "XDG_RUNTIME_DIR=/run/user/1000", "XDG_SESSION_TYPE=tty", "SHLVL=1",
            "LESSOPEN=| /usr/bin/lesspipe %s", "LESSCLOSE=/usr/bin/lesspipe %s %s", "EDITOR=vim", "HISTSIZE=1000",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "OLDPWD=/home/someone"};
}

// Every signal handler runs on the program's alternate stack: with a login
// environment in a 16 KiB stack, a storm of resizes, stops and continues ends
// the run as usual, 24 runs out of 24. The kernel leaves a random gap of up to
// 8 KiB at the top of a new stack, and now and then the dynamic loader, before
// the program's first step, finds too little room below it for itself: such a
// start (a SIGSEGV with nothing drawn or reported) is the system's refusal, as
// in the address-space tests, and is not one of the 24.
TEST(SmallStack, SignalStormWithALoginEnvironment) {
    if (LimitsMeanNothingHere()) GTEST_SKIP() << "limits do not apply to an instrumented program";
    const TempFile file = LinesFile(16000);
    size_t environment = 0;
    for (const std::string& setting : LoginEnvironment()) environment += setting.size() + 1;
    EXPECT_GT(environment, 2000u);
    int started = 0, refused = 0;
    while (started < 24 && refused < 24) {
        const TempFile err("");
        PtyOptions options;
        options.process.stack_kb = 16;
        options.process.minimal_environment = true;
        options.process.env = LoginEnvironment();
        options.process.stderr_path = err;
        PtyProgram program({file}, options);
        ASSERT_TRUE(program.PumpUntil([&] { return program.Ended() || program.screen().RowText(25).find("Lines: ") != std::string::npos; }));
        if (program.Ended() && program.output().empty() && KilledBy(*program.WaitExit(), SIGSEGV) && ReadWhole(err).empty()) {
            ++refused;
            continue;
        }
        ++started;
        ASSERT_FALSE(program.Ended()) << "run " << started << ": status " << *program.WaitExit() << " " << ReadWhole(err);
        for (int round = 0; round < 4; ++round) {
            program.ResizeWindow(100 + round, 30 + round);
            program.Signal(SIGWINCH);
            program.Signal(SIGSTOP);
            program.Signal(SIGWINCH);
            program.Signal(SIGCONT);
            for (int i = 0; i < 5; ++i) program.Signal(SIGWINCH);
            program.SendKeys("\x1b[B");
        }
        program.ResizeWindow(80, 25);
        program.Signal(SIGWINCH);
        ASSERT_TRUE(program.PumpUntilShown("Lines: 5..27")) << "run " << started << ": " << ReadWhole(err);
        program.SendKeys("\x1b");
        const auto status = program.WaitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(ExitedWith(*status, 0)) << "run " << started << ": status " << *status << " " << ReadWhole(err);
    }
    EXPECT_EQ(started, 24) << refused << " starts refused by the loader";
}

// Started with descriptors 0, 1 and 2 closed: the report still reaches
// standard error's place (nowhere) and the exit status is the error number.
TEST(ClosedDescriptors, ReportEndsWithItsNumber) {
    PtyOptions options;
    options.process.close_standard_fds = true;
    PtyProgram program({"/proc/self/mem"}, options);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 5)) << "status " << *status;
    EXPECT_TRUE(SameMode(program.Mode(), program.InitialMode()));
}

TEST(ClosedDescriptors, BrowseAndLeave) {
    const TempFile file = LinesFile(100);
    PtyOptions options;
    options.process.close_standard_fds = true;
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    program.SendKeys("\x1b[B");
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().RowText(2).substr(0, 6), "line 2");
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
}

}  // namespace
