// The simulated handheld: the shipped programs run unmodified in private
// mount and pid namespaces in which /dev, /tmp and /mnt/sd are fresh.
//
//   /dev/null          the host's /dev/null, bind-mounted (device nodes cannot
//                      be created inside a user namespace)
//   /dev/fb0           a regular file holding the test's frame (or absent)
//   /dev/input/event1  a FIFO; the harness is its only writer
//   /dev/log           a Unix datagram socket the harness reads, with the
//                      sender's credentials attached to every line
//   /dev/korvel/NAME   the programs under test, bind-mounted from the build
//                      tree (a build under /tmp would be hidden by the fresh
//                      /tmp)
//   /mnt/sd            the storage card, a tmpfs
//   /mnt/launch        the folder the daemon is launched from (./keyconfig)
//   /tmp               a tmpfs for the lock file
//   $KORVEL_TRACE_DIR  when set to a host directory, that directory, bound
//                      at the same path, so that what an emulator logs there
//                      (QEMU_LOG_FILENAME, QEMU_STRACE) outlives the sandbox
//
// The body run by run_isolated is pid 1 of the namespace: every orphan is
// reparented to it and reaped by it, and when it exits the kernel kills
// everything left in the namespace, so no case can leak a daemon. Programs
// are launched as from a user's shell (launch_program) or, with
// LaunchOptions::direct, by pid 1 itself, as by init.
//
// Typical use, inside the body given to run_isolated:
//
//   Sandbox sb;
//   SandboxConfig config;  // frame, key file, card size...
//   if (sandbox_prepare(sb, build, config, &error) != 1) ...
//   LaunchOptions options;
//   options.program = "korveld16";
//   Launch launch;
//   launch_program(sb, options, &launch, &error);
//   wait_launcher(sb, launch, timeout_ms);    // the handshake
//   pid_t daemon = find_daemon(sb, launch, timeout_ms);
//   feed_batch(sb, daemon, events, timeout_ms);  // one read of the daemon
//   end_input(sb);                               // end of input
//   wait_exit(sb, daemon, timeout_ms, &status);
//   ... sb.log, files under /mnt/sd ...
//
// Every wait is bounded: each takes a timeout in milliseconds and reports
// failure when it passes. All descriptors the harness holds are close-on-exec,
// because the daemon inherits everything its launcher leaves open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Exit statuses of a sandboxed run, as CTest reads them (SKIP_RETURN_CODE).
constexpr int sandbox_pass = 0;
constexpr int sandbox_fail = 1;
constexpr int sandbox_skip = 77;

// Fixed places inside the sandbox.
inline constexpr const char* sandbox_card = "/mnt/sd";
inline constexpr const char* sandbox_launch_dir = "/mnt/launch";
inline constexpr const char* sandbox_program_dir = "/dev/korvel";
inline constexpr const char* sandbox_lock_file = "/tmp/Korvel.daemon";

// How input event records are laid out for the program under test.
enum class RecordLayout {
    native,   // the harness's own struct input_event
    arm,      // 16 bytes: int32 sec, int32 usec, u16 type, u16 code, s32 value
    aarch64,  // 24 bytes: int64 sec, int64 usec, u16 type, u16 code, s32 value
};

// Writes content to a kernel control file (/proc's id maps, binfmt_misc's
// register) with the one write they require; 1 or -1 with errno set.
int write_proc(const char* path, std::string_view content);

// 1 and *layout set for "native", "arm" or "aarch64", else 0.
int parse_layout(const std::string& name, RecordLayout* layout);
std::size_t record_size(RecordLayout layout);

