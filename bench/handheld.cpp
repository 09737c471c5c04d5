// korvel_bench_handheld: the whole-program figures, with the shipped daemon
// in a simulated handheld.
//
//   korvel_bench_handheld DAEMON DEPTH MODE [ARG]
//
// Runs as pid 1 of fresh mount and pid namespaces (root only): /dev is a
// tmpfs holding fb0 (a regular file), input/event1 (a FIFO whose only writer
// is this driver) and the host's /dev/null; /tmp and /mnt are tmpfs; the
// daemon starts in the empty /mnt/launch, so without a key file every batch
// of events captures. Its parent is pid 1, so it does not detach and its pid
// is the one started here.
//
// MODE, one line of JSON on standard output each:
//   latency N   N captures per bench frame: event to frame read (inotify sees
//               the daemon close /dev/fb0), event to PNG closed, and event
//               to complete (the daemon back in its blocking read, so past
//               write_PNG's sync); with libpng's encode alone, timed here
//   idle S      processor ticks the waiting daemon uses in S seconds
//   soak N      RSS and open descriptors after a few captures and after N more
//   game N      a CPU-bound process on the daemon's core: its throughput
//               during N captures of the worst-case frame against the same
//               time just before, and the capture instant meanwhile
//   massif OUT  the daemon under valgrind's massif (OUT, a path outside /tmp)
//               for one capture of the worst-case frame
//
// Every wait is bounded, and when this process exits the kernel ends
// everything left in the namespace.
#include "frames.h"
#include "pipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int width = 320;
constexpr int height = 240;
constexpr const char* input_path = "/dev/input/event1";
constexpr const char* launch_dir = "/mnt/launch";
constexpr int start_timeout_ms = 60000;
constexpr int capture_timeout_ms = 120000;
constexpr int soak_warm_up = 3;

struct Handheld {
    std::string daemon;
    int depth = 16;
    int input = -1;   // read-write end of the FIFO
    int notify = -1;  // inotify: /dev/fb0 and the output directory
    int fb_watch = -1;
    int out_watch = -1;
    pid_t pid = -1;
    std::string output_dir;
};

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

