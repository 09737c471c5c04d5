// Daemon start-up: the handshake with the launcher, what the detached daemon
// looks like from outside, the lock file and the user (the signals are
// cases_signals.cpp's).
#include "checks/tools.h"
#include "e2e/cases.h"
#include "support/entries.h"

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <optional>

namespace {

bool same_file(const std::string& proc_link, int fd)
{
    struct stat linked {};
    struct stat own {};
    return stat(proc_link.c_str(), &linked) == 0 && fstat(fd, &own) == 0 &&
           linked.st_dev == own.st_dev && linked.st_ino == own.st_ino;
}

std::string proc_fd(pid_t pid, int fd)
{
    return "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
}

// The file the daemon holds open at the lock path: false when it holds none.
bool held_lock_file(pid_t daemon, struct stat* held)
{
    for (int fd = 3; fd < 64; ++fd) {
        if (fd_target(daemon, fd) == sandbox_lock_file &&
            stat(proc_fd(daemon, fd).c_str(), held) == 0) {
            return true;
        }
    }
    return false;
}

// The daemon holds the entry now at the lock path, a regular file of root's
// with one link, of `mode` and `content`.
void expect_holds_lock(pid_t daemon, mode_t mode, const std::string& content)
{
    struct stat held {};
    struct stat named {};
    if (expect(held_lock_file(daemon, &held), "the daemon holds no lock file") &&
        expect(lstat(sandbox_lock_file, &named) == 0, "nothing at the lock path")) {
        expect(held.st_dev == named.st_dev && held.st_ino == named.st_ino,
               "the daemon holds another file than the one at the lock path");
        expect(S_ISREG(held.st_mode) && held.st_uid == 0 && held.st_nlink == 1,
               "the lock file held is no regular file of root's with one link");
    }
    expect_mode(sandbox_lock_file, mode);
    expect_equal(read_text(sandbox_lock_file), content, "lock file content");
}

// The launcher returns after the handshake; the daemon runs on detached.
void detaches(Sandbox& sb, CaseEnv& env)
{
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    expect(daemon != launch.launcher, "the daemon is a process of its own");
    expect_equal(session_of(daemon), daemon, "session of the daemon");
    expect_equal(cwd_of(daemon), "/", "working directory of the daemon");
    expect_equal(fd_target(daemon, 0), "/dev/null", "standard input");
    expect_equal(fd_target(daemon, 2), "/dev/null", "standard error");
    expect(same_file(proc_fd(daemon, 1), sb.stdout_read),
           "standard output is still the launcher's: " + fd_target(daemon, 1));
    expect_equal(umask_of(daemon), 0, "file creation mask of the daemon");
    const std::vector<std::string> files = open_files(daemon);
    expect(std::count(files.begin(), files.end(), sandbox_lock_file) == 1,
           "the daemon holds the lock file open");
    expect_mode(sandbox_lock_file, 0640);
    expect_equal(read_text(sandbox_lock_file), "", "lock file content");

    if (!feed(sb, daemon, {syn()})) {
        return;
    }
    expect_mode(screenshot_path(env.depth, 1), 0666);
    expect_mode(counter_file(env.depth), 0666);
    // Each capture opens the device, the counter file and the PNG: none may
    // stay open into the next.
    for (const std::string& file : open_files(daemon)) {
        expect(file != "/dev/fb0" && file.rfind(sandbox_card, 0) != 0,
               "the daemon still holds " + file + " after the capture");
    }
    // Beside the standard streams the daemon keeps three descriptors of its
    // own: the lock file, the log's socket and the input device. Anything
    // else (the password file read for the user, a directory) was left open.
    if (runs_directly(env.build)) {
        std::vector<std::string> held;
        for (const std::string& file : open_files(daemon)) {
            held.push_back(file.rfind("socket:", 0) == 0 ? "socket" : file);
        }
        std::vector<std::string> want = {"/dev/null", fd_target(daemon, 1),
                                         "/dev/null", sandbox_lock_file,
                                         "socket",    "/dev/input/event1"};
        std::sort(held.begin(), held.end());
        std::sort(want.begin(), want.end());
        expect_equal(held, want, "the descriptors of the daemon");
    }
    finish(sb, daemon);
    expect_log(sb, run_lines(launch, daemon));
    expect(exists(sandbox_lock_file), "the lock file is never removed");
}

// Nothing about the lock file stops a second daemon.
void existing_lock_file(Sandbox& sb, CaseEnv& env)
{
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    plant_file(sandbox_lock_file, "an earlier daemon's\n", 0600);
    struct stat before {};
    expect(lstat(sandbox_lock_file, &before) == 0, "no lock file planted");
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    // In the sticky /tmp nobody else can rename it away: the very file is
    // kept and held.
    struct stat held {};
    expect(held_lock_file(daemon, &held) && held.st_ino == before.st_ino,
           "the daemon does not hold the lock file that was there");
    if (!feed(sb, daemon, {syn()})) {
        return;
    }
    finish(sb, daemon);
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names(1, 2), "screenshots");
    expect_equal(read_text(sandbox_lock_file), "an earlier daemon's\n", "lock file content");
    expect_mode(sandbox_lock_file, 0600);
}