// One build of the programs under test and how to run them: the host
// build's own, or a cross build's under a user-mode emulator.
struct Build {
    std::string name = "host";  // "host", or the cross build's kind ("armel", ...)
    // Host directory holding the daemons and inputmon; not under /mnt, which
    // the sandbox covers before binding the programs in.
    std::string programs_dir;
    std::string inputmon;  // path of the build's inputmon
    // Command words put in front of a program: a user-mode emulator and its
    // options (e.g. qemu-arm -cpu arm926), a tool's wrapper, or nothing.
    std::vector<std::string> emulator;
    RecordLayout layout = RecordLayout::native;
    bool preloadable = true;  // dynamically linked and run directly: LD_PRELOAD reaches it
};

// Runs body as pid 1 of new mount and pid namespaces (inside a new user
// namespace when the caller is not root) and returns its result. Returns
// sandbox_fail when body crashes or runs past timeout_seconds (the whole
// namespace is killed then), and sandbox_skip, with the reason on standard
// error, when namespaces cannot be had here; with CI=true in the environment
// such a skip is reported as sandbox_fail instead.
int run_isolated(const std::function<int()>& body, int timeout_seconds);

// sandbox_skip with the reason on standard error, or sandbox_fail under
// CI=true, where nothing may be skipped.
int skip_run(const std::string& reason);

// 1 when the calling process runs in a user namespace that maps only a few
// ids (the unprivileged route of run_isolated), else 0.
int in_user_namespace();

// What the fresh handheld holds before a program is launched.
struct SandboxConfig {
    std::optional<std::vector<unsigned char>> frame;  // /dev/fb0; nullopt: no such file
    std::string card_options;                         // extra tmpfs options, e.g. "size=64k"
    std::optional<std::string> keyconfig;             // /mnt/launch/keyconfig; nullopt: none
    std::vector<std::string> programs;  // names in Build::programs_dir to bind into /dev/korvel
};

// One parsed line of the system log.
struct LogLine {
    int facility = -1;  // e.g. LOG_LOCAL5 (already shifted, as in <syslog.h>)
    int level = -1;     // LOG_ERR, LOG_NOTICE, LOG_INFO, ...
    std::string ident;  // the identity before "[pid]"
    long header_pid = -1;
    pid_t sender = -1;  // pid from the socket credentials
    std::string text;   // the message as sent, trailing "\n" included
    std::string raw;
};

// The state of one simulated handheld, owned by the pid 1 process.
struct Sandbox {
    Build target;         // what the sandbox launches
    int log_fd = -1;      // bound to /dev/log
    int input_fd = -1;    // read-write end of /dev/input/event1; -1 after end_input
    int child_fd = -1;    // signalfd for SIGCHLD
    int stdin_fd = -1;    // the launcher's standard input (a pipe's read end)
    int stdin_hold = -1;  // its write end, kept so that stdin never ends
    int stdout_fd = -1;   // the launcher's standard output (a pipe's write end)
    int stdout_read = -1;
    int stderr_fd = -1;  // the launcher's standard error
    int stderr_read = -1;
    std::vector<LogLine> log;
    struct Reaped {
        pid_t pid;
        int status;  // as from waitpid
    };
    std::vector<Reaped> reaped;  // every process pid 1 has reaped, in order
    std::string program_stdout;
    std::string program_stderr;
};

// Builds the handheld's file system for config (must run as pid 1 of the
// namespaces from run_isolated) and opens the log socket and the input FIFO.
// 1 on success; -1 with *error set.
int sandbox_prepare(Sandbox& sb, const Build& target, const SandboxConfig& config,
                    std::string* error);

// Makes a tmpfs of the sandbox read-only (e.g. "/tmp" or "/mnt/sd"); 1 or -1.
int remount_read_only(const char* mount_point);

// Reads pending log lines, program output and child exits, waiting up to
// timeout_ms for the first of them.
void pump(Sandbox& sb, int timeout_ms);

// 1 and *status set when pid has been reaped by pid 1.
int reaped_status(const Sandbox& sb, pid_t pid, int* status);

// Waits until pid has been reaped; 1 and *status set, or -1 on timeout.
int wait_exit(Sandbox& sb, pid_t pid, int timeout_ms, int* status);

