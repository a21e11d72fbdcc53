#pragma once
// The end of every run: EndProgram for the orderly end, FatalError for the end
// with a one-line report on standard error. Neither returns. What is to be
// done at the end is registered by those who need it, at their start.

#include <cstdint>
#include <string>

[[noreturn]] void EndProgram(int32_t code);
[[noreturn]] void FatalError(int32_t number, uint32_t address);

// Runs once, first, at the end of the run (the console's last update and its
// undo). A failure inside it ends the run without it.
void RegisterEndAction(void (*action)());

// Registers the standard streams' closing as the last end-of-run action.
void RegisterStandardStreams();

// The address just behind the call to this function, in the caller: the
// position in the program where a failing step was made.
[[gnu::noinline]] uintptr_t HereAddress();

// An address in the program as an offset from where the executable was
// loaded, which `addr2line -e build/quillo` resolves.
uint32_t ProgramOffset(uintptr_t address);

// The report line: "Runtime error N at XXXXXXXX[ (Exception XXXXXXXX)] TID=1.\r\n".
// `exception_code` 0 leaves the exception part out.
std::string FatalReportLine(int32_t number, uint32_t address, uint32_t exception_code);
