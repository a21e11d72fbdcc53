#pragma once
// The one-line report an end with an error leaves on standard error, built
// without allocating, so that a fault handler can write it too.

#include <cstddef>
#include <cstdint>

struct ReportLine {
    char text[128];
    size_t length = 0;
};

// "Runtime error N at XXXXXXXX[ (Exception XXXXXXXX)] TID=1.\r\n";
// `exception_code` 0 leaves the exception part out.
ReportLine BuildReportLine(int32_t number, uint32_t address, uint32_t exception_code);

// Async-signal-safe.
void WriteReportLine(const ReportLine& report);

// Ends the process at once with the error number's low 8 bits as its status:
// exit codes are 8 bits on Linux, so 203 stays 203 and -110 becomes 146.
[[noreturn]] void ExitWith(int32_t code);
