// Daemon start-up: the handshake with the launcher, what the detached daemon
// looks like from outside, the lock file and the user (the signals are
// cases_signals.cpp's).
#include "e2e/cases.h"

#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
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
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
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
struct LockRow {
    const char* name;
    bool tmp_read_only;
    bool directory;  // a directory planted at the lock path
    const char* message;
};

const std::vector<LockRow> lock_rows = {
    {"read_only_tmp", true, false,
     "unable to create lock file /tmp/Korvel.daemon, code=30 (Read-only file system)"},
    {"lock_path_directory", false, true,
     "unable to create lock file /tmp/Korvel.daemon, code=21 (Is a directory)"},
};

void lock_file_refused(Sandbox& sb, CaseEnv& env, const LockRow& row)
{
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    if (row.directory) {
        plant_dir(sandbox_lock_file);
    }
    if (row.tmp_read_only) {
        expect(remount_read_only("/tmp") == 1, "remount /tmp read-only");
    }
    Launch launch;
    std::string error;
    LaunchOptions options;
    options.program = env.program;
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
    if (row.directory) {
        expect_equal(list_dir(sandbox_lock_file), {}, "the directory at the lock path");
    }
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
    add_per_depth(cases, "parent_pid_one", parent_pid_one);
    for (const UserRow& row : user_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { launched_by_user(sb, env, row); });
    }
    return cases;
}
