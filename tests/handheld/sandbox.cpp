/*
 * Builds a small simulated device out of private namespaces and tmpfs mounts, runs programs in it
 * and observes them from outside. run_isolated forks into the namespaces, and its body, as pid 1
 * there, calls sandbox_prepare before launching anything. After that the Sandbox object holds the
 * harness's descriptors and what has been collected: log lines, output and exit statuses. The
 * waiting functions come down to wait_until, which calls pump to reap children and drain the
 * descriptors, then tests a condition. Input travels the other way, encoded by encode_events and
 * written to a FIFO that stands in for the input device. Because pump reaps with waitpid(-1), exit
 * statuses have to be looked up in the Sandbox, not waited for directly.
 */
#include "handheld/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace {

constexpr const char* stage = "/mnt/stage";
constexpr const char* input_path = "/dev/input/event1";
constexpr int poll_step_ms = 5;

// Reads errno at the moment of the call, so it has to come before any clean-up, such as close,
// that could change it.
std::string errno_text(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Continues after short writes and interrupted calls until the buffer is out. A size of 0 succeeds
// without a write, which is how write_file creates empty files. A write that returns 0 counts as
// failure, so the loop cannot spin.
int write_whole(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return -1;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 1;
}

// Creates or truncates path. The mode given to open is reduced by the umask and ignored when the
// file already exists, so chmod sets it exactly afterwards.
int write_file(const std::string& path, std::string_view content, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    const int status = write_whole(fd, content.data(), content.size());
    close(fd);
    return status == 1 && chmod(path.c_str(), mode) == 0 ? 1 : -1;
}

// Mounts with nosuid and nodev; options is the tmpfs option string, such as "mode=0755". On
// failure the message names both path and options.
int mount_tmpfs(const char* path, const std::string& options, std::string* error)
{
    if (mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *error = errno_text(std::string("mount tmpfs on ") + path + " (" + options + ")");
        return -1;
    }
    return 1;
}

// Unlike make_dirs, fails when the directory already exists. The chmod makes the mode independent
// of the umask.
int make_dir(const std::string& path, mode_t mode, std::string* error)
{
    if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
        *error = errno_text("mkdir " + path);
        return -1;
    }
    return 1;
}

// Bind-mounts source onto a new empty file at target.
int bind_file(const std::string& source, const std::string& target, std::string* error)
{
    // A file can only be bind-mounted onto an existing file, so an empty one is made first; the
    // mount then hides it.
    if (write_file(target, "", 0644) != 1) {
        *error = errno_text("create " + target);
        return -1;
    }
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *error = errno_text("bind " + source + " onto " + target);
        return -1;
    }
    return 1;
}

// Returns the bound datagram socket, which the caller owns, or -1 with *error set. Mode 0666 lets
// a program that runs as nobody send to it.
int open_log_socket(const std::string& path, std::string* error)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno_text("socket");
        return -1;
    }
    const int on = 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // The credentials tell which process sent each line, whatever its text
    // claims.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0666) != 0) {
        *error = errno_text("log socket " + path);
        close(fd);
        return -1;
    }
    return fd;
}

// The harness ends of the standard streams: non-blocking, so pump never
// stalls on them.
int make_pipe(int* read_end, int* write_end, std::string* error)
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        *error = errno_text("pipe");
        return -1;
    }
    *read_end = ends[0];
    *write_end = ends[1];
    return 1;
}

// Adds O_NONBLOCK to the flags already set. The flag belongs to the open file description, so
// descriptors duplicated from this one share it.
void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Splits one syslog datagram as far as its form allows. "<30>Jan  1 00:00:00 app[42]: ready" gives
// facility 24, level 6, ident "app", header_pid 42 and text "ready". Without a "<PRI>" the whole
// line becomes the text; with one but no "IDENT[PID]: " the text is what follows the '>'. sender
// comes from the socket's credentials and may differ from header_pid.
LogLine parse_log_line(std::string raw, pid_t sender)
{
    LogLine line;
    line.sender = sender;
    // Some syslog senders end the datagram with a NUL, which would otherwise stay in raw and text.
    while (!raw.empty() && raw.back() == '\0') {
        raw.pop_back();
    }
    line.raw = raw;
    const std::size_t close = raw.find('>');
    if (raw.empty() || raw[0] != '<' || close == std::string::npos) {
        line.text = raw;
        return line;
    }
    const int priority = std::atoi(raw.substr(1, close - 1).c_str());
    // The low three bits are the level and the bits above them the facility, still shifted: 30
    // gives 24, the value of LOG_DAEMON, and 6, LOG_INFO.
    line.facility = priority & LOG_FACMASK;
    line.level = priority & LOG_PRIMASK;
    // "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT"
    const std::size_t end = raw.find("]: ", close);
    const std::size_t open = end == std::string::npos ? end : raw.rfind('[', end);
    if (open == std::string::npos || open < close) {
        line.text = raw.substr(close + 1);
        return line;
    }
    // The ident starts after the last space before '['. When there is no space behind the '>', as
    // in "<30>app[42]: x", it starts directly after the '>'.
    const std::size_t space = raw.rfind(' ', open);
    const std::size_t ident_start =
        space == std::string::npos || space < close ? close + 1 : space + 1;
    line.ident = raw.substr(ident_start, open - ident_start);
    line.header_pid = std::atol(raw.substr(open + 1, end - open - 1).c_str());
    line.text = raw.substr(end + 3);
    return line;
}

