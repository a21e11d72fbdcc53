#pragma once
// The end of every run: EndProgram for the orderly end, FatalError for the end
// with a one-line report on standard error. Neither returns.

#include <cstdint>
#include <string>

[[noreturn]] void EndProgram(int32_t code);
[[noreturn]] void FatalError(int32_t number, uint32_t address);

// Registers the standard streams' closing as the end-of-run action.
void RegisterStandardStreams();

// Processor faults (and a stack that cannot grow) end the run through the
// same report, from a handler on a stack of its own.
void InstallFaultHandlers();

// An allocation that fails anywhere ends the run through FatalError(203).
void InstallNoMemoryHandler();

// The address just behind the call to this function, in the caller: the
// position in the program where a failing step was made.
[[gnu::noinline]] uintptr_t HereAddress();

// An address in the program as an offset from where the executable was
// loaded, which `addr2line -e build/quillo` resolves.
uint32_t ProgramOffset(uintptr_t address);

// The report line: "Runtime error N at XXXXXXXX[ (Exception XXXXXXXX)] TID=1.\r\n".
// `exception_code` 0 leaves the exception part out.
std::string FatalReportLine(int32_t number, uint32_t address, uint32_t exception_code);
