#include "robustness/robust.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef KORVEL_PROGRAMS_DIR
#error "KORVEL_PROGRAMS_DIR must name the directory of the built daemons"
#endif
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

}  // namespace

// Inside the sandbox: a source tree under /tmp or /mnt would be hidden there.
constexpr const char* sandbox_wrap_script = "/dev/korvel/wrap.sh";

void use_tool(CaseEnv& env, const std::string& words)
{
    setenv("KORVEL_WRAP", words.c_str(), 1);
    env.target.emulator = words.empty() ? "" : sandbox_wrap_script;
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
    if (!expect(env.report, daemon > 0, "no single daemon process after the launcher exited") ||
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

int run_case(const std::string& program, int depth,
             const std::function<void(Sandbox&, CaseEnv&)>& body, int timeout_seconds)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        return sandbox_fail;
    }
    if (child == 0) {
        const int result = run_in_sandbox(host_target(), program, depth, body, timeout_seconds);
        _exit(result);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : sandbox_fail;
}

Target host_target()
{
    Target target;
    target.programs_dir = KORVEL_PROGRAMS_DIR;
    target.layout = RecordLayout::native;
    return target;
}
