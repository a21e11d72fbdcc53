/*
 * Ends the process either in order or after a fault signal. The orderly path shuts the console
 * down, closes the standard streams if they were registered, and writes a report when asked. The
 * fault path only restores the terminal, closes the raw descriptors and reports. Both build the
 * same report text and leave through _exit, so no atexit handlers or static destructors run.
 * InstallFaultHandlers has to run first for faults to be caught, and it records the stack bounds
 * used to recognise an overflow.
 */
#include "app/end_of_run.hpp"

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include "console/console.hpp"
#include "platform/terminal.hpp"

// Start of the executable's image, placed by the linker.
extern "C" char __executable_start;

namespace {

constexpr int kThreadNumber = 1;  // the program's only thread

bool g_streams_registered = false;
// Set when EndRun starts and never cleared.
bool g_end_started = false;
// Stays 0 until InstallFaultHandlers runs, and IsStackOverflow then answers false.
uintptr_t g_stack_top = 0;
uintptr_t g_stack_limit = 0;
// After a stack overflow the normal stack has no room for a handler's frame, so OnFault runs on
// this one.
alignas(16) char g_fault_stack[64 * 1024];

// Builds the report without allocating, so a fault handler can use it too.
struct ReportBuffer {
    // Holds no terminating zero, so readers must use length; text beyond 128 bytes is dropped.
    char text[128];
    size_t length = 0;