// A lock file that cannot be opened ends the launcher before any fork.
// Whatever else lies at the lock path is replaced (the foreign-entry table).
// An unprivileged start facing root's lock file in the sticky /tmp may
// neither open nor remove it: refused as the open of it is.
enum class AtLockPath { nothing, directory, roots_file };

struct LockRow {
    const char* name;
    bool tmp_read_only = false;
    AtLockPath planted = AtLockPath::nothing;
    bool unprivileged = false;  // launched by the account nobody
    const char* message;
};

const std::vector<LockRow> lock_rows = {
    {.name = "read_only_tmp",
     .tmp_read_only = true,
     .message = "unable to create lock file /tmp/Korvel.daemon, code=30 (Read-only file system)"},
    {.name = "lock_path_directory",
     .planted = AtLockPath::directory,
     .message = "unable to create lock file /tmp/Korvel.daemon, code=21 (Is a directory)"},
    {.name = "unprivileged_start_facing_roots_lock_file",
     .planted = AtLockPath::roots_file,
     .unprivileged = true,
     .message = "unable to create lock file /tmp/Korvel.daemon, code=13 (Permission denied)"},
};

void lock_file_refused(Sandbox& sb, CaseEnv& env, const LockRow& row)
{
    if (row.unprivileged && in_user_namespace() == 1) {
        env.skip_reason = "a user namespace maps no account besides root";
        return;
    }
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    struct stat before {};
    if (row.planted == AtLockPath::directory) {
        plant_dir(sandbox_lock_file);
    }
    if (row.planted == AtLockPath::roots_file) {
        plant_file(sandbox_lock_file, "root's daemon's\n", 0640);
        expect(lstat(sandbox_lock_file, &before) == 0, "no lock file planted");
    }
    if (row.tmp_read_only) {
        expect(remount_read_only("/tmp") == 1, "remount /tmp read-only");
    }
    Launch launch;
    std::string error;
    LaunchOptions options;
    options.program = env.program;
    options.unprivileged = row.unprivileged;
    if (!expect(launch_program(sb, options, &launch, &error) == 1, error) ||
        !expect(wait_launcher(sb, launch, wait_ms) == 1, "the launcher did not exit")) {
        return;
    }
    expect_status(launch.status, "exited 1", "the launcher");
    int status = 0;
    if (expect(wait_exit(sb, launch.shell, wait_ms, &status) == 1, "the shell did not end")) {
        // pid 1 reaps every orphan: a forked child would be here or listed.
        pump(sb, 0);
        expect_equal(static_cast<long>(sb.reaped.size()), 1,
                     "processes pid 1 reaped (the shell only)");
        expect(namespace_processes().empty(), "a process was left running");
    }
    expect_log(sb,
               {{LOG_INFO, launch.launcher, "starting"}, {LOG_ERR, launch.launcher, row.message}});
    if (row.planted == AtLockPath::directory) {
        expect_equal(list_dir(sandbox_lock_file), {}, "the directory at the lock path");
    }
    if (row.planted == AtLockPath::roots_file) {
        struct stat after {};
        expect(lstat(sandbox_lock_file, &after) == 0 && after.st_ino == before.st_ino &&
                   after.st_uid == 0,
               "root's lock file was removed or replaced");
        expect_mode(sandbox_lock_file, 0640);
        expect_equal(read_text(sandbox_lock_file), "root's daemon's\n", "root's lock file");
    }
}

