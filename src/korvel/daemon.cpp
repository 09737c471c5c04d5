#include "korvel/daemon.h"

#include "file/entry.h"
#include "file/file.h"
#include "file/path.h"
#include "log/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned handshake_seconds = 2;
constexpr std::string_view run_as_user = "root";
// Entries at the lock path removed and created again before the start fails:
// somebody may be planting new ones there as fast as they go.
constexpr int lock_tries = 4;
// Descriptors closed one by one where /proc does not list them.
constexpr long fallback_descriptors = 1024;

// Reads the account from the password file rather than through NSS, which
// statically linked programs (the handheld builds) cannot load.
bool find_user(std::string_view name, uid_t* uid)
{
    const File passwd(std::fopen("/etc/passwd", "r"));
    if (!passwd) {
        return false;
    }
    while (const struct passwd* entry = fgetpwent(passwd.get())) {
        if (name == entry->pw_name) {
            *uid = entry->pw_uid;
            return true;
        }
    }
    return false;
}

// Whether another user could rename an entry out of the directory `holder`
// and put another in its place: unless the directory is the daemon's user's
// or root's (who can do anything anyway) and no other user can write it or
// it is sticky, as for the links the daemon follows.
bool others_may_swap(const struct stat& holder)
{
    const bool trusted_owner = holder.st_uid == geteuid() || holder.st_uid == 0;
    return !trusted_owner || others_may_rename(holder);
}

}  // namespace

int open_lock_file(const char* path)
{
    // Every step below is taken in the one directory judged here, even should
    // its path be made to lead elsewhere meanwhile.
    const char* name = nullptr;
    const int holder = open_holder(AT_FDCWD, path, &name);
    struct stat held_in {};
    if (holder < 0 || fstat(holder, &held_in) != 0) {
        const int error = errno;
        if (holder >= 0) {
            close(holder);
        }
        errno = error;
        return -1;
    }
    const bool swappable = others_may_swap(held_in);
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < lock_tries && error == EEXIST; ++attempt) {
        struct stat seen {};
        if (fstatat(holder, name, &seen, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(seen.st_mode)) {
                error = EISDIR;
                break;
            }
            // Only where nobody else can rename it away is the entry looked
            // at still the one opened next; elsewhere anything may stand
            // there by then (a FIFO with a writer waiting, a watchdog's
            // device node), so nothing there is ever opened.
            if (!swappable && is_wanted(seen, Want::own_file)) {
                fd = open_seen(holder, name, seen, Want::own_file, O_RDWR);
                if (fd >= 0) {
                    error = 0;
                    break;
                }
                continue;  // replaced since it was looked at: look again
            }
            if (unlinkat(holder, name, 0) != 0 && errno != ENOENT) {
                // The sticky bit keeps another user's entry with EPERM, where
                // an open of it read-write is refused with EACCES: the
                // answer an unprivileged start gets facing root's lock file.
                error = errno == EPERM && (held_in.st_mode & S_ISVTX) != 0 ? EACCES : errno;
                break;
            }
        } else if (errno != ENOENT) {
            error = errno;
            break;
        }
        fd = create_exclusive(holder, name, O_RDWR | O_NONBLOCK | O_NOCTTY, 0640);
        error = fd >= 0 ? 0 : errno;
    }
    close(holder);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return fd;
}

void open_standard_descriptors()
{
    // A closed one would be taken by the next open: the log's socket, say,
    // which the daemon's reopening of its standard streams would replace.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Lands on fd, the lowest number free.
            static_cast<void>(open("/dev/null", O_RDWR | O_NOCTTY));
        }
    }
}

void close_inherited()
{
    if (getppid() == 1) {
        return;
    }
    // Nothing keeps close-on-exec through exec, so a descriptor that has it
    // was opened inside this process before main: an emulator's or a
    // runtime's own (qemu-user's log, say), which it goes on using.
    const auto close_if_inherited = [](int fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            close(fd);
        }
    };
    DIR* listed = opendir("/proc/self/fd");
    if (listed == nullptr) {
        for (int fd = 3; fd < fallback_descriptors; ++fd) {
            close_if_inherited(fd);
        }
        return;
    }
    const int own = dirfd(listed);
    while (const dirent* entry = readdir(listed)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own) {
            close_if_inherited(static_cast<int>(fd));
        }
    }
    closedir(listed);
}

