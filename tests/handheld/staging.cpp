/*
 * Assembles the handheld's file system inside the sandbox's private namespaces and opens the
 * descriptors through which pid 1 talks to the programs. The contents of /dev are first put
 * together on a tmpfs under /mnt, while the host's own /dev and build tree can still be reached,
 * and then moved over /dev in one step. After that come /tmp, the card and the launch folder, then
 * the input FIFO, the standard pipes and the SIGCHLD descriptor, which are kept in the Sandbox.
 * The helpers return 1 or -1, and the first failure ends the build.
 */
#include "handheld/staging.h"

#include "handheld/input.h"
#include "handheld/internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

using sandbox_detail::errno_text;
using sandbox_detail::make_pipe;
using sandbox_detail::open_log_socket;
using sandbox_detail::set_nonblocking;
using sandbox_detail::write_whole;

namespace {

constexpr const char* stage = "/mnt/stage";

int write_file(const std::string& path, std::string_view content, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    const int status = write_whole(fd, content.data(), content.size());
    close(fd);
    // The mode given to open is cut by the umask and ignored for a file that already exists, so
    // chmod sets it exactly: 0666 under umask 022 would otherwise end up as 0644.
    return status == 1 && chmod(path.c_str(), mode) == 0 ? 1 : -1;
}

int mount_tmpfs(const char* path, const std::string& options, std::string* error)
{
    if (mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *error = errno_text(std::string("mount tmpfs on ") + path + " (" + options + ")");
        return -1;
    }
    return 1;
}

// Unlike make_dirs, this fails when path already exists, which is right for places on a fresh
// tmpfs.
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
    // A bind mount needs an existing target of the source's kind, so an empty file is made for the
    // source to cover.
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

// Makes path and every missing directory above it.
int make_dirs(const std::string& path, std::string* error)
{
    // The search starts at 1 to skip the root's slash: "/a/b/c" makes "/a" and "/a/b" here, and
    // the last mkdir makes "/a/b/c".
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
    // The link in /proc leads to the open directory itself, so it still works when a new mount
    // hides the directory's path. It needs the /proc that build_handheld mounts.
    const std::string source = "/proc/self/fd/" + std::to_string(dir);
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *error = errno_text("bind the trace directory onto " + path);
        return -1;
    }
    return 1;
}

int build_handheld(Sandbox& sb, const Build& target, const SandboxConfig& config,
                   std::string* error)
{
    sb.target = target;
    // The pipes below must not land on 0, 1 or 2, which the launched program
    // gets by dup2 (a descriptor dup2'd onto itself keeps its close-on-exec).
    for (int fd = 0; fd <= 2; ++fd) {
        // open returns the lowest free descriptor, so going upwards from 0 each missing one is
        // filled with its own number; any other result is a failure.
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            *error = "cannot fill standard descriptor " + std::to_string(fd);
            return -1;
        }
    }
    // The lock file's mode (0640 less the launcher's umask) depends on it.
    umask(022);
    // Checked before the first mount call, so that a call from an ordinary process leaves the
    // host's mounts alone.
    if (getpid() != 1) {
        *error = "sandbox_prepare must run as pid 1 of the sandbox";
        return -1;
    }
    // Without this, the mounts below could propagate to the host's namespace, and the kernel
    // refuses to move a mount whose parent is shared.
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
    // Must come before the move, after which /dev/null no longer names the host's device.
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
        const std::string source =
            program == "inputmon" ? target.inputmon : target.programs_dir + "/" + program;
        // A bind mount would accept a file that cannot be executed; checking here names the
        // program at fault before any launch.
        if (access(source.c_str(), X_OK) != 0) {
            *error = errno_text("program " + source);
            return -1;
        }
        if (bind_file(source, dev + "/korvel/" + program, error) != 1) {
            return -1;
        }
    }
    if (!config.game.empty() &&
        bind_file(target.stand_in_game, dev + "/korvel/" + config.game, error) != 1) {
        return -1;
    }
    const std::string preload = dev + "/korvel/" + sandbox_emulator_preload;
    if (!target.emulator_preload.empty() &&
        bind_file(target.emulator_preload, preload, error) != 1) {
        return -1;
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
    // The move leaves an empty mount point behind; removing it is mere tidying, so the result is
    // ignored.
    rmdir(stage);

    // /tmp is covered only now because the programs bound above may come from a build tree below
    // it.
    if (mount_tmpfs("/tmp", "mode=1777", error) != 1 || make_dir(sandbox_card, 0755, error) != 1) {
        return -1;
    }
    // With card_options "size=64k" the mount options become "mode=0777,size=64k".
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

    if (reopen_input(sb) != 1) {
        *error = errno_text("open the input FIFO");
        return -1;
    }
    // Each pipe has one end for the launched program and one for the harness.
    if (make_pipe(&sb.stdin_fd, &sb.stdin_hold, error) != 1 ||
        make_pipe(&sb.stdout_read, &sb.stdout_fd, error) != 1 ||
        make_pipe(&sb.stderr_read, &sb.stderr_fd, error) != 1) {
        return -1;
    }
    // Only the harness's ends are set, so that pid 1 can read whatever is there without stalling.
    set_nonblocking(sb.stdout_read);
    set_nonblocking(sb.stderr_read);

    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    // SIGCHLD is ignored by default and would be lost to the signalfd unless blocked. Pending
    // signals of one kind merge, so one read may stand for several ended children.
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
        // The same string is the target inside the sandbox, and make_dirs takes its first
        // character for the root's slash.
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
    // Bound last, since a directory such as /tmp/trace would be hidden again by the tmpfs mounted
    // on /tmp.
    if (result == 1 && trace_fd >= 0) {
        result = bind_trace_dir(trace_fd, trace, error);
    }
    if (trace_fd >= 0) {
        close(trace_fd);
    }
    return result;
}

int remount_read_only(const char* mount_point)
{
    // A remount replaces the mount's flags, so nosuid and nodev are repeated to keep them. It
    // fails with EBUSY while a file there is open for writing.
    return mount(nullptr, mount_point, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0
               ? 1
               : -1;
}
