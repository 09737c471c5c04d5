#include "handheld/namespaces.h"

#include "handheld/internal.h"
#include "handheld/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

using sandbox_detail::errno_text;

namespace {

// Runs child in a new user and mount namespace whose ids are mapped as
// outside (root: every id; anyone else: their own), written by this process,
// which keeps its rights over the child's namespace, and returns its exit
// status: sandbox_skip (skip_run) when no user namespace can be had,
// sandbox_fail when the ids cannot be mapped.
int in_mapped_user_namespace(const std::function<int()>& child)
{
    std::array<int, 2> ready{};
    std::array<int, 2> mapped{};
    if (pipe2(ready.data(), O_CLOEXEC) != 0 || pipe2(mapped.data(), O_CLOEXEC) != 0) {
        std::perror("pipe");
        return sandbox_fail;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return sandbox_fail;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        close(mapped[1]);
        const char done = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 'y' : 'n';
        if (write(ready[1], &done, 1) != 1 || done != 'y') {
            _exit(sandbox_skip);
        }
        char go = 0;
        if (read(mapped[0], &go, 1) != 1 || go != 'y') {
            _exit(sandbox_fail);
        }
        // Mounts made here stay here.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::perror("make / private");
            _exit(sandbox_fail);
        }
        const int result = child();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(result);
    }
    close(ready[1]);
    close(mapped[0]);
    char done = 0;
    const bool unshared = read(ready[0], &done, 1) == 1 && done == 'y';
    const std::string proc = "/proc/" + std::to_string(pid);
    const bool root = geteuid() == 0;
    const std::string uids = root ? "0 0 4294967295\n" : "0 " + std::to_string(geteuid()) + " 1\n";
    const std::string gids = root ? "0 0 4294967295\n" : "0 " + std::to_string(getegid()) + " 1\n";
    const bool ok = unshared && write_proc((proc + "/uid_map").c_str(), uids) == 1 &&
                    (root || write_proc((proc + "/setgroups").c_str(), "deny") == 1) &&
                    write_proc((proc + "/gid_map").c_str(), gids) == 1;
    const std::string map_error = errno_text("cannot map the ids of the user namespace");
    const char go = ok ? 'y' : 'n';
    (void)!write(mapped[1], &go, 1);
    close(ready[0]);
    close(mapped[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!unshared) {
        return skip_run("no user namespace can be had here");
    }
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", map_error.c_str());
        return sandbox_fail;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : sandbox_fail;
}

// In a child of run_isolated: enters new mount and pid namespaces (through a
// user namespace when not root), runs body as their pid 1 and returns its
// result.
int enter_and_run(const std::function<int()>& body)
{
    constexpr int flags = CLONE_NEWNS | CLONE_NEWPID;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0 || unshare(flags) != 0) {
        if (unshare(flags | CLONE_NEWUSER) != 0) {
            return skip_run(errno_text("no mount and pid namespaces (unshare)") +
                            "; run as root, or allow unprivileged user namespaces "
                            "(sysctl user.max_user_namespaces above 0, and "
                            "kernel.unprivileged_userns_clone=1 where the kernel has it)");
        }
        const std::string map_uid = "0 " + std::to_string(uid) + " 1\n";
        const std::string map_gid = "0 " + std::to_string(gid) + " 1\n";
        // A process that changed its ids on the way here (su, setpriv) is not
        // dumpable, and then root owns its /proc/self files.
        prctl(PR_SET_DUMPABLE, 1);
        if (write_proc("/proc/self/setgroups", "deny") != 1 ||
            write_proc("/proc/self/gid_map", map_gid) != 1 ||
            write_proc("/proc/self/uid_map", map_uid) != 1) {
            return skip_run(errno_text("cannot map ids in a user namespace"));
        }
    }
    const pid_t init = fork();
    if (init < 0) {
        std::perror("fork");
        return sandbox_fail;
    }
    if (init == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int result = body();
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

int skip_run(const std::string& reason)
{
    const char* ci = std::getenv("CI");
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
    return map && count != 4294967295L ? 1 : 0;
}

int run_isolated(const std::function<int()>& body, int timeout_seconds, Isolation isolation)
{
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
        if (isolation.full_id_map) {
            _exit(in_mapped_user_namespace([&] { return enter_and_run(body); }));
        }
        _exit(enter_and_run(body));
    }
    // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    const auto pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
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
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (ready == 0) {
        return sandbox_fail;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : sandbox_fail;
}
