#include "checks/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>

extern char** environ;

namespace {

std::string comm_of(pid_t pid)
{
    // The kernel ends comm with a line feed, which would defeat the comparison with "strace"
    // below.
    std::string name = read_proc(pid, "comm");
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

// Under an emulator /proc/PID/exe is the emulator's, and the program is one
// of its arguments; run directly, it is argv[0].
bool runs_program(pid_t pid, const std::string& path)
{
    // The arguments in cmdline are separated by NUL bytes, and a whole word has to equal path. If
    // the process is gone the file does not open, the loop does not run and the answer is false.
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    for (std::string word; std::getline(cmdline, word, '\0');) {
        if (word == path) {
            return true;
        }
    }
    return false;
}

}  // namespace

void use_tool(CaseEnv& env, const std::string& words)
{
    // Starting from the build each time means a second call replaces the earlier tool instead of
    // stacking on it, and an empty string takes the tool away.
    env.target = env.build;
    if (words.empty()) {
        return;
    }
    // The tool traces or preloads into the emulator, whose host system calls
    // carry the program's paths and descriptors.
    std::string wrap = words;
    // The emulator's words follow the tool's: "strace\n--" with the emulator word "emu" becomes
    // "strace\n--\nemu".
    for (const std::string& word : env.build.emulator) {
        wrap += "\n" + word;
    }
    // The last argument overwrites the words of an earlier call.
    setenv("KORVEL_WRAP", wrap.c_str(), 1);
    env.target.emulator = {sandbox_wrap_script};
}

std::string strace_words(const std::vector<std::string>& options, const std::string& log)
{
    // LeakSanitizer cannot run under ptrace; the sanitizer build would
    // report that instead of the daemon's own status.
    std::string words = "strace\n-f\n-D\n-qq\n-E\nASAN_OPTIONS=detect_leaks=0\n-o\n" + log;
    // Each entry becomes one word, so an option and its value need two entries, such as "-e" and
    // "trace=statx".
    for (const std::string& option : options) {
        words += "\n" + option;
    }
    // The closing "--" ends strace's own options, so what follows is taken as the command to run.
    return words + "\n--";
}

bool is_png_temporary(const std::string& path, int n, pid_t pid)
{
    const std::regex pattern(".*(^|/)\\.screenshot" + std::to_string(n) + "\\.png\\." +
                             (pid > 0 ? std::to_string(pid) : std::string("[1-9][0-9]*")) +
                             "\\.[0-9a-f]+");
    return std::regex_match(path, pattern);
}

std::vector<std::string> png_hold_options(const CaseEnv& env)
{
    // The capture's first open through the output directory is the create
    // of the PNG's temporary file (the probe is a stat); the start's listing
    // of leftovers reads a duplicate of the directory's descriptor.
    return {
        "-P", photo_dir(env.depth), "-e", "trace=openat", "-e", "inject=openat:signal=STOP:when=1"};
}

std::string retrace_png_writes(Sandbox& sb, const CaseEnv& env, pid_t daemon, int n,
                               const std::vector<std::string>& options, const std::string& log)
{
    std::string temp;
    const bool made = wait_for(sb, wait_ms, [&] {
        for (const std::string& name : list_dir(photo_dir(env.depth))) {
            if (is_png_temporary(name, n, daemon)) {
                temp = photo_dir(env.depth) + "/" + name;
                return true;
            }
        }
        return false;
    });
    if (!expect(made,
                "the daemon made no temporary file of screenshot" + std::to_string(n) + ".png")) {
        return "";
    }
    // The stop was sent as the create began: once its tracer is gone, the
    // daemon stays stopped, or stops on its way out of the call.
    const pid_t tracer = tracer_of(daemon);
    if (!expect(tracer > 0 && kill(tracer, SIGKILL) == 0 &&
                    wait_for(sb, wait_ms,
                             [&] { return tracer_of(daemon) < 0 && state_of(daemon) == 'T'; }),
                "the daemon was never seen stopped without its tracer")) {
        return "";
    }
    std::vector<std::string> words = {
        "strace", "-qq", "-y", "-o", log, "-p", std::to_string(daemon), "-P", temp};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t retracer = -1;
    const int spawned = posix_spawnp(&retracer, "strace", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (!expect(spawned == 0, "start strace on the daemon") ||
        !expect(wait_for(sb, wait_ms, [&] { return tracer_of(daemon) == retracer; }),
                "strace did not attach to the daemon") ||
        !expect(kill(daemon, SIGCONT) == 0, "continue the daemon")) {
        return "";
    }
    return temp;
}

// enable may contain spaces but no line feed, since a line feed would start a new word. The two
// preloaded libraries are likewise one word with a space between them.
std::string fiu_words(const std::string& enable)
{
    // What fiu-run -x does, without its remote-control FIFO (a thread in the
    // daemon). ASan insists on coming first among the loaded libraries, and
    // the preload comes first here.
    return "env\nASAN_OPTIONS=verify_asan_link_order=0\nFIU_ENABLE=" + enable +
           "\nFIU_CTRL_FIFO=\nLD_PRELOAD=/usr/lib/fiu/fiu_run_preload.so "
           "/usr/lib/fiu/fiu_posix_preload.so";
}

pid_t daemon_beside_tools(Sandbox& sb, const Launch& launch, int timeout_ms,
                          const std::vector<pid_t>& running)
{
    pid_t daemon = -1;
    int status = 0;
    const bool found = wait_for(sb, timeout_ms, [&] {
        // The shell would itself count as a remaining process, so nothing is counted until it has
        // been reaped. A negative pid means there is no shell to wait for.
        if (launch.shell >= 0 && reaped_status(sb, launch.shell, &status) != 1) {
            return false;
        }
        std::vector<pid_t> others;
        // With strace, 7 and 9 present and 7 listed in running, only 9 is left and is taken. If
        // two are left, for instance while another process is still ending, the wait goes on.
        for (const pid_t pid : namespace_processes()) {
            if (comm_of(pid) != "strace" &&
                std::find(running.begin(), running.end(), pid) == running.end()) {
                others.push_back(pid);
            }
        }
        daemon = others.size() == 1 ? others[0] : -1;
        return others.size() == 1;
    });
    return found ? daemon : -1;
}

pid_t start_traced_daemon(Sandbox& sb, CaseEnv& env, Launch* launch,
                          const std::string& launcher_status, const std::vector<pid_t>& running,
                          bool unprivileged)
{
    LaunchOptions options;
    options.program = env.program;
    options.unprivileged = unprivileged;
    if (!launch_and_expect(sb, options, launch, launcher_status)) {
        return -1;
    }
    const pid_t daemon = daemon_beside_tools(sb, *launch, wait_ms, running);
    // Elimination only shows that one process is left, so its command line is checked against this
    // path before it is accepted as the daemon.
    const std::string path = std::string(sandbox_program_dir) + "/" + env.program;
    if (!expect(daemon > 0, "no single daemon process after the launcher exited") ||
        !expect(runs_program(daemon, path),
                "process " + std::to_string(daemon) + " does not run " + path) ||
        !expect(wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon never blocked reading /dev/input/event1")) {
        return -1;
    }
    return daemon;
}

bool expect_log_from(const Sandbox& sb, std::size_t from, const std::vector<ExpectedLine>& want)
{
    // Works on a copy so that expect_log can be reused and sb stays whole. The min keeps the erase
    // in range: from 5 with three lines removes all three and compares an empty log.
    Sandbox tail = sb;
    tail.log.erase(tail.log.begin(),
                   tail.log.begin() + static_cast<std::ptrdiff_t>(std::min(from, tail.log.size())));
    return expect_log(tail, want);
}

pid_t tracer_of(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        // rfind with position 0 tests only the start of the line.
        if (line.rfind("TracerPid:", 0) == 0) {
            // The label is 10 characters long, and strtol skips the tab after it. The kernel
            // writes 0 when there is no tracer; that becomes -1, so it cannot be mistaken for a
            // pid.
            const long tracer = std::strtol(line.c_str() + 10, nullptr, 10);
            return tracer > 0 ? static_cast<pid_t>(tracer) : -1;
        }
    }
    return -1;
}

std::string hold_after_stat_words(const std::string& path, int nth, const std::string& log)
{
    // The delay is on the exit of the call: the kernel has already produced the result, but the
    // program has not yet seen it, so a test can change the file in between.
    return strace_words({"-e", "trace=newfstatat,statx", "-P", path, "-e",
                         "inject=newfstatat,statx:delay_exit=120s:when=" + std::to_string(nth)},
                        log);
}

bool in_stat_call(pid_t pid)
{
    // These two calls must stay the same as the ones named in hold_after_stat_words.
    const long call = current_syscall(pid);
    return call == SYS_newfstatat || call == SYS_statx;
}
