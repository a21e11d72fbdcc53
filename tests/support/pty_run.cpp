/*
 * Starts a program on a new pseudo-terminal and plays the terminal's part for it. The constructor
 * forks: the child arranges its streams, environment and limits and then execs, while the parent
 * keeps the master end. No thread runs here, so output is read and delayed replies go out just
 * while a test calls in. ReadOnce appends a chunk to output_ and passes it to Answer, which queues
 * replies with due times for SendDueReplies to write. Ended reaps the child, drains what is left
 * and marks where its output stopped, which EchoedAfterTheEnd needs.
 */
#include "support/pty_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

// From linux/capability.h.
constexpr int kCapDacOverride = 1, kCapDacReadSearch = 2;

int64_t NowMs() { return SteadyMs(); }

std::string ColourReply(int which, const Rgb& rgb) {
    char reply[64];
    // Multiplying by 257 repeats an 8-bit channel in both bytes, so 255 becomes ffff and 128
    // becomes 8080: the full 16-bit range is reached exactly.
    std::snprintf(reply, sizeof reply, "\x1b]%d;rgb:%04x/%04x/%04x\x1b\\", which, rgb.r * 257, rgb.g * 257, rgb.b * 257);
    return reply;
}

// How many read system calls the process has made (/proc/PID/io); -1 once gone.
long ReadCalls(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        long value = 0;
        io >> value;
        if (key == "syscr:") return value;
    }
    return -1;
}

// The process is blocked in poll or ppoll without a time limit, which is how
// the program waits for a key when nothing is pending. False while it runs,
// sleeps with a timeout, or is gone.
bool InUntimedPoll(pid_t pid) {
    // The file holds the call's number and then its arguments in hex. A running process shows a
    // single word instead, so the number fails to parse and the answer is false.
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fds, nfds, timeout;
    if (!(file >> number >> fds >> nfds >> timeout)) return false;
#if defined(__x86_64__)
    constexpr long kPoll = 7, kPpoll = 271;
#elif defined(__aarch64__)
    // There is no plain poll call on this architecture; -2 matches no number the file can hold.
    constexpr long kPoll = -2, kPpoll = 73;
#else
    constexpr long kPoll = -2, kPpoll = -2;
#endif
    const unsigned long long value = std::stoull(timeout, nullptr, 16);
    // Just the low 32 bits count, since the argument is an int held in a 64-bit register whose
    // upper half may be anything.
    if (number == kPoll) return (value & 0xFFFFFFFFull) == 0xFFFFFFFFull;  // int -1
    if (number == kPpoll) return value == 0;                               // no timespec
    return false;
}

bool ProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may itself contain spaces or ')', so the last one
    // is sought; the state letter is two characters on. A zombie, 'Z', counts as gone although it
    // has not been reaped.
    const size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z';
}

// Without an emulator, the queries get what a UTF-8 terminal would answer:
// the k-th cursor query of a write is told column k of row 2 (so that the
// probe's report, right behind the start report, is one column on, and no
// key sends one like it), and the attributes query a VT420's answer.
std::string AnswersWithoutAnEmulator(const std::string& chunk) {
    std::string answers;
    int cursor_queries = 0;
    for (size_t at = chunk.find("\x1b["); at != std::string::npos; at = chunk.find("\x1b[", at + 2)) {
        if (chunk.compare(at, 4, "\x1b[6n") == 0) answers += "\x1b[2;" + std::to_string(++cursor_queries) + "R";
        if (chunk.compare(at, 3, "\x1b[c") == 0) answers += "\x1b[?64;1;2c";
    }
    return answers;
}

}  // namespace

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SteadyMsPrecise() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int TimeScale() {
    // Unset, zero, negative or non-numeric values all give 1, so the limits are never scaled down
    // to nothing.
    const char* scale = std::getenv("QUILLO_TEST_TIME_SCALE");
    return scale != nullptr && std::atoi(scale) > 0 ? std::atoi(scale) : 1;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool KilledBy(int status, int signal_number) { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }

bool SameMode(const termios& a, const termios& b) {
    // Line speeds are not compared.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TempFile::~TempFile() {
    // A moved-from object has an empty path, so a file is removed by its last owner alone.
    if (!path_.empty()) unlink(path_.c_str());
}

std::string TempFileWith(const std::string& bytes) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/quillo-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) std::abort();
        done += static_cast<size_t>(written);
    }
    close(fd);
    return path;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