// Waits until sb.log holds at least count lines; 1 or -1.
int wait_log_lines(Sandbox& sb, std::size_t count, int timeout_ms);

// How a program is started.
struct LaunchOptions {
    std::string program;                   // a name bound into /dev/korvel
    std::string cwd = sandbox_launch_dir;  // its working directory
    std::vector<std::string> args;         // arguments after the program name
    bool direct = false;                   // started by pid 1 itself, so its parent pid is 1
    bool unprivileged = false;             // as the account "nobody" instead of root
    // As a set-user-ID root program run by "nobody": real uid nobody,
    // effective and saved uid root.
    bool setuid_root = false;
    std::vector<int> blocked;  // signals the program inherits blocked; none by default
    int cpu = -1;              // pinned to this processor; -1: any
};

struct Launch {
    pid_t shell = -1;     // the intermediate process (a user's shell); -1 for direct
    pid_t launcher = -1;  // the launched program's own process
    int status_fd = -1;   // the shell reports the launcher's pid and wait status here
    bool done = false;
    int status = 0;  // the launcher's wait status once done
};

// Starts a program the way a user's shell would: a child of pid 1 forks and
// execs it (with the emulator in front, if any) and reports its exit status,
// so the program sees a parent other than pid 1. With options.direct pid 1
// execs it itself. Standard input, output and error are the sandbox's pipes.
// 1 on success; -1 with *error set.
int launch_program(Sandbox& sb, const LaunchOptions& options, Launch* launch, std::string* error);

// Waits until the launcher has exited; 1 with launch.done and launch.status
// set, -1 on timeout. For a direct launch it waits for the program itself.
int wait_launcher(Sandbox& sb, Launch& launch, int timeout_ms);

// The pid of the one process in the namespace besides pid 1 and the launch's
// shell (the detached daemon), once the shell is gone; -1 on timeout or when
// there is not exactly one.
pid_t find_daemon(Sandbox& sb, const Launch& launch, int timeout_ms);

// Every process in the namespace but pid 1 itself.
std::vector<pid_t> namespace_processes();

// One input event; the timestamp is the harness's business.
struct InputEvent {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
};

std::vector<unsigned char> encode_events(std::span<const InputEvent> events, RecordLayout layout);

// Writes bytes into the input FIFO with one write; 1 or -1.
int send_input(Sandbox& sb, std::span<const unsigned char> bytes);

// 1 when pid is asleep in read(2) on the descriptor that links to
// /dev/input/event1 and the FIFO holds no unread byte, that is when it has
// taken and handled everything written so far. Under a user-mode emulator
// the process is the emulator, whose host read uses the same descriptor.
int blocked_on_input(const Sandbox& sb, pid_t pid);

// Waits until blocked_on_input(pid); 1, or -1 when pid exited or on timeout.
int wait_idle(Sandbox& sb, pid_t pid, int timeout_ms);

// Sends events as one batch (one read of the daemon: the daemon must be idle
// first, and the batch is handled before this returns); 1 or -1.
int feed_batch(Sandbox& sb, pid_t pid, std::span<const InputEvent> events, int timeout_ms);

// Closes the harness's end of the FIFO: the daemon's next read returns 0.
void end_input(Sandbox& sb);

// Opens the FIFO again after end_input, for the next program; 1 or -1.
int reopen_input(Sandbox& sb);

// Facts about a running process, from /proc.
std::string fd_target(pid_t pid, int fd);        // readlink of /proc/PID/fd/FD, "" if none
std::vector<std::string> open_files(pid_t pid);  // readlink of every descriptor
pid_t session_of(pid_t pid);                     // -1 if unknown
std::string cwd_of(pid_t pid);                   // "" if unknown
int umask_of(pid_t pid);                         // -1 if unknown

// "exited 0", "killed by signal 15 (Terminated)", ...
std::string describe_status(int status);
