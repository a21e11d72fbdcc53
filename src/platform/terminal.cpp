#include "platform/terminal.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_tty = -1;
int g_wake_read = -1;
int g_wake_write = -1;
termios g_saved_mode{};
volatile sig_atomic_t g_mode_changed = 0;
volatile sig_atomic_t g_lost = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
volatile sig_atomic_t g_continued = 0;  // a SIGCONT came since the last stop was asked for
int g_write_patience_ms = -1;           // how long a write waits for a terminal that reads nothing

// Written when the terminal is put back: alternate scroll off, if the program
// turned it on; the main screen back, if the program is on the alternate one;
// the scroll margins of the whole screen, with the cursor saved and restored
// around them (setting margins homes it); then the default colours, so the
// shell prints in its own. One prebuilt sequence for each state, chosen in the
// handler. CAN goes first only where a write was cut short, to end the
// sequence it may have cut in half: several terminals draw it as a glyph.
constexpr std::string_view kResetSequences[] = {
    "\x1b" "7\x1b[r\x1b" "8\x1b[0m",
    "\x1b[?1049l\x1b" "7\x1b[r\x1b" "8\x1b[0m",
    "\x1b[?1007l\x1b" "7\x1b[r\x1b" "8\x1b[0m",
    "\x1b[?1007l\x1b[?1049l\x1b" "7\x1b[r\x1b" "8\x1b[0m",
};
constexpr char kCancel = 0x18;
volatile sig_atomic_t g_wrote = 0;             // something was written: there is something to put back
volatile sig_atomic_t g_write_unfinished = 0;  // the last write was cut short, by a signal or a stall
volatile sig_atomic_t g_screen_modes = 0;  // kOnAlternateScreen | kAlternateScroll

// Every signal whose default action ends the process, other than the
// processor faults (fault_report handles those): the terminal is put back first.
constexpr int kEndingSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,    SIGABRT, SIGALRM, SIGUSR1,   SIGUSR2,
                                  SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP,   SIGIO,
                                  SIGPWR,  SIGSTKFLT};

// The real-time signals end the process by default too.
template <typename Action>
void ForEachEndingSignal(Action action) {
    for (int signal_number : kEndingSignals) action(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) action(signal_number);
}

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
    while (size > 0 && !g_lost) {
        const ssize_t written = write(g_tty, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
            waited_ms = 0;
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            g_lost = 1;
            return;
        }
        constexpr int kPollStepMs = 100;
        if (g_write_patience_ms >= 0 && waited_ms >= g_write_patience_ms) return;
        pollfd fds[2] = {{g_tty, POLLOUT, 0}, {g_wake_read, POLLIN, 0}};
        poll(fds, g_wake_read >= 0 ? 2 : 1, kPollStepMs);
        waited_ms += kPollStepMs;
    }
    if (size == 0) g_write_unfinished = 0;
}

void Wake() {
    const int saved_errno = errno;
    if (g_wake_write >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(g_wake_write, &byte, 1);
    }
    errno = saved_errno;
}

bool InForeground() { return g_tty >= 0 && tcgetpgrp(g_tty) == getpgrp(); }

// Changes the terminal's mode only from the foreground: from the background
// tcsetattr would stop the process (SIGTTOU), also while it is being ended.
bool SetModeNow(const termios& mode) {
    if (!InForeground()) return false;
    sigset_t hold, previous;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold, &previous);
    const bool done = tcsetattr(g_tty, TCSANOW, &mode) == 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return done;
}

void SetRawMode() {
    termios raw = g_saved_mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps keys typed ahead; TCSAFLUSH would drop them.
    if (SetModeNow(raw)) g_mode_changed = 1;
}

// Every signal but the processor faults: held while the end runs, so that it
// runs once, whatever else is sent meanwhile, and the first ending signal is
// the one the program dies by. A fault inside the end is still reported.
sigset_t HeldDuringTheEnd() {
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&set, fault);
    return set;
}

// Every handler runs on the alternate signal stack that the fault handling set
// up: a signal frame takes some 3.4 KB, which a 16 KiB stack cannot spare at
// its deepest point, and 64 KiB cannot spare for many nested frames either.
void SetHandler(int signal_number, void (*handler)(int), const sigset_t* held = nullptr) {
    struct sigaction action{};
    action.sa_handler = handler;
    if (held != nullptr) {
        action.sa_mask = *held;
    } else {
        sigemptyset(&action.sa_mask);
    }
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(signal_number, &action, nullptr);
}