void child_handler(int signum)
{
    // Only async-signal-safe calls here: _exit, not exit.
    for (const StopSignal& stop : stop_signals) {
        if (stop.signum == signum && stop.exit_status >= 0) {
            _exit(stop.exit_status);
        }
    }
}

StopSignalHold::StopSignalHold()
{
    sigset_t stops{};
    sigemptyset(&stops);
    for (const StopSignal& stop : stop_signals) {
        sigaddset(&stops, stop.signum);
    }
    sigprocmask(SIG_BLOCK, &stops, &held);
}

StopSignalHold::~StopSignalHold()
{
    // A stop that came meanwhile is delivered before this returns.
    sigprocmask(SIG_SETMASK, &held, nullptr);
}

void daemonize(const char* lockfile)
{
    if (getppid() == 1) {
        return;
    }

    if (lockfile != nullptr && lockfile[0] != '\0') {
        // The lock path lies in world-writable /tmp and the daemon runs as
        // root: never follow a link planted there, never open what it is not.
        const int lock = open_lock_file(lockfile);
        if (lock < 0) {
            const int error = errno;
            log_message(LOG_ERR, "unable to create lock file %s, code=%d (%s)", lockfile, error,
                        std::strerror(error));
            std::exit(1);
        }
        // The descriptor stays open for the life of the daemon.
    }

    if (getuid() == 0 || geteuid() == 0) {
        uid_t root_uid = 0;
        if (find_user(run_as_user, &root_uid)) {
            log_message(LOG_NOTICE, "setting user to root");
            const int ignored = setuid(root_uid);
            static_cast<void>(ignored);
        }
    }

    // While one handshake signal is handled the others wait, so the first
    // to arrive decides the launcher's exit status.
    struct sigaction action {};
    action.sa_handler = child_handler;
    sigemptyset(&action.sa_mask);
    for (const StopSignal& stop : stop_signals) {
        if (stop.exit_status >= 0) {
            sigaddset(&action.sa_mask, stop.signum);
        }
    }
    for (const StopSignal& stop : stop_signals) {
        if (stop.exit_status >= 0) {
            sigaction(stop.signum, &action, nullptr);
        }
    }
    // The mask is inherited through exec: a launcher that left the handshake
    // signals blocked would wait forever, and a daemon that kept SIGTERM
    // blocked could not be stopped. Nothing of it is wanted here.
    sigset_t none{};
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const pid_t launcher = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        log_message(LOG_ERR, "unable to fork daemon, code=%d (%s)", error, std::strerror(error));
        std::exit(1);
    }
    if (child > 0) {
        alarm(handshake_seconds);
        pause();
        std::exit(1);
    }

    for (const StopSignal& stop : stop_signals) {
        if (stop.default_in_daemon) {
            std::signal(stop.signum, SIG_DFL);
        }
    }
    std::signal(SIGTSTP, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    umask(0);

    if (setsid() < 0) {
        const int error = errno;
        log_message(LOG_ERR, "unable to create a new session, code %d (%s)", error,
                    std::strerror(error));
        std::exit(1);
    }
    if (chdir("/") < 0) {
        const int error = errno;
        log_message(LOG_ERR, "unable to change directory to %s, code %d (%s)", "/", error,
                    std::strerror(error));
        std::exit(1);
    }
    // Standard output stays as inherited. A failed reopen leaves a stream on
    // the launcher's terminal, which nothing writes to after this point.
    static_cast<void>(std::freopen("/dev/null", "r", stdin));
    static_cast<void>(std::freopen("/dev/null", "w", stderr));
    // Report success only to the launcher still waiting: once it has timed
    // out the parent is somebody else (init), who must not get the signal.
    if (getppid() == launcher) {
        kill(launcher, SIGUSR1);
    }
}
