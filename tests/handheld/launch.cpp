#include "handheld/launch.h"

#include "handheld/internal.h"
#include "handheld/proc.h"

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

extern char** environ;

using sandbox_detail::drain_log;
using sandbox_detail::errno_text;
using sandbox_detail::make_pipe;
using sandbox_detail::set_nonblocking;
using sandbox_detail::wait_until;
using sandbox_detail::write_whole;

namespace {

void drain_stream(int fd, std::string* into)
{
    if (fd < 0) {
        return;
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        // An empty pipe, its end and an error all stop the loop alike. The descriptor must be
        // non-blocking, or the read after the last byte would hang pid 1.
        if (got <= 0) {
            return;
        }
        into->append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Collects every exited child, whichever it is, so its wait status is afterwards found in
// sb.reaped and no longer through waitpid.
void reap_children(Sandbox& sb)
{
    // The records are read only to empty the descriptor. Pending signals of one kind merge, so two
    // exits may leave a single record; the waitpid loop is what finds both.
    if (sb.child_fd >= 0) {
        signalfd_siginfo info{};
        while (read(sb.child_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            return;
        }
        sb.reaped.push_back({pid, status});
    }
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

// Fallback ids for "nobody", replaced by launch_program when the account has a passwd entry.
struct Account {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

[[noreturn]] void exec_program(const Sandbox& sb, const LaunchOptions& options,
                               const Account& nobody)
{
    close_harness_ends(sb);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signum : options.blocked) {
        sigaddset(&mask, signum);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (dup2(sb.stdin_fd, 0) < 0 || dup2(sb.stdout_fd, 1) < 0 || dup2(sb.stderr_fd, 2) < 0) {
        _exit(126);
    }
    // Only the standard streams reach the program: what the test runner left
    // open without close-on-exec (ctest's log, its pipes) would otherwise be
    // among the program's descriptors.
    close_range(3, ~0U, 0);
    if (chdir(options.cwd.c_str()) != 0) {
        std::perror("launch: chdir");
        _exit(126);
    }
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0)) {
        std::perror("launch: setuid nobody");
        _exit(126);
    }
    if (options.setuid_root) {
        // ld.so ignores LD_PRELOAD in a set-user-ID exec (the real uid not the
        // effective one): the emulator's preload library gives up the real
        // uid itself (emulator_preload.cpp).
        const std::string real = std::to_string(nobody.uid);
        const int given = sb.target.emulator_preload.empty()
                              ? setresuid(nobody.uid, 0, 0)
                              : setenv("KORVEL_EMULATOR_REAL_UID", real.c_str(), 1);
        if (setgroups(0, nullptr) != 0 || given != 0) {
            std::perror("launch: real uid nobody");
            _exit(126);
        }
    }
    if (options.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(options.cpu), &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    if (!sb.target.emulator_preload.empty() && !options.native) {
        const std::string preload =
            std::string(sandbox_program_dir) + "/" + sandbox_emulator_preload;
        setenv("LD_PRELOAD", preload.c_str(), 1);
    }
    std::vector<std::string> words;
    if (!options.native) {
        words = sb.target.emulator;
    }
    words.push_back(std::string(sandbox_program_dir) + "/" + options.program);
    std::string path = words.front();
    if (!options.argv0.empty() && words.size() == 1) {
        words.front() = options.argv0;
    }
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execve(path.c_str(), argv.data(), environ);
    std::perror("launch: execve");
    _exit(127);
}

int read_int_from(int fd, int* value)
{
    // An int is far smaller than PIPE_BUF, so it arrives whole; an empty or closed pipe gives 0.
    return read(fd, value, sizeof *value) == static_cast<ssize_t>(sizeof *value) ? 1 : 0;
}

}  // namespace

void pump(Sandbox& sb, int timeout_ms)
{
    // One slot for each descriptor in the loop below; a further source needs a larger array.
    std::array<pollfd, 4> watch{};
    std::size_t count = 0;
    for (const int fd : {sb.log_fd, sb.child_fd, sb.stdout_read, sb.stderr_read}) {
        if (fd >= 0) {
            watch[count++] = {fd, POLLIN, 0};
        }
    }
    // poll serves only as a sleep that ends early. Its result is ignored, as every source is
    // drained below in any case.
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

int wait_exit(Sandbox& sb, pid_t pid, int timeout_ms, int* status)
{
    return wait_until(sb, timeout_ms, [&] { return reaped_status(sb, pid, status) == 1; });
}

int launch_program(Sandbox& sb, const LaunchOptions& options, Launch* launch, std::string* error)
{
    *launch = Launch{};
    Account nobody;
    if (const passwd* entry = getpwnam("nobody")) {
        nobody = {entry->pw_uid, entry->pw_gid};
    }
    // Flushed before the fork so that the child does not start with a copy of pending text.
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
        // shell stays -1, by which wait_launcher and find_daemon recognise a direct launch.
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
        // Two ints go through the pipe: the program's pid at once, its wait status after it ends.
        // A failed fork sends -1, which the reader below rejects.
        int value = program;
        write_whole(status_write, &value, sizeof value);
        int status = 0;
        while (program > 0 && waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        value = status;
        write_whole(status_write, &value, sizeof value);
        // The exit status is 0 whatever the program did; its own status travels only through the
        // pipe.
        _exit(0);
    }
    // While this end stayed open, a shell that died early could not show up as end of file, and
    // the poll below would run its full 5 seconds.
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
    // The pid was awaited with poll; from now on wait_launcher tries this pipe between pumps and
    // must not block on it.
    set_nonblocking(status_read);
    launch->launcher = pid;
    return 1;
}

pid_t start_game(Sandbox& sb, const std::string& name, const std::vector<std::string>& args,
                 int timeout_ms, std::string* error)
{
    LaunchOptions options;
    options.program = name;
    options.args = args;
    options.direct = true;
    options.native = true;
    Launch launch;
    if (launch_program(sb, options, &launch, error) != 1) {
        return -1;
    }
    const pid_t game = launch.launcher;
    int status = 0;
    const int ready = wait_until(sb, timeout_ms, [&] {
        const std::vector<std::string> files = open_files(game);
        return reaped_status(sb, game, &status) == 1 ||
               std::find(files.begin(), files.end(), "/dev/fb0") != files.end();
    });
    if (ready != 1 || reaped_status(sb, game, &status) == 1) {
        *error = "the stand-in game " + name + " did not open /dev/fb0";
        return -1;
    }
    return game;
}

int wait_launcher(Sandbox& sb, Launch& launch, int timeout_ms)
{
    // The status can be read from the pipe only once, so later calls are answered from launch.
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
        // The whole name must be a number above 1: "12" counts, while "self", "1" and "12x" do
        // not.
        if (end != entry->d_name && *end == '\0' && pid > 1) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return pids;
}

pid_t find_daemon(Sandbox& sb, const Launch& launch, int timeout_ms)
{
    if (launch.shell < 0) {
        return launch.launcher;
    }
    pid_t daemon = -1;
    int status = 0;
    const int found = wait_until(sb, timeout_ms, [&] {
        // Until it is reaped, the shell still has an entry in /proc and would be counted along
        // with the daemon.
        if (reaped_status(sb, launch.shell, &status) != 1) {
            return false;
        }
        const std::vector<pid_t> pids = namespace_processes();
        daemon = pids.size() == 1 ? pids[0] : -1;
        // No process left also ends the wait, with -1 as the answer; two or more keep it going
        // until the timeout.
        return pids.size() <= 1;
    });
    return found == 1 ? daemon : -1;
}

bool wait_for(Sandbox& sb, int timeout_ms, const std::function<bool()>& pred)
{
    return wait_until(sb, timeout_ms, pred) == 1;
}

int next_output_line(Sandbox& sb, std::size_t* taken, std::string* line, int timeout_ms)
{
    std::size_t end = std::string::npos;
    const int found = wait_until(sb, timeout_ms, [&] {
        // With output "ab\ncd" and *taken 0, end is 2, the line is "ab" and *taken becomes 3. The
        // next call finds no newline after "cd" and leaves *taken at 3 if it times out.
        end = sb.program_stdout.find('\n', *taken);
        return end != std::string::npos;
    });
    if (found != 1) {
        return -1;
    }
    *line = sb.program_stdout.substr(*taken, end - *taken);
    *taken = end + 1;
    return 1;
}
