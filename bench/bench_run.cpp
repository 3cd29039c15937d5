// Whole-process benchmark of the solver: runs a deliverable several times in a fresh directory,
// timestamps the progress lines as they arrive on its standard output to split the wall time into
// stages, and reads the peak resident memory of the child from the kernel. Prints a Markdown table.
//
//   bench_run [--runs N] [--ref-runs M] [--skip-ref-large] [--pb208-args "ARGS"]
//
// Cases, all measured in the same invocation, taking turns run by run (progress on standard error),
// so that their ratios are comparable:
//   the standard run Kilvo SLy4 1 1 8 1.8 16 16 on the fast and the straightforward path, with the
//   default thread count and with OMP_NUM_THREADS = 1 and 2; the fast path at ndim 12, 16, 20; the
//   converged run Kilvo SLy4 1 0 8 1.8 30 200; the standard run on a loaded machine (one busy
//   process per processor, started by the benchmark and stopped after), default threads and one
//   thread; the program 208Pb when it has been built next to Kilvo. The straightforward path at
//   ndim 12 and 16 runs once each unless --skip-ref-large is given.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct RunResult {
    double total = 0.0;     // fork to exit [s]
    double startup = 0.0;   // fork to the basis-stage banner
    double basis = 0.0;     // basis stage (banner to the next banner)
    double rk = 0.0;        // coordinate-space stage (0 when m <= 0)
    double output = 0.0;    // final results block to the termination stamp
    double peak_mb = 0.0;   // peak resident set size [MiB]
    int status = -1;
};

struct Case {
    std::string label;
    std::string exe;
    std::vector<std::string> args;
    int runs;
    std::vector<std::string> env = {};  // NAME=value set in the child
    bool loaded = false;                // one busy process per processor while it runs
};

// One process per processor spinning until stopped, at normal priority.
struct BusyMachine {
    std::vector<pid_t> pids;
    BusyMachine() {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~BusyMachine() {
        for (const pid_t pid : pids) kill(pid, SIGKILL);
        for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

RunResult run_once(const Case& c) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/shf-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    int fd[2];
    if (pipe(fd) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(127);
        for (const auto& e : c.env) putenv(const_cast<char*>(e.c_str()));
        dup2(fd[1], STDOUT_FILENO);
        close(fd[0]);
        close(fd[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(c.exe.c_str()));
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(c.exe.c_str(), argv.data());
        _exit(127);
    }
    close(fd[1]);
    std::array<Clock::time_point, 4> mark{t0, t0, t0, t0};
    std::array<bool, 4> seen{false, false, false, false};
    const std::array<const char*, 4> banner{"HOWF basis expansion start", "RungeKutta integrate start",
                                            "Write densities etc. start", "----Normal termination.----"};
    std::string line;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd[0], buf, sizeof buf)) > 0) {
        const auto now = Clock::now();
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] != '\n') {
                line.push_back(buf[i]);
                continue;
            }
            for (std::size_t b = 0; b < banner.size(); ++b)
                if (!seen[b] && line.rfind(banner[b], 0) == 0) {
                    seen[b] = true;
                    mark[b] = now;
                }
            line.clear();
        }
    }
    close(fd[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const auto t1 = Clock::now();
    fs::remove_all(dir);

    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.total = seconds(t0, t1);
    r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
    if (seen[0]) r.startup = seconds(t0, mark[0]);
    if (seen[0] && seen[2]) {
        const auto basis_end = seen[1] ? mark[1] : mark[2];
        r.basis = seconds(mark[0], basis_end);
        if (seen[1]) r.rk = seconds(mark[1], mark[2]);
    }
    if (seen[2] && seen[3]) r.output = seconds(mark[2], mark[3]);
    return r;
}

struct Stat {
    double median, lo, hi;
};

Stat stat_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double med = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return {med, v.front(), v.back()};
}

