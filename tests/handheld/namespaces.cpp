#include "handheld/namespaces.h"

#include "handheld/internal.h"
#include "handheld/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

using sandbox_detail::errno_text;

namespace {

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

int run_isolated(const std::function<int()>& body, int timeout_seconds)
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