// Takes the queued datagrams one by one, each becoming one entry in sb.log, until recvmsg reports
// that nothing is left. Text beyond 4096 bytes of a datagram is dropped by the kernel.
void drain_log(Sandbox& sb)
{
    if (sb.log_fd < 0) {
        return;
    }
    for (;;) {
        std::array<char, 4096> buffer{};
        iovec io{buffer.data(), buffer.size()};
        // recvmsg lays cmsghdr structures into this buffer, hence the alignment; CMSG_SPACE counts
        // the header and padding around one ucred.
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t got = recvmsg(sb.log_fd, &message, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        pid_t sender = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                // Copied out rather than cast, since CMSG_DATA does not promise alignment for a
                // ucred. The kernel gives the pid as seen in the receiver's pid namespace, so it
                // compares directly with the pids in sb.reaped.
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                sender = credentials.pid;
            }
        }
        sb.log.push_back(
            parse_log_line(std::string(buffer.data(), static_cast<std::size_t>(got)), sender));
    }
}

// Appends what is available and stops when the pipe is empty, which needs fd to be non-blocking.
// The harness keeps the write ends open too, so an empty pipe normally shows as EAGAIN rather than
// as end of file.
void drain_stream(int fd, std::string* into)
{
    if (fd < 0) {
        return;
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            return;
        }
        into->append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Records the exit of each child that has ended, including orphans of launched programs, which the
// kernel hands to pid 1 of the namespace.
void reap_children(Sandbox& sb)
{
    if (sb.child_fd >= 0) {
        signalfd_siginfo info{};
        // The signalfd is emptied before waitpid runs. A child that ends after this read raises
        // the signal again and so wakes the next poll; emptying it afterwards could swallow that
        // notice.
        while (read(sb.child_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
    for (;;) {
        int status = 0;
        // Pending SIGCHLDs merge into one, so a single notice may stand for several children; the
        // loop goes on until waitpid has none left to report.
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            return;
        }
        sb.reaped.push_back({pid, status});
    }
}

using Clock = std::chrono::steady_clock;

// Pumps until done() holds (1) or timeout_ms has passed (-1).
template <class Done>
int wait_until(Sandbox& sb, int timeout_ms, Done done)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pump(sb, 0);
        if (done()) {
            // What a process sent before the state done() saw (an exit, a
            // read) is queued by now.
            pump(sb, 0);
            return 1;
        }
        // Tested after done(), so a condition that already holds succeeds even with a timeout of
        // 0.
        if (Clock::now() >= deadline) {
            return -1;
        }
        // The wait is cut into short steps because conditions read from /proc, such as a process
        // blocking in read, make no watched descriptor ready.
        pump(sb, poll_step_ms);
    }
}

// Files in /proc report a size of 0, so the content is streamed to its end instead of being sized
// first. A file that cannot be opened gives "".
std::string read_proc(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The harness's own ends of everything; a forked child closes them at once
// so that only the program's standard streams lead back to the harness (the
// input FIFO above all: a second writer would hide the end of input).
void close_harness_ends(const Sandbox& sb)
{
    for (const int fd :
         {sb.log_fd, sb.input_fd, sb.child_fd, sb.stdin_hold, sb.stdout_read, sb.stderr_read}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The ids an unprivileged program runs under. The defaults hold when the password database has no
// entry for "nobody".
struct Account {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

// Turns a forked child into the program under test. Failures after the dup2 calls are written to
// descriptor 2, so the harness finds them in program_stderr. The exit codes follow the shell's:
// 126 when the set-up fails, 127 when execve does.
[[noreturn]] void exec_program(const Sandbox& sb, const LaunchOptions& options,
                               const Account& nobody)
{
    close_harness_ends(sb);
    // The harness blocks SIGCHLD for its signalfd, and a signal mask survives execve; without this
    // the program would start with SIGCHLD blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive execve while the pipe
    // descriptors they came from do not.
    if (dup2(sb.stdin_fd, 0) < 0 || dup2(sb.stdout_fd, 1) < 0 || dup2(sb.stderr_fd, 2) < 0) {
        _exit(126);
    }
    if (chdir(options.cwd.c_str()) != 0) {
        std::perror("launch: chdir");
        _exit(126);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups or gid.
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0)) {
        std::perror("launch: setuid nobody");
        _exit(126);
    }
    if (options.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(options.cpu), &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    // An emulator, if the target has one, comes first with its own arguments, then the program's
    // path, then its arguments. With none, the program itself is argv[0].
    std::vector<std::string> words = sb.target.emulator;
    words.push_back(std::string(sandbox_program_dir) + "/" + options.program);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // argv points into the strings of words, so words must not be changed from here until
        // execve.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), environ);
    std::perror("launch: execve");
    _exit(127);
}

// Returns 1 only for a whole int. End of file, an empty non-blocking pipe and an error all give 0.
// The writer sends each int in one small write, which a pipe does not split.
int read_int_from(int fd, int* value)
{
    return read(fd, value, sizeof *value) == static_cast<ssize_t>(sizeof *value) ? 1 : 0;
}

// In a child of run_isolated: enters new mount and pid namespaces (through a
// user namespace when not root), runs body as their pid 1 and returns its
// result.
int enter_and_run(const std::function<int()>& body)
{
    constexpr int flags = CLONE_NEWNS | CLONE_NEWPID;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Root first tries without a user namespace; if that is refused, it takes the same route as
    // anyone else.
    if (uid != 0 || unshare(flags) != 0) {
        if (unshare(flags | CLONE_NEWUSER) != 0) {
            return skip_run(errno_text("no mount and pid namespaces (unshare)") +
                            "; run as root, or allow unprivileged user namespaces "
                            "(sysctl user.max_user_namespaces above 0, and "
                            "kernel.unprivileged_userns_clone=1 where the kernel has it)");
        }
        // Inside id, outside id, count: for uid 1000 the line is "0 1000 1", which makes the
        // caller root inside and maps no other id.
        const std::string map_uid = "0 " + std::to_string(uid) + " 1\n";
        const std::string map_gid = "0 " + std::to_string(gid) + " 1\n";
        // A process that changed its ids on the way here (su, setpriv) is not
        // dumpable, and then root owns its /proc/self files.
        prctl(PR_SET_DUMPABLE, 1);
        // The kernel accepts a gid map from an unprivileged process only after setgroups has been
        // denied, so this write has to come first.
        if (write_proc("/proc/self/setgroups", "deny") != 1 ||
            write_proc("/proc/self/gid_map", map_gid) != 1 ||
            write_proc("/proc/self/uid_map", map_uid) != 1) {
            return skip_run(errno_text("cannot map ids in a user namespace"));
        }
    }
    // unshare leaves the caller in its old pid namespace; the next child it forks is the first
    // process in the new one and becomes its pid 1.
    const pid_t init = fork();
    if (init < 0) {
        std::perror("fork");
        return sandbox_fail;
    }
    if (init == 0) {
        // fork does not pass the parent-death signal on, so pid 1 has to ask for it itself. It
        // ties the namespace's life to the process that run_isolated may kill.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int result = body();
        // _exit skips the stdio buffers, so the body's output would be lost without these flushes.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(result);
    }
    int status = 0;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        std::fprintf(stderr, "FAIL: the sandbox's pid 1 %s\n", describe_status(status).c_str());
        return sandbox_fail;
    }
    return WEXITSTATUS(status);
}

}  // namespace

// No O_CREAT, since the control files exist already, and no retry after a short write: the kernel
// parses each write on its own, so a remainder sent separately would be read as a new entry.
int write_proc(const char* path, std::string_view content)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const ssize_t written = write(fd, content.data(), content.size());
    close(fd);
    return written == static_cast<ssize_t>(content.size()) ? 1 : -1;
}

// Returns 1 with *layout set, or 0 for an unknown name, leaving *layout as it was.
int parse_layout(const std::string& name, RecordLayout* layout)
{
    if (name == "native") {
        *layout = RecordLayout::native;
    } else if (name == "arm") {
        *layout = RecordLayout::arm;
    } else if (name == "aarch64") {
        *layout = RecordLayout::aarch64;
    } else {
        return 0;
    }
    return 1;
}

// Two time fields plus 8 bytes for type, code and value: 4 + 4 + 8 = 16 on arm, 8 + 8 + 8 = 24 on
// aarch64. The native layout is whatever the host's own struct takes.
std::size_t record_size(RecordLayout layout)
{
    switch (layout) {
    case RecordLayout::arm: return 16;
    case RecordLayout::aarch64: return 24;
    case RecordLayout::native: break;
    }
    return sizeof(input_event);
}

int skip_run(const std::string& reason)
{
    const char* ci = std::getenv("CI");
    // Only the exact value "true" turns a skip into a failure; "1" or "TRUE" does not.
    if (ci != nullptr && std::string_view(ci) == "true") {
        std::fprintf(stderr, "FAIL: %s (CI=true: end-to-end tests may not be skipped)\n",
                     reason.c_str());
        return sandbox_fail;
    }
    std::fprintf(stderr, "SKIP: %s\n", reason.c_str());
    return sandbox_skip;
}

int in_user_namespace()
{
    // The initial namespace maps all 2^32 - 1 ids; run_isolated's maps one.
    std::ifstream map("/proc/self/uid_map");
    long inside = 0;
    long outside = 0;
    long count = 0;
    map >> inside >> outside >> count;
    // A map that cannot be read or parsed counts as the initial namespace.
    return map && count != 4294967295L ? 1 : 0;
}

int run_isolated(const std::function<int()>& body, int timeout_seconds)
{
    // fork copies unwritten stdio buffers, and pid 1 flushes its copy on leaving, so pending text
    // would otherwise appear twice.
    std::fflush(stdout);
    std::fflush(stderr);
    // The namespaces are entered by a child: a process that unshared its pid
    // namespace puts every later child into it, and once its pid 1 is gone no
    // further one can be made there (LeakSanitizer's tracer at exit among
    // them). The child and the pid 1 it forks leave through _exit.
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return sandbox_fail;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        _exit(enter_and_run(body));
    }
    // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    const auto pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    // A pidfd becomes readable when its process ends, so poll can wait for the child with a time
    // limit, which waitpid does not offer.
    pollfd watch{pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&watch, 1, timeout_seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        // Its pid 1 dies with it (parent-death signal), and with that pid 1
        // everything in the namespace.
        kill(child, SIGKILL);
        std::fprintf(stderr, "FAIL: no result within %d s; the sandbox was killed\n",
                     timeout_seconds);
    }
    int status = 0;
    // Collects the child after a kill as well, so no zombie stays behind; a timeout is then
    // reported as sandbox_fail whatever the status says.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (ready == 0) {
        return sandbox_fail;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : sandbox_fail;
}

namespace {

// Makes path and every missing directory above it.
int make_dirs(const std::string& path, std::string* error)
{
    // The search starts behind the leading slash: for "/a/b/c" the loop makes "/a" and "/a/b", and
    // the mkdir below it makes the last one. Directories that exist already are accepted.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string parent = path.substr(0, at);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = errno_text("create " + parent);
            return -1;
        }
    }
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = errno_text("create " + path);
        return -1;
    }
    return 1;
}

