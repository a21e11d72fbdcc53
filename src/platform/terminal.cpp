#include "platform/terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/tty_shared.hpp"

namespace {

int g_wake_read = -1;
termios g_saved_mode{};
int g_write_patience_ms = -1;  // how long a write waits for a terminal that reads nothing

// Written when the terminal is put back: synchronized output closed, where
// the terminal knows it (an update cut short may have left one open, which
// would hold back everything after it); alternate scroll off, if the program
// turned it on; the main screen back, if the program is on the alternate
// one; a transient row erased from the cursor at its start; the scroll
// margins of the whole screen, with the cursor saved and
// restored around them (setting margins homes it); then the default colours,
// so the shell prints in its own. CAN goes first only where a write was cut
// short, to end the sequence it may have cut in half: several terminals draw
// it as a glyph.
constexpr std::string_view kCloseSynchronizedOutput = "\x1b[?2026l";
constexpr std::string_view kAlternateScrollOff = "\x1b[?1007l";
constexpr std::string_view kMainScreen = "\x1b[?1049l";
constexpr std::string_view kEraseFromTheCursorsRow = "\r\x1b[J";
constexpr std::string_view kWholeScreenAndDefaultPen = "\x1b" "7\x1b[r\x1b" "8\x1b[0m";
constexpr char kCancel = 0x18;
// A terminal that reads nothing holds up the restore for no longer than this.
constexpr int kRestorePatienceMs = 1000;
volatile sig_atomic_t g_wrote = 0;             // something was written: there is something to put back
volatile sig_atomic_t g_write_unfinished = 0;  // the last write was cut short, by a signal or a stall
volatile sig_atomic_t g_screen_modes = 0;  // ScreenMode bits
volatile sig_atomic_t g_given_back = 0;    // the terminal was put back since the program last looked

void DrainWakePipe() {
    char sink[64];
    while (read(g_wake_read, sink, sizeof sink) > 0) {
    }
}

// Writes on the terminal, which is non-blocking: a terminal that stops reading
// (a frozen emulator, a closed SSH window, XOFF) holds up only this loop, and
// an ending signal still ends the program from its handler. It waits for room
// without a limit unless a patience is set; past it the rest is dropped.
void WriteAll(const char* data, size_t size) {
    int waited_ms = 0;
    g_wrote = 1;
    g_write_unfinished = 1;
    while (size > 0 && !g_tty.lost) {
        const ssize_t written = write(g_tty.fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
            waited_ms = 0;
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            g_tty.lost = 1;
            return;
        }
        constexpr int kPollStepMs = 100;
        if (g_write_patience_ms >= 0 && waited_ms >= g_write_patience_ms) return;
        pollfd fds[2] = {{g_tty.fd, POLLOUT, 0}, {g_wake_read, POLLIN, 0}};
        poll(fds, g_wake_read >= 0 ? 2 : 1, kPollStepMs);
        waited_ms += kPollStepMs;
    }
    if (size == 0) g_write_unfinished = 0;
}

void OpenWakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_wake_read = fds[0];
    g_tty.wake_write = fds[1];
}

// Changes the terminal's mode only from the foreground: from the background
// tcsetattr would stop the process (SIGTTOU), also while it is being ended.
bool SetModeNow(const termios& mode) {
    if (!InForeground()) return false;
    sigset_t hold, previous;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold, &previous);
    const bool done = tcsetattr(g_tty.fd, TCSANOW, &mode) == 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return done;
}

}  // namespace

SharedTty g_tty;

bool InForeground() { return g_tty.fd >= 0 && tcgetpgrp(g_tty.fd) == getpgrp(); }

// Only what reading keys one by one needs changes. CR-to-NL on input and the
// output processing stay as the shell had them, as less keeps them: no
// command is Enter, the renderer is told where a line feed leaves the column
// (TerminalLineFeedReturns), and after a kill -9, which puts nothing back,
// Enter still ends a line under a shell that restores no modes itself (dash,
// busybox sh). A continue takes the same mode again, whatever the shell set
// meanwhile.
void SetRawMode() {
    termios raw = g_saved_mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | INLCR | IGNCR | ISTRIP | PARMRK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps keys typed ahead; TCSAFLUSH would drop them.
    if (SetModeNow(raw)) g_tty.mode_changed = 1;
}

