// Marks the end of the program's own code. Its library is linked right after
// the program's own, and before the C++ runtime that is linked in statically:
// the linker lays code out in that order, so that addresses between the start
// of the executable and this function are the program's, and those behind it
// the runtime's (operator new, the string and exception machinery).
extern "C" [[gnu::noinline, gnu::used]] void QuilloCodeEnd() {}