void Unblock(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnEndingSignal(int signal_number) { TerminalEndBySignal(signal_number); }

// The replies the terminal still owes, and until when they are waited for.
volatile sig_atomic_t g_owed_replies = 0;
int64_t g_owed_until_ms = 0;

void Received(int reply) { g_owed_replies = g_owed_replies & ~reply; }

// Notes which owed replies the bytes end: the device attributes (CSI ? ... c),
// and the background colour (OSC 11 ; ... BEL or ST). Async-signal-safe: a
// few bytes of state, no allocation.
struct OwedReplyScanner {
    enum State : uint8_t { kText, kEsc, kCsi, kPrivateCsi, kOsc, kOsc1, kOsc11, kOscBody, kOscOther, kOscEsc };
    State state = kText;
    bool body_is_background = false;

    void Take(unsigned char byte) {
        switch (state) {
            case kText: state = byte == 0x1B ? kEsc : kText; break;
            case kEsc: state = byte == '[' ? kCsi : byte == ']' ? kOsc : kText; break;
            case kCsi: state = byte == '?' ? kPrivateCsi : kText; break;
            case kPrivateCsi:
                if (byte == 'c') Received(kOwesDeviceAttributes);
                if (byte >= 0x40 && byte <= 0x7E) state = kText;
                break;
            case kOsc: state = byte == '1' ? kOsc1 : kOscOther; break;
            case kOsc1: state = byte == '1' ? kOsc11 : kOscOther; break;
            case kOsc11:
                body_is_background = byte == ';';
                state = body_is_background ? kOscBody : kOscOther;
                break;
            case kOscBody:
            case kOscOther:
                if (byte == 0x07) EndString();
                if (byte == 0x1B) state = kOscEsc;
                break;
            case kOscEsc: EndString(); break;
        }
    }
    void EndString() {
        if (body_is_background) Received(kOwesBackground);
        body_is_background = false;
        state = kText;
    }
};

// Reads and drops what the terminal sends until it has sent every owed reply,
// or their time is up: in raw mode they wait in the input queue, and once the
// terminal is cooked again the shell would read them as typed.
void SwallowOwedReplies() {
    static char buffer[256];
    OwedReplyScanner scanner;
    while (g_owed_replies != 0 && !g_lost) {
        const int64_t left = g_owed_until_ms - MonotonicMs();
        if (left <= 0) return;
        pollfd waiter{g_tty, POLLIN, 0};
        if (poll(&waiter, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t got = read(g_tty, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i) scanner.Take(static_cast<unsigned char>(buffer[i]));
    }
}

// Ctrl+Z: put the terminal back and stop; SIGCONT brings raw mode back. When
// the process group is orphaned (no shell to stop to: a tmux pane of its own,
// ssh -t, setsid) the kernel discards the stop, no SIGCONT follows, and the
// program goes on browsing in raw mode as if the key had not been pressed.
void OnStopSignal(int signal_number) {
    const int saved_errno = errno;
    TerminalRestore();
    g_continued = 0;
    SetHandler(signal_number, SIG_DFL);
    Unblock(signal_number);
    raise(signal_number);
    SetHandler(signal_number, OnStopSignal);
    if (!g_continued) {
        SetRawMode();
        g_resumed = 1;  // the colours were reset on the terminal: repaint
        Wake();
    }
    errno = saved_errno;
}

void OnContinue(int) {
    const int saved_errno = errno;
    g_continued = 1;
    SetRawMode();  // only in the foreground: `kill %1` continues a background job to end it
    g_resumed = 1;
    Wake();
    errno = saved_errno;
}

void OnResize(int) {
    g_resized = 1;
    Wake();
}

bool IsIgnored(int signal_number) {
    struct sigaction current{};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void InstallSignalHandlers() {
    // A signal ignored from the start (nohup, a background job) stays ignored.
    const sigset_t held = HeldDuringTheEnd();
    ForEachEndingSignal([&held](int signal_number) {
        if (!IsIgnored(signal_number)) SetHandler(signal_number, OnEndingSignal, &held);
    });
    SetHandler(SIGTSTP, OnStopSignal);
    SetHandler(SIGCONT, OnContinue);
    SetHandler(SIGWINCH, OnResize);
}

// With SIGTTOU ignored (`trap '' TTOU`) the job cannot be stopped: it waits,
// drawing nothing and reading nothing, until `fg` gives it the terminal, which
// bash does without a SIGCONT for a job it thinks is running. It looks a few
// times a second; a hang-up or an ending signal still ends it meanwhile.
void WaitToBeInForeground() {
    constexpr timespec kLookEvery{0, 100'000'000};
    while (!InForeground() && tcgetpgrp(g_tty) >= 0) nanosleep(&kLookEvery, nullptr);
}

void OpenWakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_wake_read = fds[0];
    g_wake_write = fds[1];
}

}  // namespace

bool TerminalOpen() {
    // The program's own file description: making it non-blocking touches no
    // other process sharing the terminal.
    g_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (g_tty < 0) return false;
    if (tcgetattr(g_tty, &g_saved_mode) != 0) {
        close(g_tty);
        g_tty = -1;
        return false;
    }
    OpenWakePipe();
    return true;
}

void TerminalEnterRawMode() {
    if (g_tty < 0) return;
    InstallSignalHandlers();
    TerminalTakeForeground();
}

void TerminalTakeForeground() {
    if (g_tty < 0) return;
    // In the background (started with `&`, or sent on with `bg`): stop until
    // the shell brings the job to the foreground, as a program reading the
    // terminal would be stopped. `fg` then continues it; bash sends a job it
    // thinks is running no SIGCONT, so the job must not wait running. When the
    // stop is discarded (an orphaned group) no SIGCONT follows, and it goes on
    // without taking the terminal. With SIGTTOU ignored no stop can be asked
    // for: it waits for the foreground instead.
    while (!InForeground() && tcgetpgrp(g_tty) >= 0) {
        if (IsIgnored(SIGTTOU)) {
            WaitToBeInForeground();
            break;
        }
        g_continued = 0;
        kill(0, SIGTTOU);
        if (!g_continued) break;
    }
    SetRawMode();
}

void TerminalRestore() {
    if (g_tty < 0 || !g_mode_changed) return;
    const int saved_errno = errno;
    // One try, in whatever room the terminal has: a terminal that reads
    // nothing must not hold up the end. Where nothing was written, nothing is.
    if (g_wrote && !g_lost) {
        if (g_write_unfinished) [[maybe_unused]] const ssize_t cancelled = write(g_tty, &kCancel, 1);
        const std::string_view reset = kResetSequences[g_screen_modes & 3];
        [[maybe_unused]] const ssize_t ignored = write(g_tty, reset.data(), reset.size());
    }
    g_screen_modes = 0;
    SetModeNow(g_saved_mode);
    g_mode_changed = 0;
    errno = saved_errno;
}

void TerminalEndBySignal(int signal_number) {
    // Held already when this runs from an ending signal's handler; not when a
    // sent fault signal got here through the fault handler.
    const sigset_t held = HeldDuringTheEnd();
    sigprocmask(SIG_BLOCK, &held, nullptr);
    if (g_mode_changed && InForeground()) SwallowOwedReplies();
    TerminalRestore();
    SetHandler(signal_number, SIG_DFL);
    Unblock(signal_number);
    raise(signal_number);
    _exit(128 + signal_number);  // a signal that cannot end the process by itself
}

void TerminalWrite(std::string_view bytes) {
    if (g_tty < 0 || g_lost || bytes.empty()) return;
    WriteAll(bytes.data(), bytes.size());
}

void TerminalSetWritePatience(int ms) { g_write_patience_ms = ms; }

void TerminalSetScreenModes(int modes) { g_screen_modes = modes; }

void TerminalOweReplies(int owed, int64_t until_ms) {
    g_owed_until_ms = until_ms;
    g_owed_replies = owed;
}

TerminalEvent TerminalRead(std::string& into, int timeout_ms) {
    if (g_tty < 0 || g_lost) return TerminalEvent::Lost;
    // A signal that comes after the caller looked at the flags still wakes the
    // poll: its handler writes to the wake pipe.
    pollfd fds[2] = {{g_tty, POLLIN, 0}, {g_wake_read, POLLIN, 0}};
    const int ready = poll(fds, g_wake_read >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? TerminalEvent::Signal : TerminalEvent::Lost;
    if (ready == 0) return TerminalEvent::Timeout;
    if (g_wake_read >= 0 && (fds[1].revents & POLLIN)) DrainWakePipe();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        static char buffer[4096];  // not on the stack: the program keeps within 16 KiB of it
        const ssize_t got = read(g_tty, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            return TerminalEvent::Input;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return TerminalEvent::Signal;
        g_lost = 1;  // hang-up: read gives 0 or EIO from here on
        return TerminalEvent::Lost;
    }
    return TerminalEvent::Signal;
}

bool TerminalTakeResized() {
    if (!g_resized) return false;
    g_resized = 0;
    return true;
}

bool TerminalTakeResumed() {
    if (!g_resumed) return false;
    g_resumed = 0;
    return true;
}

bool TerminalSize(int& cols, int& rows) {
    winsize size{};
    if (g_tty < 0 || ioctl(g_tty, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    cols = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool TerminalIsLost() { return g_tty < 0 || g_lost; }

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