// The lock path swapped between the daemon's look at it and what follows,
// held there deterministically: the launcher stops right after its look
// (the second stat on /tmp's descriptor, after the fstat of the directory
// just opened) until the daemon's own lock file is renamed away and an entry
// of nobody's renamed into its place. In a /tmp that others may write
// without the sticky bit the look decides nothing: whatever is there then is
// removed unopened, the FIFO's waiting writer is not released, a watchdog's
// device node not touched. In the sticky /tmp only root could have swapped
// the file; the daemon's compare after its open tells the new file by its
// inode and replaces it too.
struct LockSwapRow {
    const char* name;
    mode_t tmp_mode;
    Entry swapped_in;  // nobody's FIFO, device node or regular file
    bool never_opened;
};

const std::vector<LockSwapRow> lock_swap_rows = {
    {"lock_swapped_for_a_fifo_in_open_tmp", 0777, Entry::fifo, true},
    {"lock_swapped_for_a_device_in_open_tmp", 0777, Entry::device, true},
    {"lock_swapped_for_a_file_in_sticky_tmp", 01777, Entry::file, false},
};

// The events inotify reported on its watch `watch`, or -1 when none (or no
// watch).
int inotify_events(int watch)
{
    std::array<char, 4096> events{};
    const ssize_t got = watch >= 0 ? read(watch, events.data(), events.size()) : -1;
    return got > 0 ? static_cast<int>(got) : -1;
}

// Where the held launcher's trace goes, where the daemon's own lock file is
// renamed to, and the two names of nobody's entry: the one renamed over the
// lock path, and a second that outlasts its removal there.
constexpr const char* swap_trace = "/tmp/trace";
constexpr const char* earlier_lock = "/tmp/earlier";
constexpr const char* spare_entry = "/tmp/spare";
constexpr const char* kept_entry = "/tmp/kept";

void start_with_lock_swapped(Sandbox& sb, CaseEnv& env, const LockSwapRow& row, uid_t nobody,
                             int watch);

void lock_swapped(Sandbox& sb, CaseEnv& env, const LockSwapRow& row)
{
    const passwd* account = getpwnam("nobody");
    if (in_user_namespace() == 1 || account == nullptr) {
        env.skip_reason = "no account \"nobody\" to plant the entries as";
        return;
    }
    use_tool(env, hold_after_stat_words("/tmp", 2, swap_trace));
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    // Without nodev, so that a device node at the lock path could be opened.
    expect(mount("tmpfs", "/tmp", nullptr, MS_REMOUNT | MS_NOSUID, nullptr) == 0,
           "remount /tmp without nodev");
    plant_file(sandbox_lock_file, "an earlier daemon's\n", 0640);
    expect(plant_as(row.swapped_in, spare_entry, "/tmp/nowhere", account->pw_uid) &&
               link(spare_entry, kept_entry) == 0,
           "plant nobody's entry");
    expect(chmod("/tmp", row.tmp_mode) == 0, "chmod /tmp");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (expect(watch >= 0 && inotify_add_watch(watch, kept_entry,
                                               IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE) >= 0,
               "watch nobody's entry")) {
        start_with_lock_swapped(sb, env, row, account->pw_uid, watch);
    }
    if (watch >= 0) {
        close(watch);
    }
}