PtyProgram::PtyProgram(const std::vector<std::string>& args, const PtyOptions& options)
    : options_(options), screen_(std::make_unique<VtermScreen>(options.window.cols, options.window.rows, options.terminal.alternate_screen, options.terminal.utf8)) {
    screen_->shown_default_fg = options.terminal.shown_default_fg;
    screen_->shown_default_bg = options.terminal.shown_default_bg;
    screen_->Feed(options.terminal.screen_before);
    winsize size{};
    // The kernel's size falls back to the emulator's one dimension at a time: with cols 80,
    // kernel_cols 0 and kernel_rows 10, the program is told 80 by 10.
    size.ws_col = static_cast<unsigned short>(options.window.kernel_cols > 0 ? options.window.kernel_cols : options.window.cols);
    size.ws_row = static_cast<unsigned short>(options.window.kernel_rows > 0 ? options.window.kernel_rows : options.window.rows);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) std::abort();
    if (!options.terminal.output_processing) {
        termios mode{};
        tcgetattr(slave, &mode);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &mode);
    }
    // Taken after OPOST is settled and before the fork, so it is the mode the program finds and
    // nothing the program has changed.
    tcgetattr(slave, &initial_mode_);
    start_ms_ = SteadyMsPrecise();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
        // The terminal hangs up once the last master descriptor is closed; a copy left in the
        // child would keep CloseTerminal from having that effect.
        close(master_);
        if (options.process.detached) {
            setsid();
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            close(slave);
        } else if (login_tty(slave) != 0) {
            _exit(126);
        }
        // Comes after the streams are set up, as it replaces descriptor 2 whichever way that was
        // done.
        if (!options.process.stderr_path.empty()) {
            const int err = open(options.process.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            close(err);
        }
        // The order matters: TERM is set after the clearing, and `env` comes last so that it can
        // override TERM. The wrapper variable is looked up later still, so a minimal environment
        // hides it unless `env` supplies it.
        if (options.process.minimal_environment) clearenv();
        setenv("TERM", options.terminal.term.c_str(), 1);
        for (const std::string& setting : options.process.env) putenv(const_cast<char*>(setting.c_str()));
        // Ignored signals stay ignored across exec, whereas handlers would be reset.
        for (int signal_number : options.process.ignored_signals) signal(signal_number, SIG_IGN);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (options.process.without_file_override) {
            // Out of the bounding set, so that the program started next has
            // neither, root or not.
            prctl(PR_CAPBSET_DROP, kCapDacOverride, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, kCapDacReadSearch, 0, 0, 0);
        }
        if (options.process.close_standard_fds) {
            // Marked rather than closed, so they stay usable here and vanish at the moment of the
            // exec.
            for (int fd = 0; fd <= 2; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        std::vector<std::string> words;
        const char* wrapper = std::getenv("QUILLO_TEST_WRAPPER");
        if (options.process.binary.empty() && wrapper != nullptr) {
            std::istringstream split(wrapper);
            for (std::string word; split >> word;) words.push_back(word);
        }
        words.push_back(options.process.binary.empty() ? QUILLO_BINARY : options.process.binary);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of `words`, which must not change from here to the
        // exec.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // The limits come last, when the argument list is already built, so that a tight one
        // weighs on the program and not on this preparation. 256 KB becomes 262144 bytes, as both
        // the soft and the hard limit.
        if (options.process.stack_kb > 0) {
            const rlimit stack{static_cast<rlim_t>(options.process.stack_kb) * 1024, static_cast<rlim_t>(options.process.stack_kb) * 1024};
            setrlimit(RLIMIT_STACK, &stack);
        }
        if (options.process.address_space_kb > 0) {
            const rlimit space{static_cast<rlim_t>(options.process.address_space_kb) * 1024,
                               static_cast<rlim_t>(options.process.address_space_kb) * 1024};
            setrlimit(RLIMIT_AS, &space);
        }
        execvp(argv[0], argv.data());
        // Reached only when the exec failed; 127 is what a shell reports for a command not found.
        _exit(127);
    }
    if (options.process.hold_terminal) {
        held_slave_ = slave;
    } else {
        close(slave);
    }
    // Neither a read without data nor a write to a full terminal may block the test.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
    // Once the status has been collected the pid may belong to another process, so it is neither
    // signalled nor waited for again.
    if (!exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (held_slave_ >= 0) close(held_slave_);
}

void PtyProgram::Answer(const std::string& chunk) {
    if (!options_.terminal.emulate) {
        if (!options_.replies.silent) QueueReply(AnswersWithoutAnEmulator(chunk), options_.replies.delay_ms);
        SendDueReplies();
        return;
    }
    // libvterm answers cursor and device-attribute queries itself; colour
    // queries are answered here when the test asks for it.
    std::string colours;
    if (options_.replies.foreground && chunk.find("\x1b]10;?") != std::string::npos)
        colours += ColourReply(10, *options_.replies.foreground);
    if (options_.replies.background && chunk.find("\x1b]11;?") != std::string::npos)
        colours += ColourReply(11, *options_.replies.background);
    screen_->Feed(chunk);
    std::string emulator = screen_->TakeReplies();
    if (options_.replies.sync_output) {
        const std::string unknown = "\x1b[?2026;0$y";
        // The state in the reply goes from 0, not recognised, to 2, recognised but reset. The new
        // text does not contain the old, so the loop ends.
        for (size_t at; (at = emulator.find(unknown)) != std::string::npos;) emulator.replace(at, unknown.size(), "\x1b[?2026;2$y");
    }
    if (options_.replies.alt_scroll_state != 0) {
        // In the replacement text "$$" stands for one dollar sign, so state 2 gives "1007;2$y".
        emulator = std::regex_replace(emulator, std::regex("\x1b\\[\\?1007;[0-9]+\\$y"),
                                      "\x1b[?1007;" + std::to_string(options_.replies.alt_scroll_state) + "$$y");
    }
    // Placed after Feed and TakeReplies: a silent terminal still draws, and its discarded replies
    // do not pile up for later.
    if (options_.replies.silent) return;
    if (!options_.replies.secondary_attributes.empty()) {
        emulator = std::regex_replace(emulator, std::regex("\x1b\\[>[0-9;]*c"), options_.replies.secondary_attributes);
    }
    if (options_.replies.cursor_row > 0) {
        // Replaces the row and keeps the column: with cursor_row 99, a report of 3;5 becomes 99;5.
        emulator = std::regex_replace(emulator, std::regex("\x1b\\[[0-9]+;([0-9]+)R"),
                                      "\x1b[" + std::to_string(options_.replies.cursor_row) + ";$1R");
    }
    if (!options_.replies.answer_cursor) emulator = std::regex_replace(emulator, std::regex("\x1b\\[[0-9]+;[0-9]+R"), "");
    if (!options_.replies.once_shown.empty()) {
        // Replies gather over several chunks until the text shows, and then leave as a single
        // burst.
        held_replies_ += colours + emulator;
        if (held_replies_.empty() || !Shows(options_.replies.once_shown)) return;
        QueueReply(held_replies_, options_.replies.delay_ms);
        held_replies_.clear();
        SendDueReplies();
        return;
    }
    // Queued apart, the two count as two bursts, and the colours take colour_delay_ms in place of
    // delay_ms, not on top of it.
    if (options_.replies.colour_delay_ms > 0) {
        QueueReply(emulator, options_.replies.delay_ms);
        QueueReply(colours, options_.replies.colour_delay_ms);
    } else {
        QueueReply(colours + emulator, options_.replies.delay_ms);
    }
    SendDueReplies();
}

void PtyProgram::QueueReply(const std::string& reply, int delay_ms) {
    if (reply.empty()) return;
    // With a delay of 10 and a gap of 50, successive bursts are due 10, 60 and 110 ms after being
    // queued, all times TimeScale. Empty replies return above and do not use up a step.
    delay_ms += bursts_answered_++ * options_.replies.burst_gap_ms;
    queued_replies_.emplace_back(SteadyMsPrecise() + delay_ms * TimeScale(), reply);
}

void PtyProgram::SendDueReplies() {
    const double now = SteadyMsPrecise();
    for (auto reply = queued_replies_.begin(); reply != queued_replies_.end();) {
        // Due times need not be in queue order, so the walk goes on past a reply that is not due
        // yet. After CloseTerminal replies simply stay queued.
        if (reply->first > now || master_ < 0) {
            ++reply;
            continue;
        }
        [[maybe_unused]] ssize_t ignored = write(master_, reply->second.data(), reply->second.size());
        reply = queued_replies_.erase(reply);
    }
}

std::string PtyProgram::EchoedAfterTheEnd() {
    // A due time of 0 lies in the past, so every queued reply goes out at once, whatever its
    // delay.
    for (auto& reply : queued_replies_) reply.first = 0;
    SendDueReplies();
    while (ReadOnce(100)) {
    }
    return output_.substr(std::min(output_at_end_, output_.size()));
}

// Reads at most one chunk. False means nothing came in time, the terminal is closed, or the read
// failed, as it does on Linux once no one holds the other end.
bool PtyProgram::ReadOnce(int timeout_ms) {
    const double deadline = SteadyMsPrecise() + timeout_ms;
    for (;;) {
        SendDueReplies();
        double wait = deadline - SteadyMsPrecise();
        // Wakes early for the next reply. The extra millisecond makes up for cutting to whole
        // ones: due in 3.4 ms, it waits 4 and not 3, which would wake too soon.
        for (const auto& reply : queued_replies_) wait = std::min(wait, reply.first - SteadyMsPrecise() + 1);
        const int wait_ms = std::max(0, static_cast<int>(wait));
        if (master_ < 0) {
            // Still sleeps the time out, so that callers looping on this do not spin after a
            // hang-up.
            poll(nullptr, 0, wait_ms);
            return false;
        }
        pollfd waiter{master_, POLLIN, 0};
        if (poll(&waiter, 1, wait_ms) > 0) break;
        // A wake-up for a reply goes round again against the same deadline, so replies do not
        // lengthen the wait.
        if (SteadyMsPrecise() >= deadline) return false;
    }
    char buffer[65536];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    const std::string chunk(buffer, static_cast<size_t>(got));
    last_output_ms_ = SteadyMsPrecise();
    output_ += chunk;
    Answer(chunk);
    return true;
}

void PtyProgram::PumpUntilQuiet(int quiet_ms, int limit_ms) {
    quiet_ms *= TimeScale();
    const int64_t deadline = NowMs() + static_cast<int64_t>(limit_ms) * TimeScale();
    while (NowMs() < deadline) {
        if (!ReadOnce(quiet_ms)) return;
    }
}

bool PtyProgram::PumpUntil(const std::function<bool()>& done, int limit_ms) {
    const int64_t deadline = NowMs() + static_cast<int64_t>(limit_ms) * TimeScale();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (NowMs() >= deadline) return false;
        ReadOnce(10);
    }
    return true;
}

bool PtyProgram::Shows(const std::string& text) const {
    for (int row = 1; row <= screen_->rows(); ++row) {
        // Text that wraps over two rows is not found, nor are blanks at a row's end, which RowText
        // removes.
        if (screen_->RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
}

bool PtyProgram::PumpUntilShown(const std::string& text, int limit_ms) {
    const bool shown = PumpUntil([&] { return Shows(text); }, limit_ms);
    PumpUntilQuiet(50);
    return shown;
}

void PtyProgram::SendKeys(const std::string& bytes) {
    // Counted before the write; afterwards, the program's read of these keys could already be
    // included and WaitIdle would wait for another.
    reads_at_send_ = ReadCalls(pid_);
    [[maybe_unused]] ssize_t ignored = write(master_, bytes.data(), bytes.size());
}

bool PtyProgram::WaitIdle(int limit_ms) {
    auto idle = [&] {
        if (exited_ || ProcessGone(pid_)) return true;
        // With 41 reads at the time of sending, the program is not idle until the count reaches
        // 42. A count of -1 means no keys are outstanding or it could not be read, and the test is
        // skipped.
        if (reads_at_send_ >= 0 && ReadCalls(pid_) <= reads_at_send_) return false;
        if (!InUntimedPoll(pid_)) return false;
        return !ReadOnce(0);  // nothing left to read from the terminal's side
    };
    // Two looks in a row, so that a poll entered just before its input was
    // delivered does not count as idle.
    const bool settled = PumpUntil([&] { return idle() && (ReadOnce(5), idle()); }, limit_ms);
    // The keys are dealt with, so a further WaitIdle must not ask for a new read.
    if (settled) reads_at_send_ = -1;
    return settled;
}

void PtyProgram::Resize(int cols, int rows) {
    ResizeWindow(cols, rows);
    screen_->Resize(cols, rows);
}

void PtyProgram::ResizeWindow(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
}

std::optional<int> PtyProgram::WaitExit(int limit_ms) {
    if (exited_) return status_;
    const int64_t deadline = NowMs() + static_cast<int64_t>(limit_ms) * TimeScale();
    while (NowMs() < deadline) {
        // Reading while waiting matters: a program blocked on a full terminal would never get to
        // its end.
        ReadOnce(10);
        if (Ended()) return status_;
    }
    return std::nullopt;
}

std::optional<int> PtyProgram::WaitExitWithoutReading(int limit_ms) {
    if (exited_) return status_;
    const int64_t deadline = NowMs() + static_cast<int64_t>(limit_ms) * TimeScale();
    while (NowMs() < deadline) {
        rusage usage{};
        // Reaps here without going through Ended, so neither the peak memory nor the end-of-output
        // mark is recorded.
        if (wait4(pid_, &status_, WNOHANG, &usage) == pid_) {
            exited_ = true;
            return status_;
        }
        poll(nullptr, 0, 5);
    }
    return std::nullopt;
}

void PtyProgram::StopOutput() { FlowControl(TCOOFF); }
void PtyProgram::StartOutput() { FlowControl(TCOON); }

void PtyProgram::FlowControl(int action) {
    // Opened afresh by name, so it works whether or not the slave end is held here; O_NOCTTY keeps
    // it from becoming the test's own controlling terminal.
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) std::abort();
    tcflow(slave, action);
    close(slave);
}

bool PtyProgram::Ended() {
    if (exited_) return true;
    rusage usage{};
    // With WNOHANG this returns 0 while the program runs. The status can be collected just once,
    // hence exited_ and status_ keep it for later calls.
    if (wait4(pid_, &status_, WNOHANG, &usage) != pid_) return false;
    max_rss_kb_ = usage.ru_maxrss;
    exited_ = true;
    // Output written just before the exit may still be in the terminal; it has to be read before
    // the mark is set, or it would pass for an echo after the end.
    while (ReadOnce(20)) {
    }
    output_at_end_ = output_.size();
    return true;
}

void PtyProgram::CloseTerminal() {
    close(master_);
    // The -1 tells ReadOnce, SendDueReplies and the destructor that there is no descriptor left to
    // use or close.
    master_ = -1;
}

void PtyProgram::Signal(int signal_number) { kill(pid_, signal_number); }

termios PtyProgram::Mode() const {
    termios mode{};
    tcgetattr(master_, &mode);
    return mode;
}
