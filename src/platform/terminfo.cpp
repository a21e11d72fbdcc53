#include "platform/terminfo.hpp"

// term.h defines a macro for every capability name (lines, columns, bell...):
// it is kept to this file.
#include <curses.h>
#include <term.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

#if !defined(__SANITIZE_ADDRESS__)
// setupterm reads and decodes the entry in buffers on the stack, more than
// the 16 KiB the program keeps within: it runs on a stack of its own.
alignas(16) char g_library_stack[256 * 1024];
ucontext_t g_caller, g_library;
#endif

const char* g_flag_name = nullptr;
bool g_flag_present = false;

void ReadFlag() {
    int error = 0;
    // Output to standard error's descriptor only sizes the window, which no
    // flag depends on; setupterm changes no terminal mode.
    if (setupterm(nullptr, STDERR_FILENO, &error) != OK) return;
    g_flag_present = tigetflag(g_flag_name) > 0;
    del_curterm(cur_term);
}

}  // namespace

bool TerminfoFlag(const char* name) {
    g_flag_name = name;
    g_flag_present = false;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer cannot follow a switch of stacks (it warns on the
    // terminal); its build makes no promise about the stack's size either.
    ReadFlag();
#else
    if (getcontext(&g_library) != 0) return false;
    g_library.uc_stack.ss_sp = g_library_stack;
    g_library.uc_stack.ss_size = sizeof g_library_stack;
    g_library.uc_link = &g_caller;  // back here when ReadFlag returns
    makecontext(&g_library, ReadFlag, 0);
    if (swapcontext(&g_caller, &g_library) != 0) return false;
#endif
    return g_flag_present;
}