// lock_swapped with /tmp prepared and nobody's entry watched on `watch`.
void start_with_lock_swapped(Sandbox& sb, CaseEnv& env, const LockSwapRow& row, uid_t nobody,
                             int watch)
{
    Launch launch;
    std::string error;
    LaunchOptions options;
    options.program = env.program;
    if (!expect(launch_program(sb, options, &launch, &error) == 1, error) ||
        !expect(wait_for(sb, wait_ms,
                         [&] {
                             return in_stat_call(launch.launcher) &&
                                    read_text(swap_trace).find("(DELAYED)") != std::string::npos;
                         }),
                "the launcher was never seen held after its look at the lock path")) {
        return;
    }
    expect(rename(sandbox_lock_file, earlier_lock) == 0 &&
               rename(spare_entry, sandbox_lock_file) == 0,
           "swap nobody's entry in for the lock file");
    const pid_t tracer = tracer_of(launch.launcher);
    if (!expect(tracer > 0 && kill(tracer, SIGKILL) == 0, "end the launcher's tracer") ||
        !expect(wait_launcher(sb, launch, wait_ms) == 1, "the launcher did not exit")) {
        return;
    }
    expect_status(launch.status, "exited 0", "the launcher");
    const pid_t daemon = daemon_beside_tools(sb, launch, wait_ms);
    if (!expect(daemon > 0, "no single daemon process after the launcher exited") ||
        !expect(wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon never blocked reading /dev/input/event1")) {
        return;
    }
    expect_holds_lock(daemon, 0640, "");
    if (row.never_opened) {
        expect_equal(inotify_events(watch), -1, "bytes of inotify events: nobody's entry opened");
    }
    // Nobody's entry is gone from the lock path, as it was under its other
    // name; the daemon's earlier file, renamed away, as it was.
    struct stat planted {};
    if (expect(lstat(kept_entry, &planted) == 0, "nobody's entry is gone")) {
        expect_equal(static_cast<long>(planted.st_mode & S_IFMT),
                     static_cast<long>(planted_type(row.swapped_in)), "type of nobody's entry");
        expect_equal(static_cast<long>(planted.st_uid), static_cast<long>(nobody),
                     "owner of nobody's entry");
        expect_equal(static_cast<long>(planted.st_nlink), 1, "names of nobody's entry");
    }
    if (row.swapped_in == Entry::file) {
        expect_equal(read_text(kept_entry), planted_text, "nobody's file");
    }
    expect_equal(read_text(earlier_lock), "an earlier daemon's\n", "the earlier lock file");

    if (!feed(sb, daemon, {syn()})) {
        return;
    }
    finish(sb, daemon);
    // No key file: the batch and the last pass at the end of input capture.
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names(1, 2), "screenshots");
    expect_log(sb, run_lines(launch, daemon));
}

// The lock file is made only by an exclusive create: traced, every open of
// the lock path carries O_CREAT and O_EXCL.
void lock_created_exclusively(Sandbox& sb, CaseEnv& env)
{
    const std::string trace = "/mnt/launch/trace";
    use_tool(env, strace_words({"-e", "trace=open,openat", "-P", "/tmp"}, trace));
    Launch launch;
    const pid_t daemon =
        prepare(sb, env, default_config(env)) ? start_traced_daemon(sb, env, &launch) : -1;
    if (daemon < 0) {
        return;
    }
    expect_holds_lock(daemon, 0640, "");
    finish(sb, daemon);
    expect_log(sb, run_lines(launch, daemon));
    int opens = 0;
    const std::string text = read_text(trace);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        if (line.find("\"Korvel.daemon\"") != std::string::npos ||
            line.find("\"/tmp/Korvel.daemon\"") != std::string::npos) {
            ++opens;
            expect(line.find("O_CREAT") != std::string::npos &&
                       line.find("O_EXCL") != std::string::npos,
                   "the lock path opened without an exclusive create: " + line);
        }
        at = end + 1;
    }
    expect_equal(static_cast<long>(opens), 1, "opens of the lock path traced");
}

