// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up benchmark: the time from process start to the main window being mapped on the X server, the time until
// the process is quiet (a long list is loaded in the background after the map), and the peak resident memory, of
// the program against a bare Qt Widgets reference, measured in the same run.
//
// Usage: bench_startup --program PATH --reference PATH [--runs N] [--settle-ms MS] [--sites N]
//
// With --sites N, each run of the program finds a list file of N site entries beside its copy (the reference has no
// list to load: the ratio is what the list costs at start on top of the program itself).
//
// Runs under an X server given by DISPLAY (the runner script brings up its own). Each run copies the executable into
// a fresh folder and starts it from there, as a user starts a portable copy. The driver watches the root window for
// the first ordinary (not override-redirect) top-level window that the child maps, identified by _NET_WM_PID. It then
// lets the program settle (the tray icon docks, the first paint is done) and ends it with SIGKILL, so that no close
// handler runs and both programs end the same way; wait4() gives the child's peak resident set size. The two programs
// take turns, the order swapping every round, after one unmeasured warm-up run each.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample
{
    double startMs;
    double quietMs;
    double peakRssMiB;
};

struct Program
{
    std::string name;
    fs::path executable;
    std::vector<Sample> samples;
    /// Written as sitelist.dat beside the copy before each start, unless empty.
    std::string listFile;
};

int ignoreXErrors(Display *, XErrorEvent *)
{
    // A window can be gone by the time its _NET_WM_PID is read.
    return 0;
}

std::optional<pid_t> windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(
            display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<pid_t> pid;
    if (type == XA_CARDINAL && format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data));
    XFree(data);
    return pid;
}

void drainEvents(Display *display)
{
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

/// Waits for the next X event or \a until; returns whether an event is pending.
bool waitForEvent(Display *display, Clock::time_point until)
{
    while (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd { ConnectionNumber(display), POLLIN, 0 };
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
    return true;
}

/// The CPU time of all threads of \a pid so far, in nanoseconds, from /proc (0 when it cannot be read).
unsigned long long processCpuNs(pid_t pid)
{
    unsigned long long total = 0;
    std::error_code error;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        FILE *stat = std::fopen((task.path() / "schedstat").c_str(), "r");
        if (!stat)
            continue;
        unsigned long long ns = 0;
        if (std::fscanf(stat, "%llu", &ns) == 1)
            total += ns;
        std::fclose(stat);
    }
    return total;
}

[[noreturn]] void fail(const std::string &text)
{
    std::fprintf(stderr, "bench_startup: %s\n", text.c_str());
    std::exit(1);
}

void putText(std::string &body, size_t at, const std::string &text)
{
    body.replace(at, text.size(), text);
}

/// A list file of \a sites site entries as the program writes it: the 5-byte header, then the zlib stream (level 9)
/// of the 772-byte records.
std::string listFile(int sites)
{
    std::string body(size_t(sites) * 772, '\0');
    for (int i = 0; i < sites; ++i) {
        const size_t at = size_t(i) * 772;
        putText(body, at, "Site " + std::to_string(i));
        body[at + 256] = 2;
        putText(body, at + 260,
            i % 7 == 0       ? std::string("Failed")
                : i % 3 == 0 ? std::string("Not yet checked")
                             : "Received ping in " + std::to_string(i % 97) + " msecs");
        putText(body, at + 516, "host-" + std::to_string(i) + ".example.net");
    }
    uLongf size = compressBound(uLong(body.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(body.data()),
            uLong(body.size()), 9)
        != Z_OK)
        fail("compress2 failed");
    packed.resize(size);
    std::string file(5, '\0');
    file[0] = 1;
    for (int b = 0; b < 4; ++b)
        file[size_t(1 + b)] = char(uint32_t(sites) >> (8 * b));
    return file + packed;
}

/// One start of \a program from a fresh folder under \a work.
Sample runOnce(Display *display, Atom pidAtom, const Program &program, const fs::path &work, int settleMs)
{
    static int runNumber = 0;
    const fs::path folder = work / (program.name + "-" + std::to_string(++runNumber));
    fs::create_directories(folder);
    const fs::path copy = folder / program.executable.filename();
    fs::copy_file(program.executable, copy);
    if (!program.listFile.empty()) {
        FILE *list = std::fopen((folder / "sitelist.dat").c_str(), "wb");
        if (!list || std::fwrite(program.listFile.data(), 1, program.listFile.size(), list) != program.listFile.size())
            fail("cannot write the list file");
        std::fclose(list);
    }
    const std::string log = (folder / "output.log").string();

    drainEvents(display);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (chdir(folder.c_str()) == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            execl(copy.c_str(), copy.c_str(), static_cast<char *>(nullptr));
        }
        _exit(127);
    }

    std::optional<Clock::time_point> mapped;
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    while (!mapped) {
        if (!waitForEvent(display, deadline)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            fail(program.name + ": no main window within 30 s");
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect
            && windowPid(display, event.xmap.window, pidAtom) == pid)
            mapped = Clock::now();
        int status = 0;
        if (!mapped && waitpid(pid, &status, WNOHANG) == pid)
            fail(program.name + ": ended before it showed a window (see " + log + ")");
    }

    // Then the process is watched until it is quiet: no 10 ms step in which it used more than 1 ms of CPU, for
    // kQuietMs on end (a long list goes on loading in the background after the map). The quiet moment is the end of
    // the last busy step. The settle time is waited in any case.
    constexpr int kStepMs = 10;
    constexpr int kQuietMs = 300;
    const Clock::time_point settled = *mapped + std::chrono::milliseconds(settleMs);
    const Clock::time_point quietDeadline = *mapped + std::chrono::seconds(60);
    Clock::time_point lastBusy = *mapped;
    unsigned long long cpuBefore = processCpuNs(pid);
    Clock::time_point nextStep = Clock::now() + std::chrono::milliseconds(kStepMs);
    for (;;) {
        while (waitForEvent(display, nextStep)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        const Clock::time_point now = Clock::now();
        const unsigned long long cpu = processCpuNs(pid);
        if (cpu > cpuBefore + 1000000ULL)
            lastBusy = now;
        cpuBefore = cpu;
        nextStep = now + std::chrono::milliseconds(kStepMs);
        if ((now >= settled && now - lastBusy >= std::chrono::milliseconds(kQuietMs)) || now >= quietDeadline)
            break;
    }
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        fail(std::string("wait4: ") + std::strerror(errno));
    fs::remove_all(folder);

    return { std::chrono::duration<double, std::milli>(*mapped - start).count(),
        std::chrono::duration<double, std::milli>(lastBusy - start).count(), usage.ru_maxrss / 1024.0 };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> pick(const std::vector<Sample> &samples, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &sample : samples)
        values.push_back(sample.*field);
    return values;
}

void printFigures(const Program &program)
{
    const auto times = pick(program.samples, &Sample::startMs);
    const auto quiet = pick(program.samples, &Sample::quietMs);
    const auto rss = pick(program.samples, &Sample::peakRssMiB);
    std::printf("%-10s start-up median %7.1f ms (min %.1f, max %.1f)   quiet median %7.1f ms (min %.1f, max %.1f)   "
                "peak RSS median %6.1f MiB (min %.1f, max %.1f)\n",
        program.name.c_str(), median(times), *std::min_element(times.begin(), times.end()),
        *std::max_element(times.begin(), times.end()), median(quiet), *std::min_element(quiet.begin(), quiet.end()),
        *std::max_element(quiet.begin(), quiet.end()), median(rss), *std::min_element(rss.begin(), rss.end()),
        *std::max_element(rss.begin(), rss.end()));
}

void printRatio(const char *what, double ratio, double target)
{
    std::printf("%-24s %.2fx (target at most %.2fx: %s)\n", what, ratio, target, ratio <= target ? "met" : "NOT met");
}

} // namespace

