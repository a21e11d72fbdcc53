#pragma once
// The preloaded library that makes the program fault for real, inside a
// library, or read its file slowly (support/fault_preload.cpp), as the
// end-to-end tests set it up. Header-only: the library's path is known to
// the suites that link against it.

#include <csignal>
#include <string>

#include "support/pty_run.hpp"

// The program faults (`kind`: segv, fpe or stack) at its first query of a
// window size that has changed.
inline void FaultAtAResize(PtyOptions& options, const std::string& kind) {
    options.process.env = {std::string("LD_PRELOAD=") + QUILLO_FAULT_PRELOAD, "QUILLO_TEST_FAULT=" + kind};
}

// Every read of a regular file takes `ms`, as from a slow disk or share.
inline void SlowReads(PtyOptions& options, int ms) {
    options.process.env = {std::string("LD_PRELOAD=") + QUILLO_FAULT_PRELOAD, "QUILLO_TEST_SLOW_READ_MS=" + std::to_string(ms)};
}

// Resizes the window and tells the program: under FaultAtAResize it faults.
inline void ResizeToFault(PtyProgram& program) {
    program.Resize(60, 20);
    program.Signal(SIGWINCH);
}
