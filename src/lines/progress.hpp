#pragma once
// A note on a long load: after a while without the end in sight, one row at
// the cursor's row says how far the load has come, a few times a second.

#include <cstdint>
#include <string_view>

// Starts the clock of a load of `file_name`; `size` is the file's size when it
// is a regular file, else 0 (a pipe, a device).
void LoadProgressStart(std::string_view file_name, uint64_t size);

// Bytes read so far: shows the row, with the lines held (LineCount) at that
// moment, when it is due, and not more often than a few times a second.
// Costs a clock reading otherwise.
void LoadProgressUpdate(uint64_t bytes_read);

// How long a read of a pipe may wait for input before the row is due (it is
// shown first when its time has already come): a writer that stalls still
// gets the row.
int LoadProgressWaitMs();
