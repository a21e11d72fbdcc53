#pragma once
// Runs the quillo binary in a pseudo-terminal of a given size, with its output
// fed to a libvterm screen whose replies go back, as a real terminal's would.

#include <sys/types.h>

#include <cstdint>
#include <termios.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/vterm_screen.hpp"

struct Rgb {
    int r, g, b;
};

// How the program is run, in four groups: the process, the window, the
// terminal it finds, and how that terminal answers its queries.
struct PtyOptions {
    struct Process {
        std::string binary;            // the program to run; build/quillo when empty
        std::vector<std::string> env;  // extra KEY=VALUE settings
        std::string stderr_path;       // standard error goes to this file when set
        bool detached = false;         // no controlling terminal: own session, streams on /dev/null
        std::vector<int> ignored_signals;  // ignored from the start, as nohup does with SIGHUP
        long address_space_kb = 0;         // ulimit -v for the program, when set
        long stack_kb = 0;                 // ulimit -s for the program, when set
        bool minimal_environment = false;  // only TERM and `env`: argument and environment
                                           // strings may take no more than a quarter of the stack
        bool close_standard_fds = false;     // start with descriptors 0, 1 and 2 closed
        bool without_file_override = false;  // root, but without the capabilities that pass file permissions
        bool hold_terminal = false;  // keep the terminal open here too, as the shell that ran the program does
    } process;

    struct Window {
        int cols = 80;
        int rows = 25;
        int kernel_cols = 0, kernel_rows = 0;  // the size the kernel reports, when not the emulator's
    } window;

    struct Terminal {
        std::string term = "xterm-256color";
        std::string screen_before;       // bytes shown on the screen before the program starts
        bool alternate_screen = true;    // the emulator has an alternate screen
        bool utf8 = true;                // the emulator takes UTF-8 (false: one byte a character)
        bool output_processing = true;   // the shell's pty sends LF as CR LF (false: stty -opost)
        bool emulate = true;             // feed the output to the emulator (benchmarks of huge screens do not;
                                         // their queries then get a UTF-8 terminal's answers all the same)
        int shown_default_fg = 7, shown_default_bg = 0;  // the PC colours the theme's defaults count as
    } terminal;

    struct Replies {
        std::optional<Rgb> foreground;  // answered to OSC 10 queries when set
        std::optional<Rgb> background;  // answered to OSC 11 queries when set
        bool sync_output = false;       // answer the mode-2026 query as a terminal that knows the mode
        bool silent = false;            // answer no query at all, as a terminal that does not know them
        bool answer_cursor = true;      // answer the cursor-position query (false: every other one only)
        int alt_scroll_state = 0;       // answer DECRQM 1007 with this state (1 set, 2 reset; 0: as libvterm does)
        int delay_ms = 0;               // every reply comes this late, as over a slow link
        int colour_delay_ms = 0;        // the colour replies come this late (GNU screen passes them on)
        // The terminal answers only once some row shows this text, every reply
        // held till then in one write, as xterm answers after the first page.
        std::string once_shown;
        int burst_gap_ms = 0;  // each later burst of replies comes this much later again (a link that delivers them apart)
        int cursor_row = 0;    // every cursor report tells this row, when set (a terminal that reports nonsense)
        std::string secondary_attributes;  // the reply to CSI > c when set, instead of libvterm's (GNU screen: CSI > 83;...c)
    } replies;
};

// Test timing is multiplied by QUILLO_TEST_TIME_SCALE (for runs under valgrind),
// and QUILLO_TEST_WRAPPER (say "valgrind -q") is put in front of the program.
int TimeScale();

class PtyProgram {
public:
    PtyProgram(const std::vector<std::string>& args, const PtyOptions& options = {});
    ~PtyProgram();

