// Files nobody vetted: whatever they hold, the terminal ends up showing what
// Quillo drew and nothing else, and the load stays bounded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "console/glyphs.hpp"
#include "support/preloaded.hpp"
#include "support/pty_run.hpp"
#include "support/sanitized.hpp"

namespace {

// A path as the status row and the progress row show it.
std::string ShownName(std::string path) {
    for (char& ch : path) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return path;
}

// The row a line's bytes give on the browse screen: each byte its glyph, BS a
// step back, BEL nothing, cut at 80 columns.
std::string ExpectedRow(const std::string& line) {
    std::vector<char32_t> cells(80, U' ');
    size_t col = 0;
    for (const char ch : line.substr(0, 80)) {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte == 8) {
            col = col > 0 ? col - 1 : 0;
        } else if (byte != 7 && col < 80) {
            cells[col++] = GlyphCodePoint(byte);
        }
    }
    std::string text;
    for (char32_t cp : cells) text += Utf8(cp);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string JoinCrlf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

struct HostileCase {
    const char* name;
    std::vector<std::string> lines;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> EveryByte() {
    // Every value but CR (it ends lines) and Ctrl-Z (it ends the file), in
    // lines of 40; the file then ends with its Ctrl-Z.
    std::vector<std::string> lines(1);
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 13 || byte == 26) continue;
        if (lines.back().size() == 40) lines.emplace_back();
        lines.back() += static_cast<char>(byte);
    }
    return lines;
}

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, TerminalShowsOnlyGlyphs) {
    const std::vector<std::string>& lines = GetParam().lines;
    const TempFile file(JoinCrlf(lines) + "\x1a" "\x1b]2;after the end\x07");
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    const VtermScreen& screen = program.screen();
    for (size_t i = 0; i < lines.size() && i < 23; ++i) {
        EXPECT_EQ(screen.RowText(static_cast<int>(i) + 2), ExpectedRow(lines[i])) << "line " << i + 1;
    }
    EXPECT_EQ(screen.RowText(1).substr(0, 9), " Quillo/2");
    EXPECT_EQ(screen.RowText(25).substr(0, 7), " File: ");
    EXPECT_EQ(screen.title, "");
    EXPECT_TRUE(screen.foreign_strings.empty()) << screen.foreign_strings.front();
    EXPECT_TRUE(screen.cursor_visible);
    EXPECT_TRUE(screen.alternate_screen) << "the browse screen's own, which no line can leave";
    EXPECT_EQ(screen.AttrAt(1, 2), 0x1F);
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().title, "");
    EXPECT_FALSE(program.screen().alternate_screen);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    ::testing::Values(
        HostileCase{"every_byte_value", EveryByte()},
        HostileCase{"escape_sequences",
                    {"\x1b[2J\x1b[H cleared?", "\x1b]0;window title\x07", "\x1b]2;title with st\x1b\\",
                     "\x1b]52;c;SGVsbG8gY2xpcGJvYXJk\x07", "\x1bP+q544e\x1b\\ dcs", "\x1b_apc\x1b\\", "\x1b[?1049h alt",
                     "\x1b[?25l hidden", "\x1b[31;1m red \x1b[0m", "\x1b[6n\x1b[c queries", "\x1b[1;24r margins",
                     "\x1b" "c reset", "\x1b#8 fill", "\x1b(0 line drawing"}},
        HostileCase{"c1_controls",
                    {"\x9b" "2J csi", "\x9d" "0;title\x9c", "\x90" "dcs\x9c", "\x9e" "pm\x9c", "\x9f" "apc\x9c",
                     "\x85\x88\x8d\x8e\x8f next-line tab-set reverse-index"}},
        HostileCase{"nul_bytes", {std::string("a\0b\0\0c", 6), std::string(80, '\0')}},
        HostileCase{"lf_inside_lines", {"one\ntwo\nthree", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"}},
        HostileCase{"bell_and_backspace", {"ring\a\a\a", "abc\b\bX", "\b\b\bstart"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileFile, GigabyteLineWithoutCrLoadsInBoundedMemory) {
    const TempFile file("HEAD " + std::string(75, 'h') + "tail that is cut");
    ASSERT_EQ(truncate(file.c_str(), 1LL << 30), 0);  // the rest is a hole of NUL bytes
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntil([&] { return !program.screen().RowText(25).empty(); }, 60000));
    program.PumpUntilQuiet();
    EXPECT_EQ(program.screen().RowText(2), "HEAD " + std::string(75, 'h'));
    EXPECT_NE(program.screen().RowText(25).find(", 1 Lines,"), std::string::npos);
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit(10000).has_value());
    EXPECT_LT(program.max_rss_kb(), 64 * 1024) << "peak resident KiB";
}

TEST(HostileFile, HundredThousandLinesHoldTheFirst16000) {
    std::string bytes;
    for (int i = 1; i <= 100000; ++i) bytes += std::to_string(i) + "\r\n";
    const TempFile file(bytes);
    PtyProgram program({file});
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    EXPECT_NE(program.screen().RowText(25).find(", 16000 Lines,"), std::string::npos);
    program.SendKeys("\x1b[F");
    ASSERT_TRUE(program.PumpUntil([&] { return program.screen().RowText(24) == "16000"; }));
    EXPECT_EQ(program.screen().RowText(24), "16000");
    EXPECT_EQ(program.screen().RowText(25).substr(60), "Lines: 15978..16000");
}

// Run as root too: the program then lacks the capabilities that let root
// read every file, as an ordinary user would.
TEST(HostileFile, UnreadableFileIsAQuietOpenFailure) {
    const TempFile file("secret\r\n");
    chmod(file.c_str(), 0);
    PtyOptions options;
    options.terminal.screen_before = "before";
    options.process.without_file_override = true;
    PtyProgram program({file}, options);
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
    EXPECT_EQ(program.screen().RowText(1), "before");
}

TEST(HostileFile, FifoIsReadUntilItsWriterCloses) {
    const std::string fifo = "/tmp/quillo-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PtyProgram program({fifo});
    const int writer = open(fifo.c_str(), O_WRONLY);  // waits for the pager to open it
    ASSERT_GE(writer, 0);
    const std::string bytes = "from a pipe\r\nsecond\r\n";
    ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(writer);
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
    EXPECT_EQ(program.screen().RowText(2), "from a pipe");
    EXPECT_EQ(program.screen().RowText(3), "second");
    EXPECT_NE(program.screen().RowText(25).find(", 2 Lines,"), std::string::npos);
    unlink(fifo.c_str());
}

// A load that takes its time shows one row at the cursor's row, a few times a
// second, with the bytes read and the lines held; the screen after the load is
// exactly what a fast load of the same lines gives.
TEST(LoadProgress, SlowLoadShowsARowThenTheSameScreen) {
    const std::string fifo = "/tmp/quillo-progress-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string lines;
    for (int n = 1; n <= 12; ++n) lines += "line " + std::to_string(n) + "\r\n";
    PtyProgram slow({fifo});
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    for (int n = 0; n < 12; ++n) {
        const std::string line = "line " + std::to_string(n + 1) + "\r\n";
        ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        slow.PumpUntilQuiet(100, 100);
    }
    close(writer);
    ASSERT_TRUE(slow.PumpUntilShown("Lines: "));
    ASSERT_TRUE(slow.WaitIdle());
    std::vector<long> counts;
    const std::string& out = slow.output();
    const std::string shown = ShownName(fifo);
    for (size_t at = out.find(" Loading " + shown + ": "); at != std::string::npos; at = out.find(" Loading ", at + 1)) {
        counts.push_back(std::stol(out.substr(at + 11 + shown.size())));
    }
    ASSERT_GE(counts.size(), 2u) << "the row appears and is written again";
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_GT(counts.back(), counts.front());
    EXPECT_NE(out.find("lines held. Ctrl+C stops it."), std::string::npos);

    const TempFile file(lines);
    PtyProgram fast({file});
    ASSERT_TRUE(fast.PumpUntilShown("Lines: "));
    EXPECT_EQ(fast.output().find("Loading"), std::string::npos) << "a fast load draws nothing extra";
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(slow.screen().RowText(row), fast.screen().RowText(row)) << row;
    EXPECT_EQ(slow.screen().RowText(25).substr(62), fast.screen().RowText(25).substr(62));
    unlink(fifo.c_str());
}

// A FIFO in a folder of its own, with a writer the test holds: what a slow
// producer gives the pager, and when.
class SlowPipe {
public:
    explicit SlowPipe(const std::string& dir_name = "d") {
        char dir[] = "/tmp/quillo-pipe-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        top_ = dir;
        folder_ = top_ + "/" + dir_name;
        path_ = folder_ + "/fifo";
        if (mkdir(folder_.c_str(), 0700) != 0 || mkfifo(path_.c_str(), 0600) != 0) std::abort();
    }
    ~SlowPipe() {
        if (writer_ >= 0) close(writer_);
        unlink(path_.c_str());
        rmdir(folder_.c_str());
        rmdir(top_.c_str());
    }
    const std::string& path() const { return path_; }
    void Open() { writer_ = open(path_.c_str(), O_WRONLY); }  // waits for the pager to open it
    void Write(const std::string& bytes) {
        if (write(writer_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    void Close() {
        close(writer_);
        writer_ = -1;
    }

private:
    std::string top_, folder_, path_;
    int writer_ = -1;
};

// The texts of the progress rows in `out`, each up to the erase behind it.
std::vector<std::string> ProgressRows(const std::string& out) {
    std::vector<std::string> rows;
    for (size_t at = out.find(" Loading "); at != std::string::npos; at = out.find(" Loading ", at + 1)) {
        rows.push_back(out.substr(at, out.find("\x1b[K", at) - at));
    }
    return rows;
}

// An empty pipe whose writer says nothing for a second: the progress row comes
// and goes, and the report of no lines is all that stays on its row.
TEST(LoadProgress, SilentThenClosedPipeLeavesOnlyTheReport) {
    SlowPipe pipe;
    PtyOptions options;
    options.terminal.screen_before = "earlier\r\n\x1b[5;1Hprompt$";
    PtyProgram program({pipe.path()}, options);
    pipe.Open();
    program.PumpUntilQuiet(1000, 1000);
    ASSERT_FALSE(ProgressRows(program.output()).empty()) << "the row came";
    pipe.Close();
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().RowText(5), std::string(7, ' ') + " All 0 Lines of " + pipe.path() + " read.");
    EXPECT_EQ(program.screen().RowText(1), "earlier");
}

struct ScrollBackCase {
    const char* name;
    std::string screen_before;        // what the shell had written, the cursor where it left it
    bool slow_load;                   // from a pipe that takes its time: the progress row shows
    std::vector<std::string> pushed;  // exactly what the scroll-back holds after the run
};

void PrintTo(const ScrollBackCase& c, std::ostream* os) { *os << c.name; }

class ScrollBackTest : public ::testing::TestWithParam<ScrollBackCase> {};

// A load, the browse screen, Esc: the scroll-back holds the rows the shell
// wrote, once, and nothing else: no progress row, and no blank row for the
// empty row the shell left the cursor on.
TEST_P(ScrollBackTest, HoldsExactlyTheShellRows) {
    const ScrollBackCase& c = GetParam();
    SlowPipe pipe;
    const std::string file = c.slow_load ? pipe.path() : TempFileWith("line 1\r\nline 2\r\n");
    PtyOptions options;
    options.terminal.screen_before = c.screen_before;
    PtyProgram program({file}, options);
    if (c.slow_load) {
        pipe.Open();
        pipe.Write("line 1\r\nline 2\r\n");
        program.PumpUntilQuiet(600, 600);
        ASSERT_FALSE(ProgressRows(program.output()).empty()) << "the row came";
        pipe.Close();
    }
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..2"));
    ASSERT_TRUE(program.WaitIdle());
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
    EXPECT_EQ(program.screen().scrollback, c.pushed);
    EXPECT_EQ(program.screen().RowText(1), "Quillo/2 (C)opyright 2026, The Quillo Project");
    if (!c.slow_load) unlink(file.c_str());
}

std::string ShellLines(int count) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) bytes += "shell output " + std::to_string(n) + "\r\n";
    return bytes;
}

std::vector<std::string> ShellRowTexts(int count) {
    std::vector<std::string> rows;
    for (int n = 1; n <= count; ++n) rows.push_back("shell output " + std::to_string(n));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    LoadProgress, ScrollBackTest,
    ::testing::Values(ScrollBackCase{"cursor_on_an_empty_row", ShellLines(8), false, ShellRowTexts(8)},
                      ScrollBackCase{"cursor_on_an_empty_row_slow_load", ShellLines(8), true, ShellRowTexts(8)},
                      ScrollBackCase{"cursor_after_the_prompt", ShellLines(7) + "shell output 8", false,
                                     ShellRowTexts(8)},
                      // The progress row goes over the cursor's row, and is erased before the
                      // browse screen: that row is pushed blank.
                      ScrollBackCase{"cursor_after_the_prompt_slow_load", ShellLines(7) + "shell output 8", true,
                                     [] {
                                         std::vector<std::string> rows = ShellRowTexts(7);
                                         rows.push_back("");
                                         return rows;
                                     }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+Z during a slow load where no shell can take the stop (an orphaned
// group): the terminal stays raw and the load goes on to the browse screen.
TEST(LoadProgress, CtrlZInAnOrphanedGroupLetsTheLoadGoOn) {
    SlowPipe pipe;
    PtyProgram program({pipe.path()});
    pipe.Open();
    pipe.Write("line 1\r\nline 2\r\n");
    program.PumpUntilQuiet(600, 600);
    ASSERT_FALSE(ProgressRows(program.output()).empty()) << "the row came";
    program.SendKeys("\x1a");
    program.PumpUntilQuiet(200, 400);
    EXPECT_EQ(program.Mode().c_lflag & (ECHO | ICANON), 0u) << "still raw";
    std::string more;
    for (int n = 3; n <= 40; ++n) more += "line " + std::to_string(n) + "\r\n";
    pipe.Write(more);
    pipe.Close();
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..23"));
    EXPECT_NE(program.screen().RowText(25).find("40 Lines"), std::string::npos) << program.screen().RowText(25);
    EXPECT_EQ(program.screen().RowText(2), "line 1");
    program.SendKeys("\x1b");
    const auto status = program.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ExitedWith(*status, 0));
}

// A writer that sends 30 lines and stalls: the row says the 30 lines are held.
TEST(LoadProgress, StalledWriterShowsTheLinesHeld) {
    SlowPipe pipe;
    PtyProgram program({pipe.path()});
    pipe.Open();
    std::string lines;
    for (int n = 1; n <= 30; ++n) lines += "line " + std::to_string(n) + "\r\n";
    pipe.Write(lines);
    program.PumpUntilQuiet(800, 800);
    const std::vector<std::string> rows = ProgressRows(program.output());
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.back().find(", 30 lines held."), std::string::npos) << rows.back();
    pipe.Close();
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
}

// A long path gives way in the row, so that the figures and the way out show.
TEST(LoadProgress, LongPathGivesWayInTheRow) {
    SlowPipe pipe(std::string(120, 'p'));
    PtyProgram program({pipe.path()});
    pipe.Open();
    pipe.Write("first\r\n");
    program.PumpUntilQuiet(500, 500);
    const std::vector<std::string> rows = ProgressRows(program.output());
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.back().find("PPPP/FIFO: 7 bytes, 1 lines held. Ctrl+C stops it."), std::string::npos) << rows.back();
    EXPECT_EQ(rows.back().substr(0, 12), " Loading ...");
    EXPECT_EQ(rows.back().size(), 79u);
    pipe.Close();
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
}

// A window narrowed mid-way gets rows of its new width, and nothing scrolls.
TEST(LoadProgress, RowNarrowsWithTheWindow) {
    SlowPipe pipe;
    PtyOptions options;
    options.terminal.screen_before = "shell 1\r\nshell 2\r\n";
    PtyProgram program({pipe.path()}, options);
    pipe.Open();
    pipe.Write("first\r\n");
    program.PumpUntilQuiet(500, 500);
    std::vector<std::string> rows = ProgressRows(program.output());
    ASSERT_FALSE(rows.empty());
    const size_t before = rows.size();
    program.Resize(30, 6);
    kill(program.pid(), SIGWINCH);
    for (int i = 0; i < 6; ++i) {
        pipe.Write("more\r\n");
        program.PumpUntilQuiet(200, 200);
    }
    rows = ProgressRows(program.output());
    ASSERT_GT(rows.size(), before + 2);
    for (size_t i = before + 1; i < rows.size(); ++i) EXPECT_LE(rows[i].size(), 29u) << rows[i];
    EXPECT_EQ(program.screen().scrollback_lines, 0);
    // This terminal cuts its rows instead of reflowing them: the row stayed on
    // its row, and the shell's rows above it are as they were.
    EXPECT_EQ(program.screen().RowText(1), "shell 1");
    EXPECT_EQ(program.screen().RowText(2), "shell 2");
    EXPECT_EQ(program.screen().RowText(3).substr(0, 8), " Loading");
    pipe.Close();
    ASSERT_TRUE(program.PumpUntilShown("Lines: "));
}

// A window narrowed during a slow load: the first page is drawn at the new
// width only, so that nothing of it wraps, and nothing scrolls into the
// scroll-back of a terminal that draws the page on its main screen.
TEST(LoadProgress, FirstPageAfterANarrowingIsDrawnAtTheNewWidth) {
    SlowPipe pipe;
    PtyOptions options;
    options.terminal.alternate_screen = false;
    options.terminal.screen_before = "shell 1\r\nshell 2\r\n";
    PtyProgram program({pipe.path()}, options);
    pipe.Open();
    pipe.Write("first\r\n");
    program.PumpUntilQuiet(500, 500);
    ASSERT_FALSE(ProgressRows(program.output()).empty());
    program.Resize(40, 25);
    pipe.Write("second\r\n");
    pipe.Close();
    ASSERT_TRUE(program.PumpUntilShown("Lines: 1..2"));
    ASSERT_TRUE(program.WaitIdle());
    EXPECT_EQ(program.screen().scrollback_lines, 0);
    EXPECT_EQ(program.output().find("Quillo Board"), std::string::npos) << "a title row of the old width went out";
    EXPECT_EQ(program.screen().RowText(2), "first");
    program.SendKeys("\x1b");
    ASSERT_TRUE(program.WaitExit().has_value());
}

// The UTF-8 probe leaves nothing behind where no alternate screen hides it:
// at the shell's cursor it is blanked before the progress row is drawn on
// that row; where the cursor stood in the last columns, so that the probe
// there could not tell, it is asked again at the first page's top left. Either
// way the page's glyphs go out in UTF-8, which this terminal takes.
TEST(LoadProgress, ProbeLeavesNothingWithoutAnAlternateScreen) {
    for (const std::string& prompt : {std::string("$ "), std::string(79, 'p')}) {
        SlowPipe pipe;
        PtyOptions options;
        options.terminal.term = "linux";
        options.terminal.alternate_screen = false;
        options.terminal.screen_before = "shell 1\r\n" + prompt;
        PtyProgram program({pipe.path()}, options);
        pipe.Open();
        pipe.Write("first\r\n");
        program.PumpUntilQuiet(500, 500);
        ASSERT_FALSE(ProgressRows(program.output()).empty()) << prompt.size();
        pipe.Write("\xc9\xcd\xbb\r\n");
        pipe.Close();
        ASSERT_TRUE(program.PumpUntilShown("Lines: 1..2")) << prompt.size();
        ASSERT_TRUE(program.WaitIdle());
        EXPECT_EQ(program.screen().RowText(3), "╔═╗") << prompt.size();
        program.SendKeys("\x1b");
        ASSERT_TRUE(program.WaitExit().has_value());
        std::vector<std::string> rows = program.screen().scrollback;
        for (int row = 1; row <= program.screen().rows(); ++row) rows.push_back(program.screen().RowText(row));
        for (const std::string& row : rows) {
            for (const char* left : {"é", "Ã", "©"}) EXPECT_EQ(row.find(left), std::string::npos) << prompt.size() << ": " << row;
        }
    }
}

// A regular file read slowly (each read takes a while, as from a slow share):
// the row's share of the file grows from read to read.
TEST(LoadProgress, ShareGrowsOnASlowRegularFile) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime must be the first library loaded";
    std::string bytes;
    for (int n = 1; n <= 20000; ++n) bytes += "line " + std::to_string(n) + std::string(60, '.') + "\r\n";
    const TempFile file(bytes);  // about 1.4 MB: 11 reads
    PtyOptions options;
    SlowReads(options, 120);
    PtyProgram program({file}, options);
    ASSERT_TRUE(program.PumpUntilShown("Lines: ", 20000));
    std::vector<int> shares;
    for (const std::string& row : ProgressRows(program.output())) {
        const size_t open = row.find(" bytes (");
        ASSERT_NE(open, std::string::npos) << row;
        shares.push_back(std::stoi(row.substr(open + 8)));
    }
    ASSERT_GE(shares.size(), 3u);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_GT(shares.back(), shares.front());
    EXPECT_LE(shares.back(), 100);
}

}  // namespace
