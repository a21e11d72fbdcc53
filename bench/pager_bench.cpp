// Quillo beside less, each in its own 80x25 pseudo-terminal: time to the first
// complete page, bytes written per key, and peak resident memory, as medians.
// The floor pager's first page is timed in the same rounds.
//
//   pager_bench OUT.json RUNS FILE...
//   QUILLO_BENCH_ONLY=keys pager_bench OUT.json RUNS FILE   (the key table alone)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.hpp"
#include "lines/line_table.hpp"
#include "support/pty_run.hpp"

namespace {

const std::vector<std::string> kSteps = {"Down", "Down", "Up", "PageDown", "PageDown", "PageUp", "End", "Home"};

struct Pager {
    std::string name;
    std::string binary;
    std::vector<std::string> keys;  // one per step
    std::string quit;
    std::vector<std::string> env;
    std::string key_note;
};

struct Sample {
    double first_page_ms = 0;
    std::vector<double> bytes;  // per step
    double peak_rss_kb = 0;
};

struct Summary {
    double first_page_ms;
    std::vector<double> bytes;
    double peak_rss_kb;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Output arrives at once after a key, or not at all; a quiet spell ends it.
void PumpKey(PtyProgram& program) {
    const size_t before = program.output_size();
    const int64_t deadline = SteadyMs() + 1000;
    while (program.output_size() == before && SteadyMs() < deadline) program.PumpUntilQuiet(20, 20);
    if (program.output_size() != before) program.PumpUntilQuiet(150, 10000);
}

// The peak resident memory of the process since it started its program
// (VmHWM), in KiB; 0 once it has ended. Not its ru_maxrss, which counts this
// process's own memory in too: the child it forked held that until its exec.
long PeakRssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

Sample RunOnce(const Pager& pager, const std::string& file) {
    PtyOptions options;
    options.process.binary = pager.binary;
    options.process.env = pager.env;
    PtyProgram program({file}, options);
    // The first page is complete once the program has gone quiet, waiting for a key.
    program.PumpUntilQuiet(1000, 120000);
    Sample sample;
    sample.first_page_ms = program.last_output_ms() - program.start_ms();
    for (const std::string& key : pager.keys) {
        const size_t before = program.output_size();
        program.SendKeys(key);
        PumpKey(program);
        sample.bytes.push_back(static_cast<double>(program.output_size() - before));
    }
    sample.peak_rss_kb = static_cast<double>(PeakRssKb(program.pid()));
    program.SendKeys(pager.quit);
    // On the way out too, until the process has let go of its memory.
    for (long peak; (peak = PeakRssKb(program.pid())) > 0;) sample.peak_rss_kb = std::max(sample.peak_rss_kb, static_cast<double>(peak));
    program.WaitExit(10000);
    return sample;
}

Summary Summarise(const std::vector<Sample>& samples) {
    Summary summary{};
    std::vector<double> first, rss;
    for (const Sample& s : samples) {
        first.push_back(s.first_page_ms);
        rss.push_back(s.peak_rss_kb);
    }
    summary.first_page_ms = Median(first);
    summary.peak_rss_kb = Median(rss);
    for (size_t step = 0; step < kSteps.size(); ++step) {
        std::vector<double> bytes;
        for (const Sample& s : samples) bytes.push_back(s.bytes[step]);
        summary.bytes.push_back(Median(bytes));
    }
    return summary;
}

// The first page of the floor pager, which draws one frame and waits for `q`.
double FloorFirstPageMs(const std::string& file) {
    PtyOptions options;
    options.process.binary = FLOOR_PAGER_BINARY;
    PtyProgram program({file}, options);
    program.PumpUntilQuiet(1000, 120000);
    const double took = program.last_output_ms() - program.start_ms();
    program.SendKeys("q");
    program.WaitExit(10000);
    return took;
}

// Reads the file through once, so that the sample after it reads from the page
// cache: on a machine that gives back cached pages as it likes, a file warmed
// once at the start may be half gone by its last sample.
void WarmPageCache(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static char buffer[1 << 17];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
}

double CatMsOnce(const std::string& file) {
    const double start = SteadyMsPrecise();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return SteadyMsPrecise() - start;
}

// The bytes Quillo holds for the file's lines: blocks and the table.
double HeldKb(const std::string& file) {
    ConResetModel(300, 5, 1, 1, 0x07);
    LoadFile(file);
    double held = sizeof LineTable;
    for (int32_t line = TotalLines; line >= 1; --line) {
        held += static_cast<double>(LineText(line).size() + 1);
        ReleaseLine(line);
    }
    return held / 1024;
}

// Milliseconds per key for Quillo alone in a cols x rows window, over many
// one-line moves (Down, Up) sent at once, until it is idle again. The output
// goes to no emulator, so the figure is the program's and the pty's alone.
double KeyCostMs(const std::string& file, int cols, int rows, int keys) {
    PtyOptions options;
    options.window.cols = cols;
    options.window.rows = rows;
    options.terminal.emulate = false;
    PtyProgram program({file}, options);
    program.WaitIdle(120000);
    std::string moves;
    for (int i = 0; i < keys / 2; ++i) moves += "\x1b[B\x1b[A";
    const double start = SteadyMsPrecise();
    program.SendKeys(moves);
    program.WaitIdle(600000);
    const double took = SteadyMsPrecise() - start;
    program.SendKeys("\x1b");
    program.WaitExit(10000);
    return took / keys;
}

void ReportHugeWindow(const std::string& file, int runs, std::ofstream& json) {
    constexpr int kKeys = 400;
    std::vector<double> small, huge;
    for (int run = 0; run < runs; ++run) {
        small.push_back(KeyCostMs(file, 80, 25, kKeys));
        huge.push_back(KeyCostMs(file, 1000, 1000, kKeys / 4));
    }
    const double small_ms = Median(small), huge_ms = Median(huge);
    const double per_cell_ratio = (huge_ms / (1000.0 * 1000.0)) / (small_ms / (80.0 * 25.0));
    std::printf("\n%s  one-line moves, quillo alone (no emulator)\n", file.c_str());
    std::printf("  %-24s %10.3f\n", "ms per key at 80x25", small_ms);
    std::printf("  %-24s %10.3f\n", "ms per key at 1000x1000", huge_ms);
    std::printf("  %-24s %10.2f   (1000x1000 per cell / 80x25 per cell)\n", "ratio per cell", per_cell_ratio);
    json << "  \"huge_window_" << (file.find("small") != std::string::npos ? "short" : "long") << "\": {\"file\": \"" << file << "\", \"ms_per_key_80x25\": " << small_ms
         << ", \"ms_per_key_1000x1000\": " << huge_ms << ", \"per_cell_ratio\": " << per_cell_ratio << "},\n";
}

std::string Ratio(double quillo, double less);

// The processor time a process has had so far, in ms (its schedstat: ns on a
// CPU). Both pagers run one thread, so the process's is its main thread's.
double CpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1e6;
}

// A move the key table times, by the indices of its two keys in each pager's
// steps: one key there and one back, so that every key sent does the same
// work, however many are sent.
struct TimedMove {
    const char* name;
    size_t there, back;
};
constexpr TimedMove kTimedMoves[] = {{"Down/Up", 0, 2}, {"PgDn/PgUp", 3, 5}, {"End/Home", 6, 7}};
// The first page is reported as a move of its own, taken from every run.
constexpr TimedMove kFirstPage = {"first page", 0, 0};
constexpr TimedMove kReportedMoves[] = {kFirstPage, kTimedMoves[0], kTimedMoves[1], kTimedMoves[2]};

struct TimedWindow {
    int cols, rows;
    int pairs;  // pairs of keys a measurement sends
};
constexpr TimedWindow kTimedWindows[] = {{80, 25, 10}, {300, 100, 10}, {1000, 1000, 5}};

struct CpuCost {
    double first_page_ms;  // from the start of the process to its first page
    double per_key_ms;
};

// The processor time a key of `move` costs a pager in a window, each key drawn
// before the next is sent (no burst to share an update), and what its first
// page cost; the output goes to no emulator, whose pseudo-terminal answers the
// queries as a UTF-8 terminal does. The pager's own time, so the pty's is left out.
CpuCost CpuMsPerKey(const Pager& pager, const std::string& file, const TimedWindow& window, const TimedMove& move) {
    PtyOptions options;
    options.process.binary = pager.binary;
    options.process.env = pager.env;
    options.window.cols = window.cols;
    options.window.rows = window.rows;
    options.terminal.emulate = false;
    PtyProgram program({file}, options);
    program.PumpUntilQuiet(1000, 120000);
    const double before = CpuMs(program.pid());
    for (int pair = 0; pair < window.pairs; ++pair) {
        for (const size_t key : {move.there, move.back}) {
            program.SendKeys(pager.keys[key]);
            PumpKey(program);
        }
    }
    const double took = CpuMs(program.pid()) - before;
    program.SendKeys(pager.quit);
    program.WaitExit(10000);
    return {before, took / (2.0 * window.pairs)};
}

// Processor time per key, by move and window size, beside less's: a key costs
// in proportion to what it changes, not to the window.
void ReportKeysByWindow(const std::vector<Pager>& pagers, const std::string& file, int runs, std::ofstream& json) {
    std::map<std::string, std::vector<double>> samples;  // by pager, window and move
    auto key_of = [](const std::string& pager, const TimedWindow& window, const TimedMove& move) {
        return pager + " " + std::to_string(window.cols) + "x" + std::to_string(window.rows) + " " + move.name;
    };
    for (int run = 0; run < runs; ++run) {
        for (const TimedWindow& window : kTimedWindows) {
            for (const TimedMove& move : kTimedMoves) {
                for (const Pager& pager : pagers) {
                    const CpuCost cost = CpuMsPerKey(pager, file, window, move);
                    samples[key_of(pager.name, window, move)].push_back(cost.per_key_ms);
                    samples[key_of(pager.name, window, kFirstPage)].push_back(cost.first_page_ms);
                }
            }
        }
    }
    std::printf("\n%s  processor ms per key (each move there and back, one key at a time)\n", file.c_str());
    std::printf("  %-11s %-10s %10s %10s %8s\n", "window", "keys", "quillo", "less", "ratio");
    json << "  \"key_cpu_ms\": {\"file\": \"" << file << "\", \"moves\": [";
    const char* separator = "";
    for (const TimedWindow& window : kTimedWindows) {
        for (const TimedMove& move : kReportedMoves) {
            const double q = Median(samples[key_of("quillo", window, move)]);
            const double l = Median(samples[key_of("less", window, move)]);
            const std::string size = std::to_string(window.cols) + "x" + std::to_string(window.rows);
            std::printf("  %-11s %-10s %10.3f %10.3f %8s\n", size.c_str(), move.name, q, l, Ratio(q, l).c_str());
            json << separator << "{\"window\": \"" << size << "\", \"keys\": \"" << move.name << "\", \"quillo\": " << q
                 << ", \"less\": " << l << "}";
            separator = ", ";
        }
    }
    json << "]},\n";
}

std::string Ratio(double quillo, double less) {
    if (less <= 0) return quillo <= 0 ? "1.00" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", quillo / less);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pager_bench OUT.json RUNS FILE...\n");
        return 2;
    }
    const std::string out_path = argv[1];
    const int runs = std::max(1, std::atoi(argv[2]));
    const std::vector<Pager> pagers = {
        {"quillo", "", {"\x1b[B", "\x1b[B", "\x1b[A", "\x1b[6~", "\x1b[6~", "\x1b[5~", "\x1b[F", "\x1b[H"}, "\x1b", {},
         "arrow, page and Home/End keys"},
        {"less", "less", {"j", "j", "k", "f", "f", "b", "G", "g"}, "q", {"LESSHISTFILE=-", "LESS=", "LESSOPEN="},
         "its own keys j j k f f b G g"},
    };
    std::printf("keys: quillo gets %s; less gets %s\n", pagers[0].key_note.c_str(), pagers[1].key_note.c_str());

    std::ofstream json(out_path);
    json << "{\n  \"runs\": " << runs << ",\n";
    // QUILLO_BENCH_ONLY=keys: the key table alone, on the first file, to try a change.
    if (const char* only = std::getenv("QUILLO_BENCH_ONLY"); only && std::string(only) == "keys") {
        ReportKeysByWindow(pagers, argv[3], runs, json);
        json << "  \"files\": []\n}\n";
        return 0;
    }
    // A short file (the blank rows below it all alike) and a long one.
    for (int f = 3; f < argc && f < 5; ++f) ReportHugeWindow(argv[f], runs, json);
    // The files first, and the key table last: its huge frames leave this
    // process large, and a pager forked from it would count that in its peak.
    std::ostringstream files;
    files << "  \"files\": [\n";
    for (int f = 3; f < argc; ++f) {
        const std::string file = argv[f];
        // Round by round, each one warmed first, so that drift on the machine
        // falls on quillo, less and cat alike.
        std::map<std::string, std::vector<Sample>> samples;
        std::vector<double> cat_times, floor_times;
        for (int run = 0; run < runs; ++run) {
            WarmPageCache(file);
            floor_times.push_back(FloorFirstPageMs(file));
            for (const Pager& pager : pagers) {
                WarmPageCache(file);
                samples[pager.name].push_back(RunOnce(pager, file));
            }
            WarmPageCache(file);
            cat_times.push_back(CatMsOnce(file));
        }
        std::map<std::string, Summary> results;
        for (const auto& [name, taken] : samples) results[name] = Summarise(taken);
        const Summary& q = results["quillo"];
        const Summary& l = results["less"];
        const double cat_ms = Median(cat_times);
        // Each round's own ratio too: a spell of noise then weighs on one
        // round's pair, not on one side of the medians.
        std::vector<double> to_less, to_cat, to_floor, floor_to_less;
        for (int run = 0; run < runs; ++run) {
            const double quillo_ms = samples["quillo"][run].first_page_ms;
            const double less_ms = samples["less"][run].first_page_ms;
            to_less.push_back(quillo_ms / less_ms);
            to_cat.push_back(quillo_ms / cat_times[run]);
            to_floor.push_back(quillo_ms / floor_times[run]);
            floor_to_less.push_back(floor_times[run] / less_ms);
        }
        std::printf("\n%s  (cat > /dev/null: %.1f ms; quillo first page / cat = %s, by round %.2f)\n", file.c_str(),
                    cat_ms, Ratio(q.first_page_ms, cat_ms).c_str(), Median(to_cat));
        std::printf("  %-16s %12s %12s %8s\n", "figure", "quillo", "less", "ratio");
        std::printf("  %-16s %12.2f %12.2f %8s   (by round %.2f)\n", "first page ms", q.first_page_ms,
                    l.first_page_ms, Ratio(q.first_page_ms, l.first_page_ms).c_str(), Median(to_less));
        std::printf("  %-16s %12.2f %12s %8.2f   (floor pager by round; quillo / floor %.2f)\n", "floor first page",
                    Median(floor_times), "", Median(floor_to_less), Median(to_floor));
        for (size_t step = 0; step < kSteps.size(); ++step) {
            std::printf("  %-16s %12.0f %12.0f %8s\n", ("bytes " + kSteps[step]).c_str(), q.bytes[step], l.bytes[step],
                        Ratio(q.bytes[step], l.bytes[step]).c_str());
        }
        std::printf("  %-16s %12.0f %12.0f %8s\n", "peak RSS KiB", q.peak_rss_kb, l.peak_rss_kb,
                    Ratio(q.peak_rss_kb, l.peak_rss_kb).c_str());
        const double beyond_lines = q.peak_rss_kb - HeldKb(file);
        std::printf("  %-16s %12.0f %12.0f %8s   (quillo's peak less the lines it holds)\n", "RSS-lines KiB",
                    beyond_lines, l.peak_rss_kb, Ratio(beyond_lines, l.peak_rss_kb).c_str());

        files << "    {\"file\": \"" << file << "\", \"cat_ms\": " << cat_ms
             << ", \"first_page_to_less_by_round\": " << Median(to_less)
             << ", \"first_page_to_cat_by_round\": " << Median(to_cat)
             << ", \"floor_first_page_ms\": " << Median(floor_times)
             << ", \"floor_to_less_by_round\": " << Median(floor_to_less)
             << ", \"first_page_to_floor_by_round\": " << Median(to_floor);
        for (const auto& [name, summary] : results) {
            files << ", \"" << name << "\": {\"first_page_ms\": " << summary.first_page_ms
                 << ", \"peak_rss_kb\": " << summary.peak_rss_kb << ", \"bytes\": {";
            for (size_t step = 0; step < kSteps.size(); ++step) {
                files << (step ? ", " : "") << "\"" << step + 1 << "_" << kSteps[step] << "\": " << summary.bytes[step];
            }
            files << "}}";
        }
        files << "}" << (f + 1 < argc ? "," : "") << "\n";
    }
    if (argc > 4) ReportKeysByWindow(pagers, argv[4], runs, json);
    json << files.str() << "  ]\n}\n";
    return 0;
}
