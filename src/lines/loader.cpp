#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "console/console.hpp"
#include "console/screen.hpp"
#include "lines/arena.hpp"
#include "lines/line_stop.hpp"
#include "lines/line_table.hpp"
#include "lines/memory.hpp"
#include "lines/progress.hpp"
#include "platform/end_of_run.hpp"

uint8_t* LineTable[kTableSlots + 1];
int32_t LineCount = 0;
int32_t TotalLines = 0;
size_t ReadBlockBytes = kMaxReadBlock;
ssize_t (*FileRead)(int fd, void* buffer, size_t size) = nullptr;

namespace {

constexpr uint8_t kLF = 10;

// Before each line the largest free block must exceed this.
constexpr uint64_t kMemoryNeededPerLine = 80;

// What the blocks of a full table take at most.
constexpr uint64_t kMostBlockBytes = uint64_t{kTableSlots} * (kMaxLineText + 1);

// Slots above this have never held a block, so they are still null: clearing
// the table need not touch (and fault in) all of its 128 KB.
int32_t g_slots_ever_filled = 0;

// A system error code as the program's error number: codes above 88 go negative.
int32_t ErrorNumberOf(int error_code) { return error_code > 88 ? -error_code : error_code; }

// The one read buffer, taken with the program rather than at the first load:
// a block of reads as large as cat's neither fits on a small stack nor should
// fail to be had.
uint8_t g_read_buffer[kMaxReadBlock];

// A line as read: its first bytes (at most kMaxLineText), valid until the next read.
struct ReadLine {
    const uint8_t* text;
    size_t length;
};

// The file, read once front to back through one buffer, a line at a time.
// Each block is scanned once; a line's bytes are copied only into its block,
// but for a line that runs across two reads, whose kept bytes wait in a carry.
// Nothing here consumes a Ctrl-Z, so the first one ends the file for good.
class LineReader {
public:
    LineReader(int fd, size_t block_size, bool regular_file, LineStopFinder find_stop)
        : fd_(fd),
          block_(std::clamp<size_t>(block_size, 1, sizeof g_read_buffer)),
          regular_(regular_file),
          find_stop_(find_stop) {}

    // The end of the file, or its first Ctrl-Z, comes next.
    bool AtEnd() {
        SkipLfAfterCr();
        return !Refill() || g_read_buffer[pos_] == kCtrlZ;
    }

    // The next line; false at the end of the file.
    bool Next(ReadLine& line) {
        if (AtEnd()) return false;
        carry_length_ = 0;
        bool carried = false;
        for (;;) {
            const uint8_t* start = g_read_buffer + pos_;
            const uint8_t* end = g_read_buffer + end_;
            const uint8_t* stop = find_stop_(start, end);
            const size_t length = static_cast<size_t>(stop - start);
            pos_ = static_cast<size_t>(stop - g_read_buffer);
            if (stop < end) {
                if (carried) {
                    Carry(start, length);
                    line = {carry_, carry_length_};
                } else {
                    line = {start, std::min(length, kMaxLineText)};
                }
                // A CR is taken, and the LF behind it once the next read is
                // safe to make; a Ctrl-Z stays, and ends the file.
                if (*stop == kCR) {
                    ++pos_;
                    lf_may_follow_ = true;
                }
                return true;
            }
            Carry(start, length);
            carried = true;
            if (!Refill()) {
                line = {carry_, carry_length_};  // the end of the file ends the last line
                return true;
            }
        }
    }

private:
    void Carry(const uint8_t* bytes, size_t length) {
        const size_t taken = std::min(length, kMaxLineText - carry_length_);
        std::memcpy(carry_ + carry_length_, bytes, taken);
        carry_length_ += taken;
    }

    void SkipLfAfterCr() {
        if (!lf_may_follow_) return;
        lf_may_follow_ = false;
        if (Refill() && g_read_buffer[pos_] == kLF) ++pos_;
    }

    // Bytes are there to read at pos_; false at the end of the file.
    bool Refill() {
        if (pos_ < end_) return true;
        if (exhausted_) return false;
        if (!regular_) WaitForInput();
        ssize_t got;
        do {
            // The system's read is called as such, so that the fortified C
            // library checks the length against the buffer.
            got = FileRead != nullptr ? FileRead(fd_, g_read_buffer, block_) : read(fd_, g_read_buffer, block_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) FatalError(ErrorNumberOf(errno), ProgramOffset(HereAddress()));
        bytes_read_ += static_cast<uint64_t>(got);
        LoadProgressUpdate(bytes_read_);
        pos_ = 0;
        end_ = static_cast<size_t>(got);
        exhausted_ = got == 0;
        return !exhausted_;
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
    size_t block_;
    bool regular_;
    LineStopFinder find_stop_;
    uint64_t bytes_read_ = 0;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool exhausted_ = false;
    bool lf_may_follow_ = false;
    uint8_t carry_[kMaxLineText];
    size_t carry_length_ = 0;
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
    ConAskTerminal();  // the replies come while the file loads

    const bool regular = S_ISREG(info.st_mode);
    const uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : 0;
    LoadProgressStart(file_name, size);
    // Blocks take at most a byte more than their line's bytes in the file, and
    // no more than the table's slots hold: the first area need be no larger,
    // which spares a small file a whole area's pages, and a large one the
    // system calls and memory figures of many areas. A pipe's size is not known.
    ArenaSizeFirstArea(regular ? std::min<uint64_t>(size + 1, kMostBlockBytes) : 0);
    static const LineStopFinder find_stop = BestLineStopFinder();
    LineReader reader(fd, ReadBlockBytes, regular, find_stop);
    ReadLine line{};
    // The table has no slot past the last: a longer file stops there, like a
    // file that runs out of memory, and the report says so.
    while (LineCount < kTableSlots && LargestFreeBlockExceeds(kMemoryNeededPerLine) && reader.Next(line)) {
        StoreLine(line.text, line.length);
    }
    TotalLines = LineCount;
    g_slots_ever_filled = std::max(g_slots_ever_filled, LineCount);
    WriteLoadReport(reader.AtEnd(), file_name);
    if (close(fd) != 0) FatalError(ErrorNumberOf(errno), ProgramOffset(HereAddress()));
}