int fail(const char* what)
{
    std::fprintf(stderr, "korvel_bench_handheld: %s: %s\n", what, std::strerror(errno));
    return -1;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The daemon is bind-mounted into the fresh /dev: the tmpfs on /tmp hides
// the build tree whenever it lies below /tmp (a clone in CI, for one).
int make_handheld(Handheld& hh)
{
    const int binary = open(hh.daemon.c_str(), O_PATH | O_CLOEXEC);
    if (binary < 0) {
        return fail("open the daemon");
    }
    const std::string binary_link = "/proc/self/fd/" + std::to_string(binary);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail("private mounts");
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return fail("mount /proc");
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
        mount("tmpfs", "/mnt", "tmpfs", 0, "mode=755") != 0) {
        return fail("mount /tmp, /mnt");
    }
    // /dev is built aside and moved over the host's in one step.
    const std::string stage = "/tmp/dev";
    if (mkdir(stage.c_str(), 0755) != 0 ||
        mount("tmpfs", stage.c_str(), "tmpfs", 0, "mode=755") != 0 ||
        mkdir((stage + "/input").c_str(), 0755) != 0 ||
        mkfifo((stage + "/input/event1").c_str(), 0600) != 0) {
        return fail("stage /dev");
    }
    const int null_file = open((stage + "/null").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (null_file < 0 || close(null_file) != 0 ||
        mount("/dev/null", (stage + "/null").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return fail("bind /dev/null");
    }
    const int daemon_file =
        open((stage + "/korveld").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
    if (daemon_file < 0 || close(daemon_file) != 0 ||
        mount(binary_link.c_str(), (stage + "/korveld").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return fail("bind the daemon");
    }
    close(binary);
    hh.daemon = "/dev/korveld";
    if (write_bytes(stage + "/fb0", {}) != 1 ||
        mount(stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) {
        return fail("move /dev");
    }
    if (mkdir("/mnt/sd", 0755) != 0 || mkdir(launch_dir, 0755) != 0) {
        return fail("mkdir /mnt/sd");
    }
    return 1;
}

int set_frame(FrameKind kind, int depth)
{
    return write_bytes("/dev/fb0", make_frame(kind, depth, width, height, frame_seed));
}

// The daemon is asleep in read(2) on the FIFO and has taken every byte.
bool blocked_on_input(const Handheld& hh)
{
    int unread = 0;
    if (ioctl(hh.input, FIONREAD, &unread) != 0 || unread != 0) {
        return false;
    }
    std::istringstream call(read_text("/proc/" + std::to_string(hh.pid) + "/syscall"));
    long number = -1;
    std::string fd_text;
    if (!(call >> number >> fd_text) || number != SYS_read) {
        return false;
    }
    const std::string fd_link = "/proc/" + std::to_string(hh.pid) + "/fd/" +
                                std::to_string(std::strtol(fd_text.c_str(), nullptr, 16));
    std::array<char, 256> target{};
    const ssize_t length = readlink(fd_link.c_str(), target.data(), target.size() - 1);
    return length > 0 && std::string(target.data(), static_cast<std::size_t>(length)) == input_path;
}

bool exited(const Handheld& hh)
{
    int status = 0;
    return waitpid(hh.pid, &status, WNOHANG) == hh.pid;
}

// Polls every 100 microseconds: fine enough for captures of milliseconds,
// coarse enough not to take a core from what it measures.
int wait_blocked(const Handheld& hh, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!blocked_on_input(hh)) {
        if (Clock::now() > deadline || exited(hh)) {
            std::fprintf(stderr, "korvel_bench_handheld: the daemon is not waiting for input\n");
            return -1;
        }
        usleep(100);
    }
    return 1;
}

int launch(Handheld& hh, const std::vector<std::string>& wrapper, int cpu)
{
    hh.pid = fork();
    if (hh.pid < 0) {
        return fail("fork");
    }
    if (hh.pid == 0) {
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(static_cast<unsigned>(cpu), &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        std::vector<std::string> words = wrapper;
        words.push_back(hh.daemon);
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (chdir(launch_dir) == 0) {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    if (wait_blocked(hh, start_timeout_ms) != 1) {
        return -1;
    }
    hh.output_dir = "/mnt/sd/photo/screenshots" + std::to_string(hh.depth);
    hh.out_watch = inotify_add_watch(hh.notify, hh.output_dir.c_str(), IN_CLOSE_WRITE);
    return hh.out_watch < 0 ? fail("watch the output directory") : 1;
}

struct Capture {
    double instant_us = 0;   // event written -> /dev/fb0 closed by the daemon
    double closed_us = 0;    // event written -> PNG closed
    double complete_us = 0;  // event written -> daemon back in its read
};

// Waits for the next inotify event on `watch`; 1, or -1 on timeout.
int wait_notify(const Handheld& hh, int watch, int timeout_ms)
{
    alignas(inotify_event) std::array<char, 4096> buffer{};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd poll_fd{hh.notify, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) {
            return -1;
        }
        const ssize_t got = read(hh.notify, buffer.data(), buffer.size());
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if (event.wd == watch) {
                return 1;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

int send_press(const Handheld& hh)
{
    input_event event{};
    event.type = EV_KEY;
    event.code = 0x126;
    event.value = 1;
    return write(hh.input, &event, sizeof event) == static_cast<ssize_t>(sizeof event) ? 1 : -1;
}

int capture(const Handheld& hh, Capture* result)
{
    const auto start = Clock::now();
    if (send_press(hh) != 1 || wait_notify(hh, hh.fb_watch, capture_timeout_ms) != 1) {
        return fail("no frame read");
    }
    result->instant_us = microseconds(Clock::now() - start);
    if (wait_notify(hh, hh.out_watch, capture_timeout_ms) != 1) {
        return fail("no PNG written");
    }
    result->closed_us = microseconds(Clock::now() - start);
    if (wait_blocked(hh, capture_timeout_ms) != 1) {
        return -1;
    }
    result->complete_us = microseconds(Clock::now() - start);
    return 1;
}

std::string json_list(const std::vector<double>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(values[i]);
    }
    return text + "]";
}

double encode_alone_us(FrameKind kind, int depth, int rounds)
{
    const auto wide =
        widen_frame(make_frame(kind, depth, width, height, frame_seed), depth, width, height);
    std::vector<unsigned char> png;
    png.reserve(wide.size() * 2);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        encode_png_memory(wide.data(), width, height, png);
        times.push_back(microseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int run_latency(Handheld& hh, int count)
{
    if (launch(hh, {}, -1) != 1) {
        return -1;
    }
    for (const auto& kind : frame_kinds) {
        if (set_frame(kind.kind, hh.depth) != 1) {
            return fail("write /dev/fb0");
        }
        std::vector<double> instant;
        std::vector<double> closed;
        std::vector<double> complete;
        for (int i = 0; i < count; ++i) {
            Capture c{};
            if (capture(hh, &c) != 1) {
                return -1;
            }
            instant.push_back(c.instant_us);
            closed.push_back(c.closed_us);
            complete.push_back(c.complete_us);
        }
        std::printf("{\"mode\":\"latency\",\"frame\":\"%s\",\"instant_us\":%s,\"closed_us\":%s,"
                    "\"complete_us\":%s,\"encode_alone_us\":%f}\n",
                    frame_label(kind.name, hh.depth).c_str(), json_list(instant).c_str(),
                    json_list(closed).c_str(), json_list(complete).c_str(),
                    encode_alone_us(kind.kind, hh.depth, count));
    }
    return 1;
}

long cpu_ticks(pid_t pid)
{
    // Fields 14 and 15, utime and stime, after the parenthesised name.
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    long utime = -1;
    long stime = -1;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) {
            utime = std::atol(field.c_str());
        } else if (n == 15) {
            stime = std::atol(field.c_str());
        }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

int run_idle(Handheld& hh, int seconds)
{
    if (launch(hh, {}, -1) != 1) {
        return -1;
    }
    const long before = cpu_ticks(hh.pid);
    sleep(static_cast<unsigned>(seconds));
    const long after = cpu_ticks(hh.pid);
    const bool waiting = blocked_on_input(hh);
    std::printf("{\"mode\":\"idle\",\"seconds\":%d,\"ticks\":%ld,\"ticks_per_second\":%ld,"
                "\"still_waiting\":%s}\n",
                seconds, before < 0 || after < 0 ? -1 : after - before, sysconf(_SC_CLK_TCK),
                waiting ? "true" : "false");
    return 1;
}

long rss_kib(pid_t pid)
{
    std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

long open_descriptors(pid_t pid)
{
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) {
        return -1;
    }
    long count = 0;
    while (const dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

int run_soak(Handheld& hh, int count)
{
    if (launch(hh, {}, -1) != 1 || set_frame(FrameKind::game, hh.depth) != 1) {
        return -1;
    }
    // The first captures move glibc's mmap threshold up to the conversion
    // buffer's size, after which that buffer comes from the heap, which then
    // keeps its pages: a one-off step, measured apart from the soak.
    Capture c{};
    if (capture(hh, &c) != 1) {
        return -1;
    }
    const long rss_first = rss_kib(hh.pid);
    for (int i = 0; i < soak_warm_up; ++i) {
        if (capture(hh, &c) != 1) {
            return -1;
        }
    }
    const long rss_before = rss_kib(hh.pid);
    const long fds_before = open_descriptors(hh.pid);
    for (int i = 0; i < count; ++i) {
        if (capture(hh, &c) != 1) {
            return -1;
        }
    }
    std::printf("{\"mode\":\"soak\",\"captures\":%d,\"rss_kib_first\":%ld,\"rss_kib_before\":%ld,"
                "\"rss_kib_after\":%ld,"
                "\"fds_before\":%ld,\"fds_after\":%ld}\n",
                count, rss_first, rss_before, rss_kib(hh.pid), fds_before,
                open_descriptors(hh.pid));
    return 1;
}

// The cores this process may use: the game and the daemon share the last,
// this driver takes another so its polling does not count against either.
int pick_cores(int* shared, int* own)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return fail("sched_getaffinity");
    }
    *shared = -1;
    *own = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<unsigned>(cpu), &set)) {
            if (*own < 0) {
                *own = cpu;
            }
            *shared = cpu;
        }
    }
    if (*shared == *own) {
        std::fprintf(stderr, "korvel_bench_handheld: the game figure needs two cores\n");
        return -1;
    }
    return 1;
}

struct GameCounter {
    std::atomic<unsigned long long> rounds;
};

// A game's frame loop in miniature: fixed work, then one published count.
[[noreturn]] void play(GameCounter* counter)
{
    unsigned state = 1;
    for (;;) {
        for (int i = 0; i < 256; ++i) {
            state = state * 1664525U + 1013904223U;
        }
        counter->rounds.fetch_add(1 + (state & 0U), std::memory_order_relaxed);
    }
}

int run_game(Handheld& hh, int count)
{
    int shared = -1;
    int own = -1;
    if (pick_cores(&shared, &own) != 1) {
        return -1;
    }
    cpu_set_t mine;
    CPU_ZERO(&mine);
    CPU_SET(static_cast<unsigned>(own), &mine);
    sched_setaffinity(0, sizeof mine, &mine);

    void* memory = mmap(nullptr, sizeof(GameCounter), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return fail("mmap");
    }
    auto* counter = new (memory) GameCounter{};
    const pid_t game = fork();
    if (game < 0) {
        return fail("fork");
    }
    if (game == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(shared), &set);
        sched_setaffinity(0, sizeof set, &set);
        play(counter);
    }
    if (launch(hh, {}, shared) != 1 || set_frame(FrameKind::photo, hh.depth) != 1) {
        kill(game, SIGKILL);
        return -1;
    }
    // The game settles on its core before the first quiet stretch.
    usleep(300000);
    std::vector<double> kept;
    std::vector<double> instant;
    std::vector<double> complete;
    for (int i = 0; i < count; ++i) {
        // The game's rate over a quiet stretch as long as a capture, right
        // before the capture, so that drift on the host cancels.
        const double window_us = std::min(complete.empty() ? 150000.0 : complete.back(), 1e6);
        const auto quiet_start = Clock::now();
        const auto quiet_rounds = counter->rounds.load();
        usleep(static_cast<useconds_t>(window_us));
        const double quiet_rate = static_cast<double>(counter->rounds.load() - quiet_rounds) /
                                  microseconds(Clock::now() - quiet_start);
        const auto busy_rounds = counter->rounds.load();
        const auto busy_start = Clock::now();
        Capture c{};
        if (capture(hh, &c) != 1) {
            kill(game, SIGKILL);
            return -1;
        }
        const double busy_rate = static_cast<double>(counter->rounds.load() - busy_rounds) /
                                 microseconds(Clock::now() - busy_start);
        kept.push_back(busy_rate / quiet_rate);
        instant.push_back(c.instant_us);
        complete.push_back(c.complete_us);
    }
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    std::printf("{\"mode\":\"game\",\"frame\":\"%s\",\"kept\":%s,\"instant_us\":%s,"
                "\"complete_us\":%s}\n",
                frame_label("photo", hh.depth).c_str(), json_list(kept).c_str(),
                json_list(instant).c_str(), json_list(complete).c_str());
    return 1;
}

int run_massif(Handheld& hh, const std::string& out)
{
    const std::vector<std::string> valgrind{"/usr/bin/valgrind", "--tool=massif",
                                            "--massif-out-file=" + out, "--quiet"};
    if (set_frame(FrameKind::photo, hh.depth) != 1 || launch(hh, valgrind, -1) != 1) {
        return -1;
    }
    Capture c{};
    if (capture(hh, &c) != 1) {
        return -1;
    }
    // Less than one record ends the loop; that last pass captures once more
    // (no key file), then the daemon exits and massif writes its file.
    const char partial = 0;
    if (write(hh.input, &partial, 1) != 1) {
        return fail("end input");
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(capture_timeout_ms);
    int status = 0;
    while (waitpid(hh.pid, &status, WNOHANG) != hh.pid) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "korvel_bench_handheld: the daemon did not end\n");
            return -1;
        }
        usleep(10000);
    }
    std::printf("{\"mode\":\"massif\",\"frame\":\"%s\",\"out\":\"%s\",\"exit\":%d}\n",
                frame_label("photo", hh.depth).c_str(), out.c_str(),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

int run(Handheld& hh, const std::string& mode, const std::string& arg)
{
    if (make_handheld(hh) != 1) {
        return -1;
    }
    hh.input = open(input_path, O_RDWR | O_CLOEXEC);
    hh.notify = inotify_init1(IN_CLOEXEC);
    if (hh.input < 0 || hh.notify < 0) {
        return fail("open the FIFO and inotify");
    }
    hh.fb_watch = inotify_add_watch(hh.notify, "/dev/fb0", IN_CLOSE_NOWRITE);
    if (hh.fb_watch < 0) {
        return fail("watch /dev/fb0");
    }
    const int n = std::atoi(arg.c_str());
    if (mode == "latency" && n > 0) {
        return run_latency(hh, n);
    }
    if (mode == "idle" && n > 0) {
        return run_idle(hh, n);
    }
    if (mode == "soak" && n > 0) {
        return run_soak(hh, n);
    }
    if (mode == "game" && n > 0) {
        return run_game(hh, n);
    }
    if (mode == "massif" && !arg.empty()) {
        return run_massif(hh, arg);
    }
    std::fprintf(stderr, "korvel_bench_handheld: unknown mode %s %s\n", mode.c_str(), arg.c_str());
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DAEMON 16|24 latency|idle|soak|game|massif ARG\n", argv[0]);
        return 2;
    }
    Handheld hh;
    // The daemon starts in /mnt/launch: its path must not be relative.
    std::array<char, PATH_MAX> daemon{};
    if (realpath(argv[1], daemon.data()) == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    hh.daemon = daemon.data();
    hh.depth = std::atoi(argv[2]);
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        std::perror("korvel_bench_handheld: namespaces (run as root)");
        return 1;
    }
    std::fflush(stdout);
    const pid_t init = fork();
    if (init < 0) {
        std::perror("korvel_bench_handheld: fork");
        return 1;
    }
    if (init == 0) {
        const int result = run(hh, argv[3], argv[4]);
        std::fflush(stdout);
        _exit(result == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(init, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