// Started by pid 1 (as by init): no fork, no lock file, no change of
// directory or streams; the key file is read from its own directory.
void parent_pid_one(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"HOME", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }
    std::string error;
    Launch launch;
    LaunchOptions options;
    options.program = env.program;
    options.direct = true;
    if (!expect(launch_program(sb, options, &launch, &error) == 1, error)) {
        return;
    }
    const pid_t daemon = launch.launcher;
    if (!expect(wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon never blocked reading /dev/input/event1")) {
        return;
    }
    expect_equal(cwd_of(daemon), sandbox_launch_dir, "working directory");
    expect(same_file(proc_fd(daemon, 0), sb.stdin_fd), "standard input unchanged");
    expect(same_file(proc_fd(daemon, 2), sb.stderr_fd), "standard error unchanged");
    expect(session_of(daemon) != daemon, "no new session");
    expect(!exists(sandbox_lock_file), "no lock file");
    const std::vector<InputEvent> not_home = {key(button_L, 1), syn()};
    const std::vector<InputEvent> home = {key(button_HOME, 1), syn()};
    if (!feed(sb, daemon, not_home)) {
        return;
    }
    expect_equal(list_dir(photo_dir(env.depth)), {}, "screenshots after L");
    if (!feed(sb, daemon, home)) {
        return;
    }
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names(1, 1), "screenshots after HOME");
    finish(sb, daemon);
    expect_equal(static_cast<long>(namespace_processes().size()), 0, "processes left");
    expect_log(sb, {{LOG_INFO, daemon, "starting"}, {LOG_NOTICE, daemon, "terminated"}});
}

// Launched by another user than root. An ordinary user's daemon: no
// account look-up, no "setting user to root". A set-user-ID root program
// run by that user: the effective uid is root, so the daemon looks up
// "root" and sets its user id, the real and saved ones included.
struct UserRow {
    const char* name;
    bool setuid_root;  // real uid nobody, effective root; else nobody alone
};

const std::vector<UserRow> user_rows = {
    {"unprivileged_launch", false},
    {"setuid_root_program", true},
};

void launched_by_user(Sandbox& sb, CaseEnv& env, const UserRow& row)
{
    if (in_user_namespace() == 1) {
        env.skip_reason = "a user namespace maps no account besides root";
        return;
    }
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    Launch launch;
    LaunchOptions options;
    options.unprivileged = !row.setuid_root;
    options.setuid_root = row.setuid_root;
    const pid_t daemon = start_daemon(sb, env, &launch, options);
    if (daemon < 0) {
        return;
    }
    const passwd* nobody = getpwnam("nobody");
    if (!expect(nobody != nullptr, "no account nobody")) {
        return;
    }
    const uid_t uid = row.setuid_root ? 0 : nobody->pw_uid;
    const std::string id = std::to_string(uid);
    // Real, effective, saved and file-system uid (/proc/PID/status).
    expect_equal(status_field(daemon, "Uid"), id + "\t" + id + "\t" + id + "\t" + id,
                 "user ids of the daemon");
    if (!feed(sb, daemon, {syn()})) {
        return;
    }
    finish(sb, daemon);
    struct stat info {};
    const std::string png = screenshot_path(env.depth, 1);
    if (expect(stat(png.c_str(), &info) == 0, png + " missing")) {
        expect_equal(static_cast<long>(info.st_uid), static_cast<long>(uid),
                     "the owner of the screenshot");
    }
    expect_log(sb, row.setuid_root
                       ? run_lines(launch, daemon)
                       : std::vector<ExpectedLine>{{LOG_INFO, launch.launcher, "starting"},
                                                   {LOG_NOTICE, daemon, "terminated"}});
}

}  // namespace

std::vector<Case> startup_cases()
{
    std::vector<Case> cases;
    add_per_depth(cases, "detaches", detaches);
    add_per_depth(cases, "existing_lock_file", existing_lock_file);
    for (const LockRow& row : lock_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { lock_file_refused(sb, env, row); });
    }
    for (const LockSwapRow& row : lock_swap_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { lock_swapped(sb, env, row); });
    }
    add_per_depth(cases, "lock_created_exclusively", lock_created_exclusively);
    add_per_depth(cases, "parent_pid_one", parent_pid_one);
    for (const UserRow& row : user_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { launched_by_user(sb, env, row); });
    }
    return cases;
}
