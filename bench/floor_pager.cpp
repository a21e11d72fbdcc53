// The least a pager that holds every line can do before its first page: open
// the file, read it in 128 KiB blocks, find each line's end, copy up to 16000
// lines as length-prefixed blocks into fresh pages, take raw mode, draw one
// frame on the alternate screen. Then it waits for `q`. make bench times it
// beside Quillo and less, so that a first-page ratio can be set against what
// loading every line costs on the machine at hand.
//
//   floor_pager FILE

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lines/line_stop.hpp"

namespace {

constexpr int kMostLines = 16000;
constexpr size_t kMostLineBytes = 255;
constexpr int kTextRows = 23;
constexpr int kColumns = 80;

uint8_t g_read_buffer[128 * 1024];
const uint8_t* g_lines[kMostLines];

struct Arena {
    uint8_t* bytes;
    size_t used;
};

void Store(Arena& arena, int& count, const uint8_t* text, size_t length) {
    length = std::min(length, kMostLineBytes);
    uint8_t* block = arena.bytes + arena.used;
    block[0] = static_cast<uint8_t>(length);
    std::memcpy(block + 1, text, length);
    arena.used += length + 1;
    g_lines[count++] = block;
}

// Lines end at CR (an LF after it is skipped) or at the file's end; a line
// that runs across two reads waits in a carry.
int LoadLines(int fd, Arena& arena) {
    const LineStopFinder find_stop = BestLineStopFinder();
    uint8_t carry[kMostLineBytes];
    size_t carried = 0;
    bool skip_lf = false;
    int count = 0;
    ssize_t got;
    while (count < kMostLines && (got = read(fd, g_read_buffer, sizeof g_read_buffer)) > 0) {
        const uint8_t* at = g_read_buffer;
        const uint8_t* end = g_read_buffer + got;
        if (skip_lf && *at == '\n') ++at;
        skip_lf = false;
        while (at < end && count < kMostLines) {
            const uint8_t* stop = find_stop(at, end);
            const size_t length = static_cast<size_t>(stop - at);
            if (stop == end) {
                const size_t taken = std::min(length, kMostLineBytes - carried);
                std::memcpy(carry + carried, at, taken);
                carried += taken;
                break;
            }
            if (carried > 0) {
                const size_t taken = std::min(length, kMostLineBytes - carried);
                std::memcpy(carry + carried, at, taken);
                Store(arena, count, carry, carried + taken);
                carried = 0;
            } else {
                Store(arena, count, at, length);
            }
            at = stop + 1;
            if (at == end) skip_lf = true;
            else if (*at == '\n') ++at;
        }
    }
    if (carried > 0 && count < kMostLines) Store(arena, count, carry, carried);
    return count;
}

size_t DrawFrame(char* frame, int count) {
    size_t at = static_cast<size_t>(std::sprintf(frame, "\033[?1049h\033[H\033[30;47m title\033[K\033[97;44m"));
    for (int row = 0; row < kTextRows && row < count; ++row) {
        at += static_cast<size_t>(std::sprintf(frame + at, "\033[%dH", row + 2));
        const size_t length = std::min<size_t>(g_lines[row][0], kColumns);
        std::memcpy(frame + at, g_lines[row] + 1, length);
        at += length;
    }
    at += static_cast<size_t>(std::sprintf(frame + at, "\033[25H\033[30;47m Lines: %d\033[K\033[m", count));
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info{};
    if (fd < 0 || fstat(fd, &info) != 0) return 1;
    const size_t most = size_t{kMostLines} * (kMostLineBytes + 1);
    const size_t size = std::min(static_cast<size_t>(info.st_size) + 1, most);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    Arena arena{static_cast<uint8_t*>(memory), 0};
    const int count = LoadLines(fd, arena);
    close(fd);

    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    termios saved{};
    if (tty < 0 || tcgetattr(tty, &saved) != 0) return 1;
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(tty, TCSANOW, &raw);
    static char frame[64 * 1024];
    if (write(tty, frame, DrawFrame(frame, count)) < 0) return 1;
    char key = 0;
    while (key != 'q' && read(tty, &key, 1) == 1) {
    }
    if (write(tty, "\033[?1049l", 8) < 0) return 1;
    tcsetattr(tty, TCSANOW, &saved);
    return 0;
}
