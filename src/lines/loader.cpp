#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "app/end_of_run.hpp"
#include "console/console.hpp"
#include "console/screen.hpp"
#include "lines/arena.hpp"
#include "lines/line_table.hpp"
#include "lines/memory.hpp"
#include "lines/progress.hpp"

uint8_t* LineTable[kTableSlots + 1];
int32_t LineCount = 0;
int32_t TotalLines = 0;
size_t ReadBlockBytes = 64 * 1024;
ssize_t (*FileRead)(int fd, void* buffer, size_t size) = read;

namespace {

constexpr uint8_t kCR = 13, kLF = 10, kCtrlZ = 26;

// Before each line the largest free block must exceed this.
constexpr uint64_t kMemoryNeededPerLine = 80;

// Slots above this have never held a block, so they are still null: clearing
// the table need not touch (and fault in) all of its 128 KB.
int32_t g_slots_ever_filled = 0;

// A system error code as the program's error number: codes above 88 go negative.
int32_t ErrorNumberOf(int error_code) { return error_code > 88 ? -error_code : error_code; }

// The file, read once front to back through one buffer, with the three
// operations the line rules are made of. Nothing here consumes a Ctrl-Z, so
// the first one ends the file for good.
// The one read buffer, taken with the program rather than at the first load:
// a 64 KiB block neither fits on a small stack nor should fail to be had.
uint8_t g_read_buffer[64 * 1024];

class LineReader {
public:
    LineReader(int fd, size_t block_size, bool regular_file)
        : fd_(fd), buffer_(g_read_buffer, std::clamp<size_t>(block_size, 1, sizeof g_read_buffer)), regular_(regular_file) {}

    bool AtEnd() {
        Refill();
        return pos_ == end_ || buffer_[pos_] == kCtrlZ;
    }

    // Takes bytes up to the next CR or Ctrl-Z, the end of the file, or a full
    // buffer; LF is an ordinary byte here.
    size_t ReadText(uint8_t* text, size_t capacity) {
        size_t length = 0;
        while (length < capacity) {
            Refill();
            if (pos_ == end_) break;
            const size_t span_end = pos_ + std::min(end_ - pos_, capacity - length);
            const size_t stop = FindLineStop(pos_, span_end);
            std::memcpy(text + length, buffer_.data() + pos_, stop - pos_);
            length += stop - pos_;
            pos_ = stop;
            if (stop < span_end) break;  // a CR or Ctrl-Z: left unread
        }
        return length;
    }

    // Skips the rest of the line up to and including its CR, and an LF right
    // behind it, also when the two fall in different reads. Stops at a Ctrl-Z.
    void FinishLine() {
        for (;;) {
            Refill();
            if (pos_ == end_) return;
            const size_t stop = FindLineStop(pos_, end_);
            pos_ = stop;
            if (stop == end_) continue;
            if (buffer_[stop] == kCtrlZ) return;
            ++pos_;  // the CR
            Refill();
            if (pos_ < end_ && buffer_[pos_] == kLF) ++pos_;
            return;
        }
    }

private:
    // The first CR or Ctrl-Z in [from, to), or `to`. Reading never passes the
    // block's first Ctrl-Z, so that one, found once per block, is all that counts.
    size_t FindLineStop(size_t from, size_t to) const {
        const uint8_t* base = buffer_.data();
        const void* cr = std::memchr(base + from, kCR, to - from);
        const size_t limit = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - base) : to;
        return std::min(limit, first_ctrl_z_);
    }

    void Refill() {
        if (pos_ < end_ || exhausted_) return;
        if (!regular_) WaitForInput();
        ssize_t got;
        do {
            got = FileRead(fd_, buffer_.data(), buffer_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) FatalError(ErrorNumberOf(errno), ProgramOffset(HereAddress()));
        bytes_read_ += static_cast<uint64_t>(got);
        LoadProgressUpdate(bytes_read_);
        pos_ = 0;
        end_ = static_cast<size_t>(got);
        exhausted_ = got == 0;
        const void* ctrl_z = std::memchr(buffer_.data(), kCtrlZ, end_);
        first_ctrl_z_ = ctrl_z ? static_cast<size_t>(static_cast<const uint8_t*>(ctrl_z) - buffer_.data()) : end_;
    }

    // A pipe or a device may keep the read waiting: meanwhile the progress row
    // still comes when it is due.
    void WaitForInput() const {
        for (;;) {
            pollfd waiter{fd_, POLLIN, 0};
            const int ready = poll(&waiter, 1, LoadProgressWaitMs());
            if (ready > 0 || (ready < 0 && errno != EINTR)) return;
        }
    }

    int fd_;
    std::span<uint8_t> buffer_;
    bool regular_;
    uint64_t bytes_read_ = 0;
    size_t pos_ = 0;
    size_t end_ = 0;
    size_t first_ctrl_z_ = 0;  // in the current block; end_ when it has none
    bool exhausted_ = false;
};

// Opens an existing file read-only, never creating or truncating it; others
// may go on reading and writing it. A directory counts as a failed open.
int OpenForReading(const std::string& path, struct stat& info) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes the next slot for the line; LineCount counts the lines held.
void StoreLine(const uint8_t* text, size_t length) {
    uint8_t* block = ArenaObtain(length + 1);
    if (block == nullptr) FatalError(203, ProgramOffset(HereAddress()));
    block[0] = static_cast<uint8_t>(length);
    std::memcpy(block + 1, text, length);
    LineTable[LineCount + 1] = block;
    ++LineCount;
}

void WriteLoadReport(bool whole_file, std::string_view file_name) {
    // With no line read the report stays on the screen, where the cursor
    // stood, in the colours found there; otherwise the browse screen clears it
    // at once, and need not wait for the terminal to tell where that was.
    if (LineCount == 0) ConLearnStartState();
    ConWriteText(whole_file ? " All " : " Sorry, only ");
    ConWriteNumber(LineCount);
    ConWriteText(" Lines of ");
    ConWriteText(file_name);
    ConWriteText(" read. ");
    ConNewLine();
}

}  // namespace

std::string_view LineText(int32_t line) {
    const uint8_t* block = LineTable[line];
    return {reinterpret_cast<const char*>(block + 1), block[0]};
}

void ReleaseLine(int32_t line) {
    uint8_t* block = LineTable[line];
    ArenaRelease(block, static_cast<size_t>(block[0]) + 1);
}

void LoadFile(std::string_view file_name) {
    std::fill(LineTable + 1, LineTable + 1 + g_slots_ever_filled, nullptr);
    LineCount = 0;
    struct stat info{};
    const int fd = OpenForReading(std::string(file_name), info);
    if (fd < 0) return;

    const bool regular = S_ISREG(info.st_mode);
    LoadProgressStart(file_name, regular ? static_cast<uint64_t>(info.st_size) : 0);
    LineReader reader(fd, ReadBlockBytes, regular);
    uint8_t text[kLineBuffer];
    // The table has no slot past the last: a longer file stops there, like a
    // file that runs out of memory, and the report says so.
    while (!reader.AtEnd() && LineCount < kTableSlots && LargestFreeBlockExceeds(kMemoryNeededPerLine)) {
        const size_t length = std::min(reader.ReadText(text, kLineBuffer), kMaxLineText);
        reader.FinishLine();
        StoreLine(text, length);
    }
    TotalLines = LineCount;
    g_slots_ever_filled = std::max(g_slots_ever_filled, LineCount);
    WriteLoadReport(reader.AtEnd(), file_name);
    if (close(fd) != 0) FatalError(ErrorNumberOf(errno), ProgramOffset(HereAddress()));
}