    void Add(const char* piece) {
        while (*piece != '\0' && length < sizeof text) text[length++] = *piece++;
    }
    void AddDecimal(int32_t number) {
        char digits[12];
        size_t count = 0;
        // Widened to 64 bits so that the lowest int32_t, -2147483648, can be negated without
        // overflow.
        int64_t value = number;
        if (value < 0) {
            Add("-");
            value = -value;
        }
        // Digits come out lowest first and are copied back in reverse; the do loop makes 0 print
        // as "0".
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0 && length < sizeof text) text[length++] = digits[--count];
    }
    void AddHex8(uint32_t value) {
        // Goes from the top four bits down and keeps leading zeros, so 0x1A2B gives 00001A2B.
        for (int shift = 28; shift >= 0 && length < sizeof text; shift -= 4) {
            text[length++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
        }
    }
};

// Number 200, address 0x1234 and code 0xC000009B give "Runtime error 200 at 00001234 (Exception
// C000009B) TID=1."; code 0 leaves the bracketed part out.
ReportBuffer BuildReport(int32_t number, uint32_t address, uint32_t exception_code) {
    ReportBuffer report;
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
    return report;
}

void CloseStandardStreams() {
    if (!g_streams_registered) return;
    // Cleared before closing, so a second call cannot fclose the same streams again.
    g_streams_registered = false;
    clearerr(stdout);
    fclose(stdout);
    fclose(stdin);
}

// Exit codes are 8 bits on Linux: the error number's low 8 bits, so 203 stays
// 203 and -110 becomes 146.
[[noreturn]] void ExitWith(int32_t code) { _exit(static_cast<int>(static_cast<uint32_t>(code) & 0xFF)); }

void WriteReport(const ReportBuffer& report) {
    ssize_t ignored = write(STDERR_FILENO, report.text, report.length);
    (void)ignored;
}

struct FaultKind {
    int32_t number;
    uint32_t exception_code;
};

bool IsStackOverflow(uintptr_t fault_address) {
    if (g_stack_top == 0) return false;
    // The guard gap below the stack is at most a few MiB on Linux.
    constexpr uintptr_t kGuardSlack = 4u << 20;
    // The test keeps the unsigned subtraction from wrapping below 0. With an 8 MiB limit,
    // addresses up to 12 MiB below the recorded top count as overflow.
    const uintptr_t lowest = g_stack_top > g_stack_limit + kGuardSlack ? g_stack_top - g_stack_limit - kGuardSlack : 0;
    return fault_address < g_stack_top && fault_address >= lowest;
}

FaultKind ClassifyFault(int signal_number, const siginfo_t* info) {
    switch (signal_number) {
        case SIGSEGV:
            // A positive si_code means the kernel raised the signal; one sent by kill() carries no
            // fault address in si_addr.
            if (info->si_code > 0 && IsStackOverflow(reinterpret_cast<uintptr_t>(info->si_addr))) return {202, 0x80010001};
            return {216, 0xC0000005};
        case SIGBUS: return {216, 0xC0000005};
        case SIGFPE:
            switch (info->si_code) {
                case FPE_INTDIV: return {200, 0xC000009B};
                case FPE_INTOVF: return {215, 0xC000009C};
                case FPE_FLTDIV: return {200, 0xC0000095};
                case FPE_FLTOVF: return {205, 0xC0000098};
                case FPE_FLTUND: return {206, 0xC000009A};
                case FPE_FLTRES: return {208, 0xC0000096};
                case FPE_FLTINV: return {207, 0xC0000097};
                case FPE_FLTSUB: return {201, 0xC0000093};
                default: return {217, 0xC0000097};
            }
        case SIGILL:
            if (info->si_code == ILL_PRVOPC) return {218, 0xC000009D};
            return {217, 0xC000001C};
        default: return {217, 0xC000001C};
    }
}

uintptr_t FaultingInstruction(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// Runs on the fault stack: only async-signal-safe calls. The model cannot be
// flushed safely here; the terminal shows what it showed at the last wait.
void OnFault(int signal_number, siginfo_t* info, void* context) {
    const FaultKind kind = ClassifyFault(signal_number, info);
    const uint32_t address = ProgramOffset(FaultingInstruction(context));
    TerminalRestore();
    // Raw close calls, because fclose may take locks or flush buffers and is not
    // async-signal-safe.
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    WriteReport(BuildReport(kind.number, address, kind.exception_code));
    ExitWith(kind.number);
}

[[noreturn]] void EndRun(int32_t code, bool report, uint32_t address) {
    // If ConShutdown or a later step ends the program again, the process leaves at once with the
    // newer code and without a report.
    if (g_end_started) ExitWith(code);  // a failure inside the end itself
    g_end_started = true;
    ConShutdown();
    CloseStandardStreams();
    if (report) WriteReport(BuildReport(code, address, 0));
    ExitWith(code);
}

}  // namespace

// Yields the address in the caller just after this call, so it must not be inlined.
uintptr_t HereAddress() { return reinterpret_cast<uintptr_t>(__builtin_return_address(0)); }

// Subtracting the image start gives the same offset for the same code even when the executable is
// loaded at a different address each run.
uint32_t ProgramOffset(uintptr_t address) {
    return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(&__executable_start));
}

// Allocates a string, so unlike BuildReport it must not be called from the fault handler.
std::string FatalReportLine(int32_t number, uint32_t address, uint32_t exception_code) {
    const ReportBuffer report = BuildReport(number, address, exception_code);
    return std::string(report.text, report.length);
}

void EndProgram(int32_t code) { EndRun(code, false, 0); }

void FatalError(int32_t number, uint32_t address) { EndRun(number, true, address); }

void RegisterStandardStreams() { g_streams_registered = true; }

void InstallFaultHandlers() {
    // Frames of this function's callers lie above this mark and are not counted as stack, so it
    // belongs near the start of main.
    g_stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    rlimit stack{};
    // An unlimited or unreadable limit is taken as 8 MiB; RLIM_INFINITY itself would wrap the sum
    // in IsStackOverflow.
    g_stack_limit = (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) ? stack.rlim_cur : (8u << 20);

    stack_t alternate{};
    alternate.ss_sp = g_fault_stack;
    alternate.ss_size = sizeof g_fault_stack;
    sigaltstack(&alternate, nullptr);

    struct sigaction action{};
    action.sa_sigaction = OnFault;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK selects the alternate stack set above, and SA_SIGINFO passes the info and context
    // that OnFault reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal_number, &action, nullptr);
}
