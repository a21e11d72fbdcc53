#pragma once
// The line table: the file's lines as short length-prefixed texts, one arena
// block each, numbered from 1.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

constexpr int32_t kTableSlots = 16000;
constexpr size_t kMaxLineText = 80;    // bytes kept of each line; the rest of it is skipped
constexpr size_t kMaxReadBlock = 128 * 1024;  // as cat reads

// Slot i (1 to kTableSlots) holds line i's block: its length byte, then its
// bytes. Slot 0 is never used.
extern uint8_t* LineTable[kTableSlots + 1];
extern int32_t LineCount;
extern int32_t TotalLines;

// The text of line `line` (1 to TotalLines).
std::string_view LineText(int32_t line);

// Gives line `line`'s block back to the arena, with its size.
void ReleaseLine(int32_t line);

// Reads the named file into the table and writes the load report at the
// cursor. A file that cannot be opened, or is a directory, leaves everything
// as it was and writes nothing.
void LoadFile(std::string_view file_name);

// How many bytes each read asks for, at most kMaxReadBlock. Tests make it small to reach block edges.
extern size_t ReadBlockBytes;

// The read call, a seam for tests that need a read to fail; nullptr, the
// system's read.
extern ssize_t (*FileRead)(int fd, void* buffer, size_t size);
