// The signals that concern the terminal: those that end the process put it
// back first, Ctrl+Z and the continue after it, the window's size; the
// replies an ending signal still drains; and the job control of taking the
// terminal from the background.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <iterator>
#include <poll.h>
#include <unistd.h>

#include "platform/terminal.hpp"
#include "platform/tty_shared.hpp"

namespace {

volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
volatile sig_atomic_t g_continued = 0;  // a SIGCONT came since the last stop was asked for

// Wakes a TerminalRead that waits.
void Wake() {
    const int saved_errno = errno;
    if (g_tty.wake_write >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(g_tty.wake_write, &byte, 1);
    }
    errno = saved_errno;
}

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

// Room for every signal the program handles: the ending ones, the real-time
// ones and the three of job control and the window.
constexpr size_t kMaxSignalsHandled = std::size(kEndingSignals) + 64 + 3;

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

// The replies the terminal still owes, counted, and until when they are
// waited for. The time is an atomic that needs no lock, so that the ending
// signal's handler reads it whole whatever it cut short.
volatile sig_atomic_t g_owed_attributes = 0;
volatile sig_atomic_t g_owed_backgrounds = 0;
std::atomic<int64_t> g_owed_until_ms{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "read inside a signal handler");

void Received(volatile sig_atomic_t& owed) {
    if (owed > 0) owed = owed - 1;
}

bool RepliesOwed() { return g_owed_attributes > 0 || g_owed_backgrounds > 0; }

// Counts the owed replies the bytes bring: the primary attributes (CSI ? ...
// c), and the background colour (OSC 11 ; ... BEL or ST). Async-signal-safe:
// a few bytes of state, no allocation.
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
                if (byte == 'c') Received(g_owed_attributes);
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
        if (body_is_background) Received(g_owed_backgrounds);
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
    while (RepliesOwed() && !g_tty.lost) {
        const int64_t left = g_owed_until_ms.load() - MonotonicMs();
        if (left <= 0) return;
        pollfd waiter{g_tty.fd, POLLIN, 0};
        if (poll(&waiter, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t got = read(g_tty.fd, buffer, sizeof buffer);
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

// Each signal the program handles, with what it had before, so that the end
// gives it back.
struct Installed {
    int signal_number;
    struct sigaction before;
};
Installed g_installed[kMaxSignalsHandled];
size_t g_installed_count = 0;

enum class WhenIgnored { Install, Keep };

// One query of the action it had, which is both kept for the end and what
// tells an ignored signal.
void Install(int signal_number, void (*handler)(int), const sigset_t* held = nullptr,
             WhenIgnored when_ignored = WhenIgnored::Install) {
    if (g_installed_count == kMaxSignalsHandled) return;
    Installed& slot = g_installed[g_installed_count];
    if (sigaction(signal_number, nullptr, &slot.before) != 0) return;
    if (when_ignored == WhenIgnored::Keep && slot.before.sa_handler == SIG_IGN) return;
    slot.signal_number = signal_number;
    ++g_installed_count;
    SetHandler(signal_number, handler, held);
}

// With SIGTTOU ignored (`trap '' TTOU`) the job cannot be stopped: it waits,
// drawing nothing and reading nothing, until `fg` gives it the terminal, which
// bash does without a SIGCONT for a job it thinks is running. It looks a few
// times a second; a hang-up or an ending signal still ends it meanwhile.
void WaitToBeInForeground() {
    constexpr timespec kLookEvery{0, 100'000'000};
    while (!InForeground() && tcgetpgrp(g_tty.fd) >= 0) nanosleep(&kLookEvery, nullptr);
}

void InstallSignalHandlers() {
    // Once: what each signal had before is the first time's.
    if (g_installed_count > 0) return;
    // A signal ignored from the start (nohup, a background job) stays ignored.
    const sigset_t held = HeldDuringTheEnd();
    ForEachEndingSignal([&held](int signal_number) {
        Install(signal_number, OnEndingSignal, &held, WhenIgnored::Keep);
    });
    Install(SIGTSTP, OnStopSignal);
    Install(SIGCONT, OnContinue);
    Install(SIGWINCH, OnResize);
}

void UninstallSignalHandlers() {
    while (g_installed_count > 0) {
        const Installed& slot = g_installed[--g_installed_count];
        sigaction(slot.signal_number, &slot.before, nullptr);
    }
}

}  // namespace

void TerminalEnterRawMode() {
    if (g_tty.fd < 0) return;
    InstallSignalHandlers();
    TerminalTakeForeground();
}

void TerminalReleaseSignals() { UninstallSignalHandlers(); }

void TerminalTakeForeground() {
    if (g_tty.fd < 0) return;
    // In the background (started with `&`, or sent on with `bg`): stop until
    // the shell brings the job to the foreground, as a program reading the
    // terminal would be stopped. `fg` then continues it; bash sends a job it
    // thinks is running no SIGCONT, so the job must not wait running. When the
    // stop is discarded (an orphaned group) no SIGCONT follows, and it goes on
    // as without a terminal. With SIGTTOU ignored no stop can be asked
    // for: it waits for the foreground instead.
    while (!InForeground() && tcgetpgrp(g_tty.fd) >= 0) {
        if (IsIgnored(SIGTTOU)) {
            WaitToBeInForeground();
            break;
        }
        g_continued = 0;
        kill(0, SIGTTOU);
        if (!g_continued) {
            // Orphaned in the background, it can never read the terminal (a
            // read from there fails), and what it wrote (the queries whose
            // replies the shell would read as typed, the pages over the
            // shell's screen) would reach whoever has it: the terminal counts
            // as gone, and the run ends as without one.
            g_tty.lost = 1;
            return;
        }
    }
    SetRawMode();
}

void TerminalEndBySignal(int signal_number) {
    // Held already when this runs from an ending signal's handler; not when a
    // sent fault signal got here through the fault handler.
    const sigset_t held = HeldDuringTheEnd();
    sigprocmask(SIG_BLOCK, &held, nullptr);
    if (g_tty.mode_changed && InForeground()) SwallowOwedReplies();
    TerminalRestore();
    SetHandler(signal_number, SIG_DFL);
    Unblock(signal_number);
    raise(signal_number);
    _exit(128 + signal_number);  // a signal that cannot end the process by itself
}

void TerminalOweReplies(int attributes, int backgrounds, int64_t until_ms) {
    g_owed_until_ms.store(until_ms);
    g_owed_attributes = attributes;
    g_owed_backgrounds = backgrounds;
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