std::string fmt_time(double s) {
    char b[64];
    if (s < 1.0)
        std::snprintf(b, sizeof b, "%.1f ms", s * 1e3);
    else
        std::snprintf(b, sizeof b, "%.2f s", s);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int ref_runs = 3;
    bool ref_large = true;
    std::string pb_args = "SLy4 1 1 14 2.3 16 16";  // its suggested basis
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--ref-runs" && i + 1 < argc)
            ref_runs = std::atoi(argv[++i]);
        else if (a == "--skip-ref-large")
            ref_large = false;
        else if (a == "--pb208-args" && i + 1 < argc)
            pb_args = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--ref-runs M] [--skip-ref-large] [--pb208-args ARGS]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string fast = SHF_KILVO_EXE;
    const std::string ref = SHF_KILVO_REF_EXE;
    const std::string pb208 = std::filesystem::path(fast).parent_path() / "208Pb";
    auto args = [](const char* ndim) { return std::vector<std::string>{"SLy4", "1", "1", ndim, "1.8", "16", "16"}; };
    auto no_results_file = [](std::vector<std::string> a) {
        a.insert(a.begin(), "--no-results-file");
        return a;
    };
    const std::vector<std::string> one{"OMP_NUM_THREADS=1"};
    const std::vector<std::string> two{"OMP_NUM_THREADS=2"};
    std::vector<Case> cases{
        {"ndim 8, fast", fast, args("8"), runs},
        {"ndim 8, straightforward", ref, args("8"), ref_runs},
        {"ndim 8, fast, 1 thread", fast, args("8"), runs, one},
        {"ndim 8, fast, 2 threads", fast, args("8"), runs, two},
        {"ndim 8, fast, 1 thread, no results file", fast, no_results_file(args("8")), runs, one},
        {"ndim 12, fast", fast, args("12"), runs},
        {"ndim 16, fast", fast, args("16"), runs},
        {"ndim 20, fast", fast, args("20"), runs},
        {"converged SLy4 1 0 8 1.8 30 200, fast", fast, {"SLy4", "1", "0", "8", "1.8", "30", "200"}, runs},
        {"ndim 8, fast, loaded machine", fast, args("8"), runs, {}, true},
        {"ndim 8, fast, 1 thread, loaded machine", fast, args("8"), runs, one, true},
    };
    if (access(pb208.c_str(), X_OK) == 0) {
        std::vector<std::string> a;
        std::string w;
        for (const char ch : pb_args + " ") {
            if (ch != ' ') {
                w.push_back(ch);
            } else if (!w.empty()) {
                a.push_back(w);
                w.clear();
            }
        }
        cases.push_back({"208Pb " + pb_args + ", fast", pb208, a, runs});
    }
    if (ref_large) {
        cases.push_back({"ndim 12, straightforward", ref, args("12"), 1});
        cases.push_back({"ndim 16, straightforward", ref, args("16"), 1});
    }

    std::printf("Kilvo SLy4 1 1 ndim 1.8 16 16 unless named, whole process; median [min-max] over the runs\n\n");
    std::printf("| case | runs | total | start-up | basis stage | Runge-Kutta stage | results block | peak memory |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    double fast8 = 0.0, ref8 = 0.0, one8 = 0.0, two8 = 0.0, loaded = 0.0, loaded1 = 0.0;
    bool failed = false;
    struct Samples {
        std::vector<double> tot, st, ba, rk, out, mem;
    };
    std::vector<Samples> samples(cases.size());
    // The cases take turns, one run each per round, so that a slow or fast spell of the host falls
    // on all of them alike; the loaded cases take their turns while the busy processes run.
    for (const bool on_loaded : {false, true}) {
        int rounds = 0;
        for (const auto& c : cases)
            if (c.loaded == on_loaded) rounds = std::max(rounds, c.runs);
        if (rounds == 0) continue;
        std::unique_ptr<BusyMachine> busy;
        if (on_loaded) busy = std::make_unique<BusyMachine>();
        for (int k = 0; k < rounds; ++k) {
            std::fprintf(stderr, "%s machine: round %d of %d\n", on_loaded ? "loaded" : "quiet", k + 1, rounds);
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                if (c.loaded != on_loaded || k >= c.runs) continue;
                const RunResult r = run_once(c);
                if (r.status != 0) {
                    std::fprintf(stderr, "%s: exit status %d\n", c.label.c_str(), r.status);
                    failed = true;
                }
                Samples& m = samples[i];
                m.tot.push_back(r.total);
                m.st.push_back(r.startup);
                m.ba.push_back(r.basis);
                m.rk.push_back(r.rk);
                m.out.push_back(r.output);
                m.mem.push_back(r.peak_mb);
            }
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Samples& m = samples[i];
        if (m.tot.empty()) continue;
        const Stat t = stat_of(m.tot);
        if (c.label == "ndim 8, fast") fast8 = t.median;
        if (c.label == "ndim 8, straightforward") ref8 = t.median;
        if (c.label == "ndim 8, fast, 1 thread") one8 = t.median;
        if (c.label == "ndim 8, fast, 2 threads") two8 = t.median;
        if (c.label == "ndim 8, fast, loaded machine") loaded = t.median;
        if (c.label == "ndim 8, fast, 1 thread, loaded machine") loaded1 = t.median;
        std::printf("| %s | %d | %s [%s-%s] | %s | %s | %s | %s | %.1f MiB |\n", c.label.c_str(), c.runs,
                    fmt_time(t.median).c_str(), fmt_time(t.lo).c_str(), fmt_time(t.hi).c_str(),
                    fmt_time(stat_of(m.st).median).c_str(), fmt_time(stat_of(m.ba).median).c_str(),
                    fmt_time(stat_of(m.rk).median).c_str(), fmt_time(stat_of(m.out).median).c_str(),
                    stat_of(m.mem).hi);
    }
    std::printf("\n");
    // The results file's cost: the run with it less the run without it, round by round (the two
    // take turns), median of the differences.
    {
        const std::vector<double>* with = nullptr;
        const std::vector<double>* without = nullptr;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].label == "ndim 8, fast, 1 thread") with = &samples[i].tot;
            if (cases[i].label == "ndim 8, fast, 1 thread, no results file") without = &samples[i].tot;
        }
        if (with != nullptr && without != nullptr && !with->empty() && with->size() == without->size()) {
            std::vector<double> d(with->size());
            for (std::size_t k = 0; k < d.size(); ++k) d[k] = (*with)[k] - (*without)[k];
            const Stat s = stat_of(d);
            std::printf("results file, 1 thread (paired differences): median %.2f ms [%.2f to %.2f]\n", s.median * 1e3,
                        s.lo * 1e3, s.hi * 1e3);
        }
    }
    if (fast8 > 0.0 && ref8 > 0.0) std::printf("speed-up of the standard run: %.0fx\n", ref8 / fast8);
    if (one8 > 0.0 && two8 > 0.0) std::printf("2 threads against 1: %.2fx faster\n", one8 / two8);
    if (loaded > 0.0 && loaded1 > 0.0)
        std::printf("loaded machine, default threads against 1 thread: %.2fx the time\n", loaded / loaded1);
    return failed ? 1 : 0;
}
