// Quillo: a full-screen pager for text files.

#include <fcntl.h>
#include <unistd.h>

#include "app/command_line.hpp"
#include "browse/browse.hpp"
#include "console/console.hpp"
#include "lines/line_table.hpp"
#include "platform/end_of_run.hpp"
#include "platform/fault_report.hpp"
#include "screens/screens.hpp"

namespace {

// A file name is a text of at most 255 characters; a longer word would have
// to be cut, which would open some other file.
constexpr size_t kMaxFileName = 255;

[[noreturn]] void RunMainSequence() {
    if (ArgCount() != 1 || ArgWord(1).size() > kMaxFileName) {
        ShowUsageScreen();
        EndProgram(0);
    }
    LoadFile(ArgWord(1));
    if (LineCount == 0) EndProgram(0);
    BrowseFile(ArgWord(1));
    ShowExitScreen();
    EndProgram(0);
}

// A standard descriptor closed at start would be taken by the terminal or the
// wake pipe, and the report meant for standard error would go there: each
// closed one is held by /dev/null instead.
void KeepStandardDescriptorsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) close(null);  // fd was not the lowest free one after all
    }
}

}  // namespace

int main(int argc, char** argv) {
    InstallNoMemoryHandler();  // first: from here on every allocation that fails ends as 203
    InstallFaultHandlers();
    KeepStandardDescriptorsOpen();
    RegisterStandardStreams();
    ConInit();
    SetArguments(argc, argv);
    RunMainSequence();
}