// Binds the host directory held open as dir onto path inside the sandbox.
int bind_trace_dir(int dir, const std::string& path, std::string* error)
{
    if (make_dirs(path, error) != 1) {
        return -1;
    }
    // The descriptor's link leads to the directory itself, even where its old path is now covered
    // by a sandbox mount.
    const std::string source = "/proc/self/fd/" + std::to_string(dir);
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *error = errno_text("bind the trace directory onto " + path);
        return -1;
    }
    return 1;
}

// Sets up the device in an order the steps depend on: mounts become private before anything is
// mounted, /dev is assembled under the stage while the host's /dev can still be reached, and the
// input FIFO is opened only once it lies at its final path. On failure it returns -1 with *error
// set and leaves what was done in place; the mounts go away with the namespace.
int build_handheld(Sandbox& sb, const Build& target, const SandboxConfig& config,
                   std::string* error)
{
    sb.target = target;
    // The pipes below must not land on 0, 1 or 2, which the launched program
    // gets by dup2 (a descriptor dup2'd onto itself keeps its close-on-exec).
    for (int fd = 0; fd <= 2; ++fd) {
        // open returns the lowest free number, so filling upwards from 0 has to yield exactly fd.
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            *error = "cannot fill standard descriptor " + std::to_string(fd);
            return -1;
        }
    }
    // The lock file's mode (0640 less the launcher's umask) depends on it.
    umask(022);
    if (getpid() != 1) {
        *error = "sandbox_prepare must run as pid 1 of the sandbox";
        return -1;
    }
    // Where the host's mounts are shared, those made below would otherwise spread back to it.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // EINVAL: the root is no mount point, as in a plain chroot.
        const bool no_mount_point = errno == EINVAL;
        *error = errno_text("make mounts private");
        if (no_mount_point) {
            *error += " (/ is not a mount point: in a chroot, bind-mount the new root onto "
                      "itself before entering it)";
        }
        return -1;
    }
    // A proc mount shows the pid namespace of the process that mounted it. The inherited one would
    // still list the host's pids, and the lookups by pid in this code would hit the wrong
    // processes.
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        *error = errno_text("mount /proc");
        return -1;
    }
    // A scaffold over /mnt keeps the host's /mnt untouched and gives room for
    // the staging of /dev, the card's mount point and the launch folder.
    if (mount_tmpfs("/mnt", "mode=0755", error) != 1 || make_dir(stage, 0755, error) != 1 ||
        mount_tmpfs(stage, "mode=0755", error) != 1) {
        return -1;
    }
    const std::string dev = stage;
    // The staging tmpfs is mounted nodev, so a device node made on it could not be opened. The
    // bind keeps the flags of the mount it comes from, and it has to be made before the host's
    // /dev is covered.
    if (bind_file("/dev/null", dev + "/null", error) != 1) {
        return -1;
    }
    if (config.frame &&
        write_file(dev + "/fb0",
                   std::string_view(reinterpret_cast<const char*>(config.frame->data()),
                                    config.frame->size()),
                   0644) != 1) {
        *error = errno_text("write fb0");
        return -1;
    }
    if (make_dir(dev + "/input", 0755, error) != 1) {
        return -1;
    }
    if (mkfifo((dev + "/input/event1").c_str(), 0644) != 0) {
        *error = errno_text("mkfifo event1");
        return -1;
    }
    if (make_dir(dev + "/korvel", 0755, error) != 1) {
        return -1;
    }
    for (const std::string& program : config.programs) {
        const std::string source = target.programs_dir + "/" + program;
        // Checked ahead of the bind so that a program that was not built, or is not executable, is
        // reported by its own path.
        if (access(source.c_str(), X_OK) != 0) {
            *error = errno_text("program " + source);
            return -1;
        }
        if (bind_file(source, dev + "/korvel/" + program, error) != 1) {
            return -1;
        }
    }
    sb.log_fd = open_log_socket(dev + "/log", error);
    if (sb.log_fd < 0) {
        return -1;
    }
    // A Unix socket is found by its inode, so it keeps working after the move.
    if (mount(stage, "/dev", nullptr, MS_MOVE, nullptr) != 0) {
        *error = errno_text("move the staging tmpfs onto /dev");
        return -1;
    }
    // After the move the stage is an empty directory again and can go.
    rmdir(stage);

    // Mode 1777 is the usual one for /tmp: anyone may create files there, but only remove their
    // own.
    if (mount_tmpfs("/tmp", "mode=1777", error) != 1 || make_dir(sandbox_card, 0755, error) != 1) {
        return -1;
    }
    // World-writable, so that a program launched as nobody can write to the card too. Extra
    // options are appended after a comma: "size=1m" gives "mode=0777,size=1m".
    std::string card = "mode=0777";
    if (!config.card_options.empty()) {
        card += "," + config.card_options;
    }
    if (mount_tmpfs(sandbox_card, card, error) != 1 ||
        make_dir(sandbox_launch_dir, 0755, error) != 1) {
        return -1;
    }
    if (config.keyconfig &&
        write_file(std::string(sandbox_launch_dir) + "/keyconfig", *config.keyconfig, 0644) != 1) {
        *error = errno_text("write keyconfig");
        return -1;
    }

    // Needs the finished /dev, since it opens the FIFO by its path inside the sandbox.
    if (reopen_input(sb) != 1) {
        *error = errno_text("open the input FIFO");
        return -1;
    }
    // For standard input the program gets the read end. The harness keeps the write end without
    // using it here, so a program that reads its standard input waits instead of seeing end of
    // file.
    if (make_pipe(&sb.stdin_fd, &sb.stdin_hold, error) != 1 ||
        make_pipe(&sb.stdout_read, &sb.stdout_fd, error) != 1 ||
        make_pipe(&sb.stderr_read, &sb.stderr_fd, error) != 1) {
        return -1;
    }
    set_nonblocking(sb.stdout_read);
    set_nonblocking(sb.stderr_read);

    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    // A signalfd only receives signals that are blocked; an unblocked SIGCHLD would be discarded
    // by its default action.
    sigprocmask(SIG_BLOCK, &children, nullptr);
    sb.child_fd = signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sb.child_fd < 0) {
        *error = errno_text("signalfd");
        return -1;
    }
    return 1;
}

}  // namespace

