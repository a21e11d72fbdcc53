#pragma once
// The controlling terminal: opening it, raw mode and its undo, whole writes,
// reads with a time limit, its size, and the signals that concern it.
// One thread; the signal handlers only restore the terminal, set flags and
// wake the reader.

#include <cstdint>
#include <string>
#include <string_view>

// Opens /dev/tty, the controlling terminal, whatever the standard streams are.
// False when the process has none.
bool TerminalOpen();

// Keys one by one: no echo, no line editing, no flow control; CR-to-NL and
// output processing as the shell had them; the interrupt keys still send
// their signals.
// Installs the handlers that put the terminal back when a signal ends or stops
// the process.
void TerminalEnterRawMode();

// Whether the output processing the shell had, which raw mode keeps, sends
// each LF as CR LF (OPOST and ONLCR): a line feed then ends in column 1, and
// costs the terminal two bytes.
bool TerminalLineFeedReturns();

// Stops the process while its job is in the background, as reading the
// terminal would, and takes raw mode once it is in the foreground. An orphaned
// group, which no shell can bring back, goes on in the background; with
// SIGTTOU ignored, which no stop gets past, it waits for the foreground.
void TerminalTakeForeground();

// The start-up replies the terminal still owes, counted (primary attributes
// replies, and background colour replies that come after them), and until
// when (a monotonic time in ms) they are awaited: an ending signal reads and
// drops them before the terminal is given back, so that none reaches the
// shell as typed input.
void TerminalOweReplies(int attributes, int backgrounds, int64_t until_ms);

// What the program has set, or may have left set by an update cut short,
// that the terminal must be given back without: the alternate screen it
// browses on, alternate scroll it turned on, synchronized output where the
// terminal knows it; and a transient row (the progress of a load) shown
// from the cursor, erased from there down. Put back with the rest, on every
// end and stop.
enum ScreenMode : int {
    kOnAlternateScreen = 1,
    kAlternateScroll = 2,
    kSynchronizedOutput = 4,
    kTransientRowAtTheCursor = 8,
};
void TerminalSetScreenModes(int modes);

// Puts the terminal back as it was found: its mode, and the colours reset,
// waiting up to about a second for a terminal that reads nothing. Safe to
// call more than once; also safe inside a signal handler.
void TerminalRestore();

// At the very end, once the terminal is put back: every signal the program
// handled gets back the action it had before.
void TerminalReleaseSignals();

// Puts the terminal back and ends the process by `signal_number` with its
// default action, so the exit status says which signal it was. For use in
// signal handlers.
[[noreturn]] void TerminalEndBySignal(int signal_number);

// Writes all of `bytes`, waiting for a terminal that is slow to read; an
// ending signal still ends the program meanwhile. Dropped once the terminal
// is gone, or once it has read nothing for the patience set below.
void TerminalWrite(std::string_view bytes);

// How long, from now on, a write waits for a terminal that reads nothing
// before it drops the rest (-1: no limit, the start). The end of a run sets
// one, so that it cannot hang on a terminal that never reads again.
void TerminalSetWritePatience(int ms);

enum class TerminalEvent { Input, Timeout, Signal, Lost };

// Waits up to `timeout_ms` (-1: no limit) for input, appending what arrives.
// Returns early with Signal when a signal arrived; the caller then looks at
// TerminalTakeResized and TerminalTakeResumed.
TerminalEvent TerminalRead(std::string& into, int timeout_ms);

// True once: the terminal's size changed, or the process came back after a stop.
bool TerminalTakeResized();
bool TerminalTakeResumed();
// True once after TerminalRestore put the terminal back (a stop did, for one):
// it is on its main screen, in its own modes, until the next update.
bool TerminalTakeGivenBack();

// The size in cells; false when the terminal does not tell.
bool TerminalSize(int& cols, int& rows);

bool TerminalIsLost();

int64_t MonotonicMs();
