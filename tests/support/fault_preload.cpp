// Preloaded into the program by the fault tests: its first query of the
// window size that finds another size than the first (the one after a
// resize) faults for real, inside this library,
// the way a fault inside the C library would. QUILLO_TEST_FAULT picks the
// fault: "segv" (a store through null), "fpe" (an integer division by zero)
// or "stack" (a recursion without end). With QUILLO_TEST_SLOW_READ_MS set,
// every read of a regular file takes that long, as from a slow disk or share.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

int* volatile g_null = nullptr;
volatile int g_zero = 0;

[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_zero != 0) return 0;  // never, but the compiler cannot know
    return Recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void Fault() {
    const char* kind = std::getenv("QUILLO_TEST_FAULT");
    if (kind == nullptr) return;
    if (std::strcmp(kind, "segv") == 0) *g_null = 1;
    if (std::strcmp(kind, "fpe") == 0) g_zero = 10 / g_zero;
    if (std::strcmp(kind, "stack") == 0) Recurse(0);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
    if (request == TIOCGWINSZ && result == 0) {
        static winsize first{};
        static bool seen = false;
        const winsize& now = *static_cast<winsize*>(argument);
        if (!seen) {
            first = now;
            seen = true;
        } else if (now.ws_col != first.ws_col || now.ws_row != first.ws_row) {
            Fault();
        }
    }
    return result;
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    static const char* slow = std::getenv("QUILLO_TEST_SLOW_READ_MS");
    struct stat info {};
    if (slow != nullptr && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const long ms = std::atol(slow);
        const timespec pause{ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&pause, nullptr);
    }
    return syscall(SYS_read, fd, buffer, size);
}

// The program's fortified reads come here.
extern "C" ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
    if (size > buffer_size) std::abort();
    return read(fd, buffer, size);
}