int sandbox_prepare(Sandbox& sb, const Build& target, const SandboxConfig& config,
                    std::string* error)
{
    // Held open from the host's side: the sandbox covers /tmp and /mnt.
    const char* trace = std::getenv("KORVEL_TRACE_DIR");
    int trace_fd = -1;
    if (trace != nullptr && *trace != '\0') {
        // The same path is used twice, to open the directory on the host and as the mount point
        // inside, so it must not depend on the working directory.
        if (*trace != '/') {
            *error = std::string("KORVEL_TRACE_DIR must be an absolute path: ") + trace;
            return -1;
        }
        trace_fd = open(trace, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (trace_fd < 0) {
            *error = errno_text(std::string("KORVEL_TRACE_DIR ") + trace);
            return -1;
        }
    }
    int result = build_handheld(sb, target, config, error);
    if (result == 1 && trace_fd >= 0) {
        // Bound last, because the tmpfs mounts made by build_handheld would otherwise hide it when
        // the path lies under /tmp or /mnt.
        result = bind_trace_dir(trace_fd, trace, error);
    }
    if (trace_fd >= 0) {
        // The bind mount holds the directory by itself, so the descriptor is no longer needed.
        close(trace_fd);
    }
    return result;
}

int remount_read_only(const char* mount_point)
{
    // A remount replaces the mount's flags, so the nosuid and nodev that mount_tmpfs set are given
    // again. It fails, with errno set, while a file on the mount is open for writing.
    return mount(nullptr, mount_point, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0
               ? 1
               : -1;
}

// Collects what has arrived, after waiting up to timeout_ms for the first sign of activity; 0 does
// not wait. poll serves only as a wake-up: its result is not looked at, and each source is drained
// in any case.
void pump(Sandbox& sb, int timeout_ms)
{
    // Sized for the four descriptors listed below; a further one needs a larger array.
    std::array<pollfd, 4> watch{};
    std::size_t count = 0;
    for (const int fd : {sb.log_fd, sb.child_fd, sb.stdout_read, sb.stderr_read}) {
        if (fd >= 0) {
            watch[count++] = {fd, POLLIN, 0};
        }
    }
    if (timeout_ms > 0) {
        poll(watch.data(), count, timeout_ms);
    }
    // Reaped first: a process's lines and output are queued before it exits,
    // so whatever is reaped here has nothing left in flight.
    reap_children(sb);
    drain_log(sb);
    drain_stream(sb.stdout_read, &sb.program_stdout);
    drain_stream(sb.stderr_read, &sb.program_stderr);
}

// Looks the pid up among the exits collected so far and returns 1 with *status set, or 0. Entries
// are not removed, so the same exit can be asked for repeatedly; if a pid occurs twice, the
// earlier exit is reported.
int reaped_status(const Sandbox& sb, pid_t pid, int* status)
{
    for (const Sandbox::Reaped& entry : sb.reaped) {
        if (entry.pid == pid) {
            *status = entry.status;
            return 1;
        }
    }
    return 0;
}

// Works for processes that pid 1 reaps, meaning its own children and orphans. A launcher started
// through the shell is reaped by that shell, so its end is reported by wait_launcher instead.
int wait_exit(Sandbox& sb, pid_t pid, int timeout_ms, int* status)
{
    return wait_until(sb, timeout_ms, [&] { return reaped_status(sb, pid, status) == 1; });
}

// count is the total number of lines in sb.log, not the number of new ones: to wait for two more,
// pass the current size plus 2.
int wait_log_lines(Sandbox& sb, std::size_t count, int timeout_ms)
{
    return wait_until(sb, timeout_ms, [&] { return sb.log.size() >= count; });
}

// A direct launch makes the program a child of pid 1. Otherwise a forked "shell" starts it, sends
// its pid and later its wait status through a pipe, and exits. Whatever the program leaves running
// then passes to pid 1, as it would after a command line. launch->launcher is the program's pid in
// both cases.
int launch_program(Sandbox& sb, const LaunchOptions& options, Launch* launch, std::string* error)
{
    *launch = Launch{};
    Account nobody;
    if (const passwd* entry = getpwnam("nobody")) {
        nobody = {entry->pw_uid, entry->pw_gid};
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (options.direct) {
        const pid_t pid = fork();
        if (pid < 0) {
            *error = errno_text("fork");
            return -1;
        }
        if (pid == 0) {
            exec_program(sb, options, nobody);
        }
        launch->launcher = pid;
        return 1;
    }
    int status_read = -1;
    int status_write = -1;
    if (make_pipe(&status_read, &status_write, error) != 1) {
        return -1;
    }
    const pid_t shell = fork();
    if (shell < 0) {
        *error = errno_text("fork");
        close(status_read);
        close(status_write);
        return -1;
    }
    if (shell == 0) {
        close(status_read);
        const pid_t program = fork();
        if (program == 0) {
            exec_program(sb, options, nobody);
        }
        close_harness_ends(sb);
        // A failed fork is sent on as -1, which the harness refuses below as not being a pid.
        int value = program;
        write_whole(status_write, &value, sizeof value);
        int status = 0;
        // With a program of -1 the wait is skipped, since waitpid(-1) would mean any child.
        while (program > 0 && waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        value = status;
        write_whole(status_write, &value, sizeof value);
        // _exit keeps the harness's exit handlers from running in this copy of it.
        _exit(0);
    }
    // With the harness's own write end closed, the pipe reports end of file if the shell dies
    // early, so the poll below returns at once instead of sitting out its 5 seconds.
    close(status_write);
    launch->shell = shell;
    launch->status_fd = status_read;
    // The shell reports the launcher's pid at once.
    int pid = -1;
    pollfd watch{status_read, POLLIN, 0};
    if (poll(&watch, 1, 5000) != 1 || read_int_from(status_read, &pid) != 1 || pid <= 0) {
        *error = "the launching shell did not start the program";
        return -1;
    }
    // Switched only after the pid has been read. From here on wait_launcher polls for the status
    // inside wait_until, where a blocking read would stop pump.
    set_nonblocking(status_read);
    launch->launcher = pid;
    return 1;
}

// Returns 1 once launch.status holds the launcher's wait status, and at once on later calls
// because of launch.done. A direct launch has no shell, so its status comes from the reaped
// children; otherwise it is the second int on the pipe.
int wait_launcher(Sandbox& sb, Launch& launch, int timeout_ms)
{
    if (launch.done) {
        return 1;
    }
    if (launch.shell < 0) {
        const int result = wait_exit(sb, launch.launcher, timeout_ms, &launch.status);
        launch.done = result == 1;
        return result;
    }
    return wait_until(sb, timeout_ms, [&] {
        if (read_int_from(launch.status_fd, &launch.status) == 1) {
            launch.done = true;
            close(launch.status_fd);
            launch.status_fd = -1;
        }
        return launch.done;
    });
}

std::vector<pid_t> namespace_processes()
{
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps only names that are numbers as a whole, which drops entries such as "self", and
        // leaves out pid 1, the harness itself.
        if (end != entry->d_name && *end == '\0' && pid > 1) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return pids;
}

// Finds the process left over after a launch through the shell. It succeeds only when a single
// process besides pid 1 remains, so nothing else may be running in the sandbox. No process left
// ends the wait early with -1; several are given until the timeout to shrink to one.
pid_t find_daemon(Sandbox& sb, const Launch& launch, int timeout_ms)
{
    if (launch.shell < 0) {
        return launch.launcher;
    }
    pid_t daemon = -1;
    int status = 0;
    const int found = wait_until(sb, timeout_ms, [&] {
        // Until it is reaped, the shell would itself be counted among the remaining processes.
        if (reaped_status(sb, launch.shell, &status) != 1) {
            return false;
        }
        const std::vector<pid_t> pids = namespace_processes();
        daemon = pids.size() == 1 ? pids[0] : -1;
        return pids.size() <= 1;
    });
    return found == 1 ? daemon : -1;
}

// Packs the events back to back, each in a record of record_size(layout) bytes. Event 0 is stamped
// 1700000000 s and 1000 µs, and each later one adds a second and 1000 µs.
std::vector<unsigned char> encode_events(std::span<const InputEvent> events, RecordLayout layout)
{
    std::vector<unsigned char> bytes;
    const std::size_t size = record_size(layout);
    bytes.resize(events.size() * size);
    for (std::size_t i = 0; i < events.size(); ++i) {
        unsigned char* record = bytes.data() + i * size;
        // Plausible, non-zero timestamps: a reader that takes the wrong
        // offsets sees garbage instead of zeros.
        const long sec = 1700000000L + static_cast<long>(i);
        const long usec = 1000L * static_cast<long>(i + 1);
        const InputEvent& event = events[i];
        if (layout == RecordLayout::native) {
            input_event native{};
            native.input_event_sec = sec;
            native.input_event_usec = usec;
            native.type = event.type;
            native.code = event.code;
            native.value = event.value;
            std::memcpy(record, &native, sizeof native);
            continue;
        }
        // The width of one time field fixes the other offsets: type, code and value lie at 8, 10
        // and 12 on arm and at 16, 18 and 20 on aarch64.
        const std::size_t stamp = layout == RecordLayout::arm ? 4 : 8;
        const std::int64_t wide_sec = sec;
        const std::int64_t wide_usec = usec;
        const auto narrow_sec = static_cast<std::int32_t>(sec);
        const auto narrow_usec = static_cast<std::int32_t>(usec);
        // Both targets are little-endian, like the hosts this runs on.
        std::memcpy(record, stamp == 4 ? static_cast<const void*>(&narrow_sec) : &wide_sec, stamp);
        std::memcpy(record + stamp,
                    stamp == 4 ? static_cast<const void*>(&narrow_usec) : &wide_usec, stamp);
        std::memcpy(record + 2 * stamp, &event.type, 2);
        std::memcpy(record + 2 * stamp + 2, &event.code, 2);
        std::memcpy(record + 2 * stamp + 4, &event.value, 4);
    }
    return bytes;
}

int send_input(Sandbox& sb, std::span<const unsigned char> bytes)
{
    if (sb.input_fd < 0) {
        return -1;
    }
    // One write of at most PIPE_BUF bytes reaches a waiting reader whole.
    return write_whole(sb.input_fd, bytes.data(), bytes.size());
}

// Returns 1 when the FIFO is empty and pid sits in a read on it. The emptiness is checked first:
// in the other order, a process seen waiting could take new data before the second check and be
// called idle while still working on it.
int blocked_on_input(const Sandbox& sb, pid_t pid)
{
    if (sb.input_fd >= 0) {
        int unread = 0;
        if (ioctl(sb.input_fd, FIONREAD, &unread) != 0 || unread != 0) {
            return 0;
        }
    }
    // "running" while the process runs; else the syscall number and its
    // arguments in hex.
    std::istringstream call(read_proc(pid, "syscall"));
    long number = -1;
    std::string fd_text;
    // The first argument of read is the descriptor, printed in hex such as 0x3; a process that is
    // running or has gone does not parse and gives 0.
    if (!(call >> number >> fd_text) || number != SYS_read) {
        return 0;
    }
    const long fd = std::strtol(fd_text.c_str(), nullptr, 16);
    return fd_target(pid, static_cast<int>(fd)) == input_path ? 1 : 0;
}

// An exit ends the wait too, so a crashed program does not use up the timeout, but it is returned
// as -1 just like one.
int wait_idle(Sandbox& sb, pid_t pid, int timeout_ms)
{
    int status = 0;
    bool exited = false;
    const int result = wait_until(sb, timeout_ms, [&] {
        exited = reaped_status(sb, pid, &status) == 1;
        return exited || blocked_on_input(sb, pid) == 1;
    });
    return result == 1 && !exited ? 1 : -1;
}

// Waits for the program to be idle on both sides of the write. The first wait keeps batches from
// running together in the FIFO, and the second means the events have been read and the program has
// come back for more. Each wait has the full timeout_ms.
int feed_batch(Sandbox& sb, pid_t pid, std::span<const InputEvent> events, int timeout_ms)
{
    if (wait_idle(sb, pid, timeout_ms) != 1) {
        return -1;
    }
    const std::vector<unsigned char> bytes = encode_events(events, sb.target.layout);
    if (send_input(sb, bytes) != 1) {
        return -1;
    }
    return wait_idle(sb, pid, timeout_ms);
}

// Closing the last writer is what makes the reader see end of input, which is why forked children
// close their copy of this descriptor. Setting it to -1 turns a second call into a no-op and makes
// send_input fail.
void end_input(Sandbox& sb)
{
    if (sb.input_fd >= 0) {
        close(sb.input_fd);
        sb.input_fd = -1;
    }
}

// Closes the current descriptor first, so a program waiting in read at that moment can see an end
// of input before the new writer is there.
int reopen_input(Sandbox& sb)
{
    end_input(sb);
    // Read-write: the open does not wait for a reader, and the FIFO never
    // reports end of input while the harness holds it.
    sb.input_fd = open(input_path, O_RDWR | O_CLOEXEC);
    return sb.input_fd >= 0 ? 1 : -1;
}

// Returns what the descriptor's link names, or "" when it cannot be read. readlink adds no NUL, so
// the length marks the end.
std::string fd_target(pid_t pid, int fd)
{
    std::array<char, 4096> target{};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
}

std::vector<std::string> open_files(pid_t pid)
{
    std::vector<std::string> targets;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) {
        return targets;
    }
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.') {
            // Descriptors may close while the directory is being read; such an entry comes back as
            // "".
            targets.push_back(fd_target(pid, std::atoi(entry->d_name)));
        }
    }
    closedir(fds);
    return targets;
}

pid_t session_of(pid_t pid)
{
    // The command name may hold spaces and parentheses: fields start after
    // the last ')'.
    const std::string stat = read_proc(pid, "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = -1;
    // Reads as far as the fourth field after the name: "S 1 7 7" gives session 7. If the text is
    // cut short the stream fails and the result is -1.
    fields >> state >> parent >> group >> session;
    return fields ? static_cast<pid_t>(session) : -1;
}

std::string cwd_of(pid_t pid)
{
    std::array<char, 4096> target{};
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
}

int umask_of(pid_t pid)
{
    std::istringstream status(read_proc(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // strtol skips the tab after the six characters of "Umask:" and reads octal, so "0022"
            // gives 18.
            return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
        }
    }
    return -1;
}

std::string describe_status(int status)
{
    if (WIFEXITED(status)) {
        return "exited " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "wait status " + std::to_string(status);
}