bool TerminalLineFeedReturns() {
    return g_tty.fd >= 0 && (g_saved_mode.c_oflag & OPOST) != 0 && (g_saved_mode.c_oflag & ONLCR) != 0;
}

bool TerminalOpen() {
    // The program's own file description: making it non-blocking touches no
    // other process sharing the terminal.
    g_tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (g_tty.fd < 0) return false;
    if (tcgetattr(g_tty.fd, &g_saved_mode) != 0) {
        close(g_tty.fd);
        g_tty.fd = -1;
        return false;
    }
    OpenWakePipe();
    return true;
}

namespace {

// The reset for the modes set now, built without allocating: a signal
// handler builds it too.
size_t BuildReset(char* out, size_t room) {
    size_t size = 0;
    const auto add = [&](std::string_view bytes) {
        for (const char ch : bytes) {
            if (size < room) out[size++] = ch;
        }
    };
    if (g_write_unfinished) add(std::string_view(&kCancel, 1));
    if (g_screen_modes & kSynchronizedOutput) add(kCloseSynchronizedOutput);
    if (g_screen_modes & kAlternateScroll) add(kAlternateScrollOff);
    if (g_screen_modes & kOnAlternateScreen) add(kMainScreen);
    if (g_screen_modes & kTransientRowAtTheCursor) add(kEraseFromTheCursorsRow);
    add(kWholeScreenAndDefaultPen);
    return size;
}

// Writes the reset whole, waiting for room while the terminal reads nothing,
// up to the restore's patience: a terminal that stalls for a moment still gets
// it all, one that never reads again cannot hold up the end.
void WriteReset(const char* data, size_t size) {
    const int64_t give_up_ms = MonotonicMs() + kRestorePatienceMs;
    while (size > 0 && !g_tty.lost) {
        const ssize_t written = write(g_tty.fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return;
        const int64_t left_ms = give_up_ms - MonotonicMs();
        if (left_ms <= 0) return;
        pollfd waiter{g_tty.fd, POLLOUT, 0};
        poll(&waiter, 1, static_cast<int>(std::min<int64_t>(left_ms, 100)));
    }
}

}  // namespace

void TerminalRestore() {
    if (g_tty.fd < 0 || !g_tty.mode_changed) return;
    const int saved_errno = errno;
    // Where nothing was written, nothing is.
    if (g_wrote && !g_tty.lost) {
        char reset[64];
        WriteReset(reset, BuildReset(reset, sizeof reset));
    }
    g_screen_modes = 0;
    g_write_unfinished = 0;
    SetModeNow(g_saved_mode);
    g_tty.mode_changed = 0;
    g_given_back = 1;
    errno = saved_errno;
}

void TerminalWrite(std::string_view bytes) {
    if (g_tty.fd < 0 || g_tty.lost || bytes.empty()) return;
    WriteAll(bytes.data(), bytes.size());
}

void TerminalSetWritePatience(int ms) { g_write_patience_ms = ms; }

void TerminalSetScreenModes(int modes) { g_screen_modes = modes; }

bool TerminalTakeGivenBack() {
    if (!g_given_back) return false;
    g_given_back = 0;
    return true;
}

TerminalEvent TerminalRead(std::string& into, int timeout_ms) {
    if (g_tty.fd < 0 || g_tty.lost) return TerminalEvent::Lost;
    // A signal that comes after the caller looked at the flags still wakes the
    // poll: its handler writes to the wake pipe.
    pollfd fds[2] = {{g_tty.fd, POLLIN, 0}, {g_wake_read, POLLIN, 0}};
    const int ready = poll(fds, g_wake_read >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? TerminalEvent::Signal : TerminalEvent::Lost;
    if (ready == 0) return TerminalEvent::Timeout;
    if (g_wake_read >= 0 && (fds[1].revents & POLLIN)) DrainWakePipe();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        static char buffer[4096];  // not on the stack: the program keeps within 16 KiB of it
        const ssize_t got = read(g_tty.fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            return TerminalEvent::Input;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return TerminalEvent::Signal;
        g_tty.lost = 1;  // hang-up: read gives 0 or EIO from here on
        return TerminalEvent::Lost;
    }
    return TerminalEvent::Signal;
}

bool TerminalSize(int& cols, int& rows) {
    winsize size{};
    if (g_tty.fd < 0 || ioctl(g_tty.fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    cols = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool TerminalIsLost() { return g_tty.fd < 0 || g_tty.lost; }

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