    // Reads output until none has come for `quiet_ms`, at most `limit_ms`.
    void PumpUntilQuiet(int quiet_ms = 120, int limit_ms = 5000);
    // Reads output until `done` holds, at most `limit_ms`; whether it held.
    [[nodiscard]] bool PumpUntil(const std::function<bool()>& done, int limit_ms = 5000);
    // Reads output until some row shows `text`, then until a short quiet spell.
    [[nodiscard]] bool PumpUntilShown(const std::string& text, int limit_ms = 10000);
    void SendKeys(const std::string& bytes);
    // Reads output until the program has read every byte sent to it, waits
    // for a key with nothing pending (no Esc wait, no timer) and has no output
    // left unread: the terminal shows all it is going to show for those keys.
    // False when that does not happen within `limit_ms`; true once it ended.
    bool WaitIdle(int limit_ms = 5000);
    // Hangs up: the terminal's other end goes away.
    void CloseTerminal();
    void Resize(int cols, int rows);
    // Sets the size the kernel reports, leaving the emulator as it is.
    void ResizeWindow(int cols, int rows);

    // Waits for the process to end; the raw wait status, or nullopt on time-out.
    std::optional<int> WaitExit(int limit_ms = 5000);
    // Like WaitExit, but reads nothing meanwhile: the terminal stays stalled.
    std::optional<int> WaitExitWithoutReading(int limit_ms);
    // Stops and restarts the terminal's output as XOFF and XON would: the
    // program's writes find no room until it is restarted.
    void StopOutput();
    void StartOutput();
    // Once the program has ended: writes every reply still on its way and
    // returns what the terminal showed after the end. A reply that comes then
    // is echoed by the cooked terminal (and read by the next program as typed
    // input). Needs hold_terminal.
    std::string EchoedAfterTheEnd();
    // Whether the process has ended (its status is then WaitExit's).
    bool Ended();
    // Kills the process with `signal_number`.
    void Signal(int signal_number);

    termios Mode() const;  // the terminal's mode right now
    double start_ms() const { return start_ms_; }
    double last_output_ms() const { return last_output_ms_; }
    long max_rss_kb() const { return max_rss_kb_; }  // peak resident memory, once ended
    const termios& InitialMode() const { return initial_mode_; }

    VtermScreen& screen() { return *screen_; }
    const std::string& output() const { return output_; }
    size_t output_size() const { return output_.size(); }
    pid_t pid() const { return pid_; }
    int master() const { return master_; }

private:
    void Answer(const std::string& chunk);
    void QueueReply(const std::string& reply, int delay_ms);
    void SendDueReplies();
    void FlowControl(int action);
    bool Shows(const std::string& text) const;
    bool ReadOnce(int timeout_ms);

    PtyOptions options_;
    std::unique_ptr<VtermScreen> screen_;
    int master_ = -1;
    int held_slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string output_;
    termios initial_mode_{};
    double start_ms_ = 0;
    double last_output_ms_ = 0;
    size_t output_at_end_ = 0;
    long reads_at_send_ = -1;  // the program's read calls when keys were last sent
    std::vector<std::pair<double, std::string>> queued_replies_;  // when each is due, and its bytes
    std::string held_replies_;  // held until replies_once_shown is shown
    long max_rss_kb_ = 0;
    int bursts_answered_ = 0;
};

// Milliseconds on a steady clock.
int64_t SteadyMs();
double SteadyMsPrecise();

// The raw wait status decoded.
bool ExitedWith(int status, int code);
bool KilledBy(int status, int signal_number);

// Two terminal modes are the same in every flag and control character.
bool SameMode(const termios& a, const termios& b);

// A fresh temporary file holding `bytes`; its path. The caller removes it.
std::string TempFileWith(const std::string& bytes);

// A fresh temporary file holding `bytes`, removed when it goes out of scope,
// also when a failed assertion ends the test early. It stands for its path.
class TempFile {
public:
    explicit TempFile(const std::string& bytes = "") : path_(TempFileWith(bytes)) {}
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    operator const std::string&() const { return path_; }
    operator std::string_view() const { return path_; }

private:
    std::string path_;
};

inline std::string operator+(const std::string& text, const TempFile& file) { return text + file.path(); }
inline std::string operator+(const char* text, const TempFile& file) { return text + file.path(); }

// The whole of a file, or "" when it cannot be read.
std::string ReadWhole(const std::string& path);
