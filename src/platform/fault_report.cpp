#include "platform/fault_report.hpp"

#include <unwind.h>

#include <csignal>
#include <new>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/end_of_run.hpp"
#include "platform/report_line.hpp"
#include "platform/terminal.hpp"

// Start of the executable's image, placed by the linker, and the end of the
// program's own code (code_end.cpp), behind which the C++ runtime follows.
extern "C" char __executable_start;
extern "C" void QuilloCodeEnd();

namespace {

constexpr int32_t kNoMemoryError = 203;

uintptr_t g_stack_top = 0;
uintptr_t g_stack_limit = 0;
alignas(16) char g_fault_stack[64 * 1024];

struct FaultKind {
    int32_t number;
    uint32_t exception_code;
};

// The report for a fault that no table row names.
constexpr FaultKind kOtherFault{217, 0xC000001C};

bool IsStackOverflow(uintptr_t fault_address, uintptr_t stack_pointer) {
    // A push or a frame's first store lands just below the stack pointer,
    // wherever the stack's limit happens to lie.
    constexpr uintptr_t kFrameReach = 64 * 1024;
    if (fault_address < stack_pointer + 4096 && fault_address + kFrameReach >= stack_pointer) return true;
    if (g_stack_top == 0) return false;
    // The guard gap below the stack is at most a few MiB on Linux.
    constexpr uintptr_t kGuardSlack = 4u << 20;
    const uintptr_t lowest = g_stack_top > g_stack_limit + kGuardSlack ? g_stack_top - g_stack_limit - kGuardSlack : 0;
    return fault_address < g_stack_top && fault_address >= lowest;
}

FaultKind ClassifyFpe(int code) {
    switch (code) {
        case FPE_INTDIV: return {200, 0xC000009B};
        case FPE_INTOVF: return {215, 0xC000009C};
        case FPE_FLTDIV: return {200, 0xC0000095};
        case FPE_FLTOVF: return {205, 0xC0000098};
        case FPE_FLTUND: return {206, 0xC000009A};
        case FPE_FLTRES: return {208, 0xC0000096};
        case FPE_FLTINV: return {207, 0xC0000097};
        case FPE_FLTSUB: return {201, 0xC0000093};
        default: return kOtherFault;
    }
}

FaultKind ClassifyFault(int signal_number, const siginfo_t* info, uintptr_t stack_pointer) {
    switch (signal_number) {
        case SIGSEGV:
            if (IsStackOverflow(reinterpret_cast<uintptr_t>(info->si_addr), stack_pointer)) return {202, 0x80010001};
            return {216, 0xC0000005};
        case SIGBUS: return {216, 0xC0000005};
        case SIGFPE: return ClassifyFpe(info->si_code);
        case SIGILL:
            if (info->si_code == ILL_PRVOPC) return {218, 0xC000009D};
            return kOtherFault;
        default: return kOtherFault;
    }
}

struct MachineState {
    uintptr_t instruction = 0;
    uintptr_t stack_pointer = 0;
};

MachineState StateAtFault(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return {static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]), static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP])};
#elif defined(__aarch64__)
    return {static_cast<uintptr_t>(uc->uc_mcontext.pc), static_cast<uintptr_t>(uc->uc_mcontext.sp)};
#else
    (void)uc;
    return {};
#endif
}

bool InProgramCode(uintptr_t address) {
    return address >= reinterpret_cast<uintptr_t>(&__executable_start) &&
           address < reinterpret_cast<uintptr_t>(&QuilloCodeEnd);
}

// Where a frame stands: the instruction it was stopped at (a signal frame),
// or else the call it is to return from, one byte before its return address.
struct FramePlace {
    uintptr_t address;
    bool interrupted;
};

FramePlace PlaceOf(_Unwind_Context* context) {
    int before_instruction = 0;
    uintptr_t address = _Unwind_GetIPInfo(context, &before_instruction);
    if (before_instruction == 0 && address > 0) --address;
    return {address, before_instruction != 0};
}

// Walks the stack from inside the fault handler: its own frames first, then the
// signal frame, whose instruction is the fault's, then the callers from there.
struct FrameSearch {
    uintptr_t fault_instruction;
    bool past_handler = false;
    uintptr_t found = 0;
};

_Unwind_Reason_Code LookAtFrame(_Unwind_Context* context, void* argument) {
    auto* search = static_cast<FrameSearch*>(argument);
    const FramePlace place = PlaceOf(context);
    if (!search->past_handler) {
        search->past_handler = place.interrupted && place.address == search->fault_instruction;
        if (!search->past_handler) return _URC_NO_REASON;
    }
    if (!InProgramCode(place.address)) return _URC_NO_REASON;
    search->found = place.address;
    return _URC_END_OF_STACK;
}

// The innermost place in the program's own code on the way to the fault: the
// fault itself, or the call into the library where it happened.
uintptr_t FaultPlaceInProgram(uintptr_t fault_instruction) {
    if (InProgramCode(fault_instruction)) return fault_instruction;
    FrameSearch search{fault_instruction};
    _Unwind_Backtrace(LookAtFrame, &search);
    return search.found != 0 ? search.found : fault_instruction;
}

// Runs on the fault stack: only async-signal-safe calls, and the unwinder.
// The model cannot be flushed safely here; the terminal shows what it showed
// at the last wait.
void OnFault(int signal_number, siginfo_t* info, void* context) {
    // Sent by another process or the program itself: no fault happened, so it
    // ends the run as any other ending signal does.
    if (info->si_code <= 0) TerminalEndBySignal(signal_number);
    const MachineState state = StateAtFault(context);
    const FaultKind kind = ClassifyFault(signal_number, info, state.stack_pointer);
    const uint32_t address = ProgramOffset(FaultPlaceInProgram(state.instruction));
    TerminalRestore();
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    WriteReportLine(BuildReportLine(kind.number, address, kind.exception_code));
    ExitWith(kind.number);
}

// Walks out of the handler and the C++ runtime's allocation code (operator
// new, the string machinery) to the first frame back in the program's code.
struct CallerSearch {
    bool left_program = false;
    uintptr_t found = 0;
};

_Unwind_Reason_Code LookForCaller(_Unwind_Context* context, void* argument) {
    auto* search = static_cast<CallerSearch*>(argument);
    const uintptr_t address = PlaceOf(context).address;
    if (!InProgramCode(address)) {
        search->left_program = true;
        return _URC_NO_REASON;
    }
    if (!search->left_program) return _URC_NO_REASON;  // the handler's own frames
    search->found = address;
    return _URC_END_OF_STACK;
}

// Every allocation the C++ library cannot make ends here instead of in an
// exception: the run ends as for a line block that cannot be had, reported at
// the place in the program that asked for the memory.
void OnNoMemory() {
    CallerSearch search;
    _Unwind_Backtrace(LookForCaller, &search);
    const uintptr_t place = search.found != 0 ? search.found : reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    FatalError(kNoMemoryError, ProgramOffset(place));
}

}  // namespace

void InstallFaultHandlers() {
    g_stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    rlimit stack{};
    g_stack_limit = (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) ? stack.rlim_cur : (8u << 20);

    stack_t alternate{};
    alternate.ss_sp = g_fault_stack;
    alternate.ss_size = sizeof g_fault_stack;
    sigaltstack(&alternate, nullptr);

    struct sigaction action{};
    action.sa_sigaction = OnFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal_number, &action, nullptr);
}

void InstallNoMemoryHandler() { std::set_new_handler(OnNoMemory); }
