#include "robustness/robust.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef KORVEL_WRAP_SCRIPT
#error "KORVEL_WRAP_SCRIPT must name tests/robustness/wrap.sh"
#endif

namespace {

std::string comm_of(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Under an emulator /proc/PID/exe is the emulator's, and the program is one
// of its arguments; run directly, it is argv[0].
bool runs_program(pid_t pid, const std::string& path)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    for (std::string word; std::getline(cmdline, word, '\0');) {
        if (word == path) {
            return true;
        }
    }
    return false;
}

// The emulator's words for the case this process runs, one per line; set
// by run_case in the case's own process.
std::string case_emulator;

}  // namespace

// Inside the sandbox: a source tree under /tmp or /mnt would be hidden there.
constexpr const char* sandbox_wrap_script = "/dev/korvel/wrap.sh";

void use_tool(CaseEnv& env, const std::string& words)
{
    // The tool traces or preloads into the emulator, whose host system calls
    // carry the program's paths and descriptors.
    std::string wrap = words;
    if (!case_emulator.empty()) {
        wrap += (wrap.empty() ? "" : "\n") + case_emulator;
    }
    setenv("KORVEL_WRAP", wrap.c_str(), 1);
    env.target.emulator = wrap.empty() ? "" : sandbox_wrap_script;
}

bool prepare_with_tools(Sandbox& sb, CaseEnv& env, const SandboxConfig& config)
{
    std::ifstream source(KORVEL_WRAP_SCRIPT);
    std::stringstream script;
    script << source.rdbuf();
    if (!expect(env.report, !script.str().empty(), std::string("read ") + KORVEL_WRAP_SCRIPT) ||
        !prepare(sb, env, config)) {
        return false;
    }
    plant_file(env.report, sandbox_wrap_script, script.str(), 0755);
    return !env.report.failed;
}

std::string strace_words(const std::vector<std::string>& options, const std::string& log)
{
    // LeakSanitizer cannot run under ptrace; the sanitizer build would
    // report that instead of the daemon's own status.
    std::string words = "strace\n-f\n-D\n-qq\n-E\nASAN_OPTIONS=detect_leaks=0\n-o\n" + log;
    for (const std::string& option : options) {
        words += "\n" + option;
    }
    return words + "\n--";
}

std::string fiu_words(const std::string& enable)
{
    // What fiu-run -x does, without its remote-control FIFO (a thread in the
    // daemon). ASan insists on coming first among the loaded libraries, and
    // the preload comes first here.
    return "env\nASAN_OPTIONS=verify_asan_link_order=0\nFIU_ENABLE=" + enable +
           "\nFIU_CTRL_FIFO=\nLD_PRELOAD=/usr/lib/fiu/fiu_run_preload.so "
           "/usr/lib/fiu/fiu_posix_preload.so";
}

bool wait_for(Sandbox& sb, int timeout_ms, const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pump(sb, 0);
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pump(sb, 5);
    }
}

pid_t daemon_beside_tools(Sandbox& sb, const Launch& launch, int timeout_ms,
                          const std::vector<pid_t>& running)
{
    pid_t daemon = -1;
    int status = 0;
    const bool found = wait_for(sb, timeout_ms, [&] {
        if (launch.shell >= 0 && reaped_status(sb, launch.shell, &status) != 1) {
            return false;
        }
        std::vector<pid_t> others;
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
                          const std::string& launcher_status, const std::vector<pid_t>& running)
{
    LaunchOptions options;
    options.program = env.program;
    std::string error;
    if (!expect(env.report, launch_program(sb, options, launch, &error) == 1, "launch: " + error) ||
        !expect(env.report, wait_launcher(sb, *launch, wait_ms) == 1,
                "the launcher did not exit within the wait") ||
        !expect_status(env.report, launch->status, launcher_status, "the launcher")) {
        return -1;
    }
    const pid_t daemon = daemon_beside_tools(sb, *launch, wait_ms, running);
    const std::string path = std::string(sandbox_program_dir) + "/" + env.program;
    if (!expect(env.report, daemon > 0, "no single daemon process after the launcher exited") ||
        !expect(env.report, runs_program(daemon, path),
                "process " + std::to_string(daemon) + " does not run " + path) ||
        !expect(env.report, wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon never blocked reading /dev/input/event1")) {
        return -1;
    }
    return daemon;
}

long current_syscall(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    file >> number;
    return file ? number : -1;
}

bool expect_log_from(Report& report, const Sandbox& sb, std::size_t from,
                     const std::vector<ExpectedLine>& want)
{
    Sandbox tail = sb;
    tail.log.erase(tail.log.begin(),
                   tail.log.begin() + static_cast<std::ptrdiff_t>(std::min(from, tail.log.size())));
    return expect_log(report, tail, want);
}

int run_case(const Programs& programs, const std::string& program, int depth,
             const std::function<void(Sandbox&, CaseEnv&)>& body, int timeout_seconds)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        return sandbox_fail;
    }
    if (child == 0) {
        for (const std::string& word : programs.emulator) {
            case_emulator += (case_emulator.empty() ? "" : "\n") + word;
        }
        Target target;
        target.programs_dir = programs.dir;
        target.layout = programs.layout;
        // Target::emulator is a single path: an emulator with options goes in
        // through wrap.sh, whether or not a tool is put in front of it.
        const auto with_emulator = [&body](Sandbox& sb, CaseEnv& env) {
            use_tool(env, "");
            body(sb, env);
        };
        _exit(run_in_sandbox(target, program, depth, with_emulator, timeout_seconds));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : sandbox_fail;
}
