#pragma once
// The ends nobody asked for: a processor fault, a stack that cannot grow, an
// allocation that fails. Each is reported as FatalError reports.

// Processor faults (and a stack that cannot grow) end the run through the
// same report, from a handler on a stack of its own.
void InstallFaultHandlers();

// An allocation that fails anywhere ends the run through FatalError(203).
void InstallNoMemoryHandler();