int main(int argc, char *argv[])
{
    Program program { "velmora", {}, {}, {} };
    Program reference { "reference", {}, {}, {} };
    int runs = 21;
    int settleMs = 500;
    int sites = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--program" && hasValue)
            program.executable = argv[++i];
        else if (arg == "--reference" && hasValue)
            reference.executable = argv[++i];
        else if (arg == "--runs" && hasValue)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--settle-ms" && hasValue)
            settleMs = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--sites" && hasValue)
            sites = std::max(0, std::atoi(argv[++i]));
        else
            fail("usage: bench_startup --program PATH --reference PATH [--runs N] [--settle-ms MS] [--sites N]");
    }
    if (program.executable.empty() || reference.executable.empty())
        fail("both --program and --reference are needed");
    program.executable = fs::absolute(program.executable);
    reference.executable = fs::absolute(reference.executable);
    program.name = program.executable.filename().string();
    if (sites > 0)
        program.listFile = listFile(sites);

    Display *display = XOpenDisplay(nullptr);
    if (!display)
        fail("cannot open the X display (is DISPLAY set?)");
    // The programs under test get no share of the driver's connection.
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    XSetErrorHandler(ignoreXErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    XSync(display, False);

    char workTemplate[] = "/tmp/bench-startup.XXXXXX";
    if (!mkdtemp(workTemplate))
        fail(std::string("mkdtemp: ") + std::strerror(errno));
    const fs::path work = workTemplate;

    runOnce(display, pidAtom, program, work, settleMs);
    runOnce(display, pidAtom, reference, work, settleMs);
    for (int round = 0; round < runs; ++round) {
        Program &first = round % 2 ? reference : program;
        Program &second = round % 2 ? program : reference;
        first.samples.push_back(runOnce(display, pidAtom, first, work, settleMs));
        second.samples.push_back(runOnce(display, pidAtom, second, work, settleMs));
    }
    fs::remove_all(work);
    XCloseDisplay(display);

    std::printf("%d runs each, interleaved, %d sites in the program's list; start-up = process start to main window "
                "mapped; quiet = process start to the end of its last 10 ms step with more than 1 ms of CPU (the "
                "background load of a long list done); peak RSS = ru_maxrss\n",
        runs, sites);
    printFigures(program);
    printFigures(reference);
    const auto medianOf = [](const Program &p, double Sample::*field) { return median(pick(p.samples, field)); };
    // The targets: an empty list and one of up to 10,000 sites within 1.3x of the reference's start-up, 100,000
    // sites within 2x; the peak memory with an empty list within 1.2x (a long list's texts are its own cost).
    printRatio("start-up time ratio:", medianOf(program, &Sample::startMs) / medianOf(reference, &Sample::startMs),
        sites > 10000 ? 2.0 : 1.3);
    std::printf("%-24s %.2fx\n",
        "quiet time ratio:", medianOf(program, &Sample::quietMs) / medianOf(reference, &Sample::quietMs));
    const double rss = medianOf(program, &Sample::peakRssMiB) / medianOf(reference, &Sample::peakRssMiB);
    if (sites == 0)
        printRatio("peak RSS ratio:", rss, 1.2);
    else
        std::printf("%-24s %.2fx\n", "peak RSS ratio:", rss);
    return 0;
}
