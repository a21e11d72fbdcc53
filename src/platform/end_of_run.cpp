/*
 * Ends the run in one fixed order and builds the error line it may leave. EndProgram and
 * FatalError both go through EndRun, which runs the registered action, puts the terminal back,
 * closes the registered streams, writes the report if asked and exits. The line is built in a
 * fixed buffer apart from that path, so a fault handler can use it alone.
 */
#include "platform/end_of_run.hpp"

#include <cstdio>
#include <unistd.h>

#include "platform/report_line.hpp"
#include "platform/terminal.hpp"

// Start of the executable's image, placed by the linker.
extern "C" char __executable_start;

namespace {

constexpr int kThreadNumber = 1;  // the program's only thread

void (*g_end_action)() = nullptr;
bool g_streams_registered = false;
bool g_end_started = false;

// Appends to a borrowed line and drops whatever passes its end. The longest report takes 67 of the
// 128 bytes; no terminating zero is stored, so readers must go by length.
struct ReportBuilder {
    ReportLine& line;

    void Add(const char* piece) {
        while (*piece != '\0' && line.length < sizeof line.text) line.text[line.length++] = *piece++;
    }
    void AddDecimal(int32_t number) {
        char digits[12];
        size_t count = 0;
        // Widened to 64 bits so that -2147483648 can be negated.
        int64_t value = number;
        if (value < 0) {
            Add("-");
            value = -value;
        }
        // Digits come out last first, 203 as 3, 0, 2, and are copied backwards; testing after the
        // first pass makes zero print as "0".
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0 && line.length < sizeof line.text) line.text[line.length++] = digits[--count];
    }
    void AddHex8(uint32_t value) {
        for (int shift = 28; shift >= 0 && line.length < sizeof line.text; shift -= 4) {
            line.text[line.length++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
        }
    }
};

void CloseStandardStreams() {
    if (!g_streams_registered) return;
    // Cleared before closing, so that coming back through EndRun cannot close the streams twice.
    g_streams_registered = false;
    clearerr(stdout);
    fclose(stdout);
    fclose(stdin);
}

[[noreturn]] void EndRun(int32_t code, bool report, uint32_t address) {
    // A failure inside the end action (no memory for the last update, say)
    // comes back here: that end goes on without it, and reports.
    if (!g_end_started) {
        g_end_started = true;
        if (g_end_action != nullptr) g_end_action();
    }
    // The terminal comes back before the report, which would otherwise be drawn on the program's
    // own screen.
    TerminalRestore();
    TerminalReleaseSignals();
    CloseStandardStreams();
    if (report) WriteReportLine(BuildReportLine(code, address, 0));
    ExitWith(code);
}

}  // namespace

ReportLine BuildReportLine(int32_t number, uint32_t address, uint32_t exception_code) {
    ReportLine line;
    ReportBuilder report{line};
    report.Add("Runtime error ");
    report.AddDecimal(number);
    report.Add(" at ");
    report.AddHex8(address);
    if (exception_code != 0) {
        report.Add(" (Exception ");
        report.AddHex8(exception_code);
        report.Add(")");
    }
    report.Add(" TID=");
    report.AddDecimal(kThreadNumber);
    report.Add(".\r\n");
    return line;
}

void WriteReportLine(const ReportLine& report) {
    ssize_t ignored = write(STDERR_FILENO, report.text, report.length);
    (void)ignored;
}

// _exit skips exit handlers, static destructors and stdio flushing, so buffered output must be
// flushed before this.
void ExitWith(int32_t code) { _exit(static_cast<int>(static_cast<uint32_t>(code) & 0xFF)); }

uintptr_t HereAddress() { return reinterpret_cast<uintptr_t>(__builtin_return_address(0)); }

uint32_t ProgramOffset(uintptr_t address) {
    // With the image loaded at 0x555555554000, address 0x555555556A10 gives 0x2A10, the same
    // wherever the image is loaded.
    return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(&__executable_start));
}

std::string FatalReportLine(int32_t number, uint32_t address, uint32_t exception_code) {
    const ReportLine report = BuildReportLine(number, address, exception_code);
    return std::string(report.text, report.length);
}

void EndProgram(int32_t code) { EndRun(code, false, 0); }

void FatalError(int32_t number, uint32_t address) { EndRun(number, true, address); }

// There is one slot: a later registration replaces the earlier one.
void RegisterEndAction(void (*action)()) { g_end_action = action; }

void RegisterStandardStreams() { g_streams_registered = true; }
