#pragma once
// What signals.cpp takes of terminal.cpp: the descriptor, the flags the
// signal handlers read and set, and the steps they take. No file outside the
// platform includes it.

#include <csignal>

struct SharedTty {
    int fd = -1;          // the controlling terminal, -1 without one
    int wake_write = -1;  // a byte here wakes a read that waits
    volatile sig_atomic_t mode_changed = 0;  // raw mode is set: there is a mode to put back
    volatile sig_atomic_t lost = 0;          // hung up: nothing more is read or written
};
extern SharedTty g_tty;

// The process's group owns the terminal.
bool InForeground();

// Takes raw mode, from the foreground only.
void SetRawMode();

