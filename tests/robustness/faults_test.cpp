// Faults injected into the shipped daemon in the simulated handheld: a full
// card at the PNG's final flush, the sync after it, a read error of the
// input, two daemons on one name, a card or framebuffer that changes under
// the running daemon, and failures of the start-up handshake (one capture
// that meets a fault is the table of tests/e2e/cases_capture.cpp, signals
// at every moment are tests/e2e/cases_signals.cpp's). The first
// failure must end the loop with its one message and "terminated", status 0;
// no earlier screenshot may change, and no file under a screenshot name may
// be incomplete. A held read of the frame or write of the PNG also shows
// that the daemon keeps its own priority through a capture.
#include "checks/case_name.h"
#include "checks/earlier_card.h"
#include "checks/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Starts the daemon and presses the combination once, for a capture that
// ends the daemon; its pid, or -1 after a recorded failure.
pid_t capture_once(Sandbox& sb, CaseEnv& env, Launch* launch)
{
    const pid_t daemon = start_traced_daemon(sb, env, launch);
    return daemon > 0 && send_batch(sb, daemon, press_LR) ? daemon : -1;
}

// One capture on a card with an earlier screenshot, with strace (its -e
// options) writing `trace`; true once the daemon and its tools are gone and
// the trace is complete, false after a recorded failure.
bool traced_capture(Sandbox& sb, CaseEnv& env, const std::vector<std::string>& options,
                    const std::string& trace)
{
    use_tool(env, strace_words(options, trace));
    if (!prepare_earlier_card(sb, env)) {
        return false;
    }
    Launch launch;
    const pid_t daemon = start_traced_daemon(sb, env, &launch);
    if (daemon < 0 || !feed(sb, daemon, press_LR)) {
        return false;
    }
    finish(sb, daemon);
    return expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
                  "a process was left behind");
}

// The final bytes of a PNG reach the card in fclose. A first capture under
// strace counts the PNG's writes; a second one of the same frame fails the
// last of them. That write is fclose's flush unless the C library handed the
// PNG's last bytes to the kernel straight from fwrite: musl's stdio, when a
// write does not fit its 1 KiB buffer, sends the buffer and the new bytes in
// one writev, and whether the IEND chunk's last bytes come that way depends
// on the PNG's size. The trace says which, and with it which step reports
// the failure.
void disk_full_at_final_close(Sandbox& sb, CaseEnv& env)
{
    const std::string trace = "/tmp/writes.trace";
    use_tool(env, strace_words(png_hold_options(env)));
    if (!prepare_earlier_card(sb, env)) {
        return;
    }
    Launch counting;
    const pid_t first = start_traced_daemon(sb, env, &counting);
    if (first < 0 || !send_batch(sb, first, press_LR) ||
        retrace_png_writes(sb, env, first, 2, {"-e", "trace=write,writev"}, trace).empty() ||
        !expect(wait_idle(sb, first, wait_ms) == 1, "the counting run did not finish its PNG")) {
        return;
    }
    finish(sb, first);
    if (!expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
                "a process was left behind")) {
        return;
    }
    // Every line is a write of the PNG's temporary file (-P). strace counts
    // write and writev apart, and injects into the last one by its own count.
    int writes = 0;
    int vectors = 0;
    std::string last;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const bool vector = line.rfind("writev(", 0) == 0;
        if (!vector && line.rfind("write(", 0) != 0) {
            continue;
        }
        ++writes;
        vectors += vector ? 1 : 0;
        last = line;
    }
    if (!expect(writes >= 2,
                "the counting run saw " + std::to_string(writes) + " writes of the PNG")) {
        return;
    }
    const bool last_is_writev = last.rfind("writev(", 0) == 0;
    const int kind_count = last_is_writev ? vectors : writes - vectors;
    // fclose's flush: a plain write, or a writev of the buffer alone (its
    // second vector empty).
    const bool flush_is_last = !last_is_writev || last.find("iov_len=0}]") != std::string::npos;
    const char* failure = flush_is_last ? "Error: Couldn't finish writing %s.\n"
                                        : "Error: Couldn't write PNG file %s.\n";

    std::remove(png2(env).c_str());
    plant_file(counter_file(env.depth), "1\n");
    const std::size_t from = sb.log.size();
    sb.target = env.target;
    if (!expect(reopen_input(sb) == 1, "reopen the input FIFO")) {
        return;
    }
    const std::string call = last_is_writev ? "writev" : "write";
    Launch launch;
    const pid_t daemon = capture_once(sb, env, &launch);
    if (daemon < 0 ||
        retrace_png_writes(sb, env, daemon, 2,
                           {"-e", "trace=" + call, "-e",
                            "inject=" + call + ":error=ENOSPC:when=" + std::to_string(kind_count)})
            .empty()) {
        return;
    }
    expect_daemon_end(sb, daemon, "exited 0");
    expect_log_from(
        sb, from,
        with(startup_lines(launch.launcher), {{LOG_NOTICE, daemon, format_path(failure, png2(env))},
                                              {LOG_NOTICE, daemon, "terminated"}}));
    expect_earlier_unchanged(photo_dir(env.depth));
    // Removed: nothing is left under the name.
    expect_file_left(env, png2(env), Left::nothing);
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1}), "the screenshots");
}

// Every PNG is written under a temporary name, closed and synced before it
// gets its screenshot name, and the name is synced in turn, so that the
// card holds the whole file under its name before the next capture, and a
// cut at any moment leaves no screenshot name on a file cut short: a
// capture under strace must show the temporary file's create, its close,
// sync(), its link to screenshot2.png and sync() again, in that order.
void png_synced_after_close(Sandbox& sb, CaseEnv& env)
{
    const std::string trace = "/tmp/sync.trace";
    if (!traced_capture(sb, env, {"-e", "trace=openat,close,sync,linkat"}, trace)) {
        return;
    }
    expect_file_left(env, png2(env), Left::complete);

    // "openat(3, ".screenshot2.png.9.1f", O_WRONLY|O_CREAT|O_EXCL...) = 4",
    // "close(4) = 0", "sync() = 0",
    // "linkat(3, ".screenshot2.png.9.1f", 3, "screenshot2.png", 0) = 0",
    // "sync() = 0"; strace -f puts the pid in front.
    const std::string temp = "\".screenshot2.png.";
    std::string fd;
    int step = 0;  // steps after the create seen so far
    std::ifstream lines(trace);
    for (std::string line; step < 4 && std::getline(lines, line);) {
        const std::size_t result = line.rfind(" = ");
        if (fd.empty()) {
            if (line.find("openat(") != std::string::npos && line.find(temp) != std::string::npos &&
                line.find("O_CREAT") != std::string::npos && result != std::string::npos) {
                fd = line.substr(result + 3,
                                 line.find_first_not_of("0123456789", result + 3) - (result + 3));
            }
            continue;
        }
        switch (step) {
        case 0: step += line.find("close(" + fd + ")") != std::string::npos ? 1 : 0; break;
        case 1:
        case 3: step += line.find("sync()") != std::string::npos ? 1 : 0; break;
        case 2:
            step += line.find("linkat(") != std::string::npos &&
                            line.find(temp) != std::string::npos &&
                            line.find("\"screenshot2.png\"") != std::string::npos &&
                            line.find(" = 0") != std::string::npos
                        ? 1
                        : 0;
            break;
        default: break;
        }
    }
    expect(!fd.empty(), "the trace shows no exclusive create of a temporary " + temp);
    expect(step >= 1, "the trace shows no close of the PNG's descriptor " + fd);
    expect(step >= 2, "no sync() after the PNG was closed");
    expect(step >= 3, "no link of the synced PNG to screenshot2.png");
    expect(step >= 4, "no sync() after the PNG got its name");
}

// A read error on the input device ends the loop after its pass: the batch
// before it was captured, the failed read takes no records.
void input_read_eio(Sandbox& sb, CaseEnv& env)
{
    use_tool(env, strace_words({"-e", "trace=read", "-P", "/dev/input/event1", "-e",
                                "inject=read:error=EIO:when=2"}));
    if (!prepare_earlier_card(sb, env)) {
        return;
    }
    Launch launch;
    const pid_t daemon = capture_once(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    expect_daemon_end(sb, daemon, "exited 0");
    expect_log(sb, with(startup_lines(launch.launcher), {{LOG_NOTICE, daemon, "terminated"}}));
    expect_earlier_unchanged(photo_dir(env.depth));
    expect_file_left(env, png2(env), Left::complete);
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1, 2}), "the screenshots");
}

// --- Two daemons on one card -----------------------------------------------

// Whether pid is in openat (held there by a delay strace injected).
bool in_open_call(pid_t pid)
{
    return current_syscall(pid) == SYS_openat;
}

// Whether pid is stopped by a signal (state T).
bool is_stopped(pid_t pid)
{
    return state_of(pid) == 'T';
}

// Two daemons of the same depth capture at the same instant. The first one
// is held right after its probe found screenshot1.png free (as it creates
// the PNG's temporary file), until the second one, started alongside it,
// has captured another frame and taken screenshot1.png. The first one's
// link of its PNG into place then finds the name taken: it names its frame
// again and writes screenshot2.png. Both screenshots survive, each with its
// own frame.
//
// With `no_hard_links` the first daemon's links fail as on FAT: it looks at
// the name once more before its rename, and finds it taken all the same.
// strace must stay to fail them, so that daemon is held by a SIGSTOP that
// strace sends as it enters the create, and let go with SIGCONT.
void two_daemons_one_name(Sandbox& sb, CaseEnv& env, bool no_hard_links)
{
    // After the probe and the counter's save, the capture's first open
    // through the output directory is the exclusive create of the PNG's
    // temporary file; it is held as it enters the call.
    std::vector<std::string> options = {"-e", "trace=openat,linkat", "-P", photo_dir(env.depth)};
    if (no_hard_links) {
        options.insert(options.end(), {"-e", "inject=openat:signal=STOP:when=1", "-e",
                                       "inject=linkat:error=EPERM"});
    } else {
        options.insert(options.end(), {"-e", "inject=openat:delay_enter=120s:when=1"});
    }
    // Stopped once its temporary file is made: the stop comes as the create
    // returns.
    const auto held = [no_hard_links, &env](pid_t pid) {
        if (!no_hard_links) {
            return in_open_call(pid);
        }
        const std::vector<std::string> names = list_dir(photo_dir(env.depth));
        return (state_of(pid) == 'T' || state_of(pid) == 't') &&
               std::any_of(names.begin(), names.end(), [pid](const std::string& name) {
                   return is_png_temporary(name, 1, pid);
               });
    };
    use_tool(env, strace_words(options));
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"L", 1}, {"R", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(photo_dir(env.depth));
    plant_dir(counter_dir());
    Launch first_launch;
    const pid_t first = start_traced_daemon(sb, env, &first_launch);
    use_tool(env, "");
    sb.target = env.target;
    Launch second_launch;
    const pid_t second =
        first > 0 ? start_traced_daemon(sb, env, &second_launch, "exited 0", {first}) : -1;
    if (second < 0 ||
        !expect(kill(second, SIGSTOP) == 0 &&
                    wait_for(sb, wait_ms, [&] { return is_stopped(second); }),
                "stop the second daemon") ||
        !send_batch(sb, first, press_LR) ||
        !expect(wait_for(sb, wait_ms, [&] { return held(first); }),
                "the first daemon was never seen held after its probe")) {
        return;
    }
    // The first daemon holds the original frame; the second one gets another.
    const std::vector<unsigned char> other = noise(frame_bytes(env.depth), 12);
    {
        std::ofstream fb("/dev/fb0", std::ios::binary | std::ios::trunc);
        fb.write(reinterpret_cast<const char*>(other.data()),
                 static_cast<std::streamsize>(other.size()));
        expect(fb.good(), "rewrite /dev/fb0");
    }
    expect(kill(second, SIGCONT) == 0, "continue the second daemon");
    // The delay ends with its tracer: a tracee whose tracer dies is let go.
    const pid_t tracer = tracer_of(first);
    if (!feed(sb, second, press_LR) ||
        !expect(held(first), "the first daemon went on before the second one had captured") ||
        !expect(no_hard_links ? kill(first, SIGCONT) == 0
                              : tracer > 0 && kill(tracer, SIGKILL) == 0,
                "let the first daemon go on") ||
        !expect(wait_idle(sb, first, wait_ms) == 1,
                "the first daemon did not go back to reading")) {
        return;
    }
    end_input(sb);
    for (const pid_t daemon : {first, second}) {
        expect_daemon_end(sb, daemon, "exited 0");
    }
    expect_png(screenshot_path(env.depth, 1), expected_pixels(other, env.depth));
    expect_png(screenshot_path(env.depth, 2), expected_pixels(*config.frame, env.depth));
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1, 2}), "the screenshots");
    expect_equal(read_text(counter_file(env.depth)), "2\n", "the counter file");
    expect_counter_dir_clean(env);
    long terminated = 0;
    for (const LogLine& line : sb.log) {
        expect(line.text.rfind("Error", 0) != 0, "logged: " + line.text);
        // musl's syslog keeps the message's own newline, glibc's drops it.
        terminated += line.text == "terminated" || line.text == "terminated\n" ? 1 : 0;
    }
    expect_equal(terminated, 2, "\"terminated\" lines");
}

// --- The card or the framebuffer changes under the running daemon -------

struct MidRunFault {
    const char* name;
    std::function<void(CaseEnv&)> change;  // between the first and the second capture
    const char* message;                   // %s: the second capture's PNG path
    std::function<std::string(const CaseEnv&)> second_png;
    std::string card_after;  // where the first two screenshots are afterwards
};

const std::vector<MidRunFault> mid_run_faults = {
    // Pulled and put back elsewhere: the daemon's next name is screenshot2
    // again (the probe no longer sees it), and neither the counter nor the
    // PNG can be opened.
    {.name = "card_directory_vanishes",
     .change =
         [](CaseEnv&) {
             const std::string photo = std::string(sandbox_card) + "/photo";
             expect(std::rename(photo.c_str(), "/mnt/sd/pulled") == 0,
                    "move the photo directory away");
         },
     .message = "Error: Couldn't fopen %s.\n",
     .second_png = [](const CaseEnv& env) { return png2(env); },
     .card_after = "/mnt/sd/pulled"},
    {.name = "framebuffer_shrinks",
     .change =
         [](CaseEnv& env) {
             expect(truncate("/dev/fb0", static_cast<off_t>(frame_bytes(env.depth) - 1)) == 0,
                    "shrink /dev/fb0");
         },
     .message = "Error: Not enough memory or data\n",
     .second_png = [](const CaseEnv& env) { return screenshot_path(env.depth, 3); },
     .card_after = "/mnt/sd/photo"},
};

void mid_run_fault(Sandbox& sb, CaseEnv& env, const MidRunFault& row)
{
    if (!prepare_earlier_card(sb, env)) {
        return;
    }
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0 || !feed(sb, daemon, press_LR)) {
        return;
    }
    row.change(env);
    if (!send_batch(sb, daemon, press_LR)) {
        return;
    }
    expect_daemon_end(sb, daemon, "exited 0");
    expect_log(sb, with(startup_lines(launch.launcher),
                        {{LOG_NOTICE, daemon, format_path(row.message, row.second_png(env))},
                         {LOG_NOTICE, daemon, "terminated"}}));
    const std::string dir = row.card_after + "/screenshots" + std::to_string(env.depth);
    expect_earlier_unchanged(dir);
    expect_png(dir + "/screenshot2.png", expected_pixels(*default_config(env).frame, env.depth));
    expect_equal(list_dir(dir), screenshot_names({1, 2}), "the screenshots");
    expect(!exists(row.second_png(env)), "no file for the failed capture");
}

// --- The priority of a capture -------------------------------------------

// The lowest priority there is: a daemon started there could not be seen to
// drop to it.
constexpr long lowest_nice = 19;
// Outside the kernel's range of -20 to 19.
constexpr long no_nice = 100;

// Field 19 of /proc/PID/stat, or no_nice when the process is gone.
long nice_of(pid_t pid)
{
    const std::vector<std::string> fields = stat_fields(pid);
    constexpr std::size_t nice_at = 19 - 3;
    return fields.size() > nice_at ? std::strtol(fields[nice_at].c_str(), nullptr, 10) : no_nice;
}

// True while pid is in system call `call` on a descriptor open on path.
bool in_call_on(pid_t pid, const std::vector<long>& calls, const std::string& path)
{
    long fd = -1;
    const long number = current_syscall(pid, &fd);
    return std::find(calls.begin(), calls.end(), number) != calls.end() &&
           fd_target(pid, static_cast<int>(fd)) == path;
}

struct PriorityRow {
    const char* name;
    bool unprivileged = false;  // launched as "nobody", who cannot raise a priority it lowered
    // read, or write and writev (the C library's stdio writes with either):
    // the first one on `held` is held for a second
    const char* call;
    std::vector<long> call_numbers;
    // "/dev/fb0"; nullptr: the PNG's temporary file (see retrace_png_writes)
    const char* held = nullptr;
};

const std::vector<PriorityRow> priority_rows = {
    {.name = "frame_read_at_own_priority",
     .call = "read",
     .call_numbers = {SYS_read},
     .held = "/dev/fb0"},
    {.name = "png_written_at_own_priority",
     .call = "write,writev",
     .call_numbers = {SYS_write, SYS_writev}},
    {.name = "unprivileged_png_written_at_own_priority",
     .unprivileged = true,
     .call = "write,writev",
     .call_numbers = {SYS_write, SYS_writev}},
};

// The descriptor of the held call is open on its file only inside the part
// of the capture under test, and no second capture starts without input, so
// a nice value read between two sightings of the call belongs to that part.
void priority_of_capture(Sandbox& sb, CaseEnv& env, const PriorityRow& row)
{
    if (row.unprivileged && in_user_namespace() == 1) {
        env.skip_reason = "a user namespace maps no account besides root";
        return;
    }
    const std::string delay = std::string("inject=") + row.call + ":delay_enter=1s:when=1";
    use_tool(env,
             strace_words(row.held != nullptr
                              ? std::vector<std::string>{"-e", std::string("trace=") + row.call,
                                                         "-P", row.held, "-e", delay}
                              : png_hold_options(env)));
    if (!prepare_earlier_card(sb, env)) {
        return;
    }
    if (row.unprivileged) {
        // The card as a user's: nobody may create and rename entries in it.
        for (const std::string& dir :
             {std::string(sandbox_card) + "/photo", photo_dir(env.depth), counter_dir()}) {
            expect(chmod(dir.c_str(), 0777) == 0, "open " + dir + " to every user");
        }
    }
    Launch launch;
    const pid_t daemon = start_traced_daemon(sb, env, &launch, "exited 0", {}, row.unprivileged);
    if (daemon < 0) {
        return;
    }
    const long own = nice_of(daemon);
    // The daemon runs at its own priority throughout: before, during and
    // after a capture.
    if (!expect(own < lowest_nice, "the daemon's nice value at start, " + std::to_string(own) +
                                       ", must be below " + std::to_string(lowest_nice)) ||
        !send_batch(sb, daemon, press_LR)) {
        return;
    }
    const std::string held =
        row.held != nullptr
            ? row.held
            : retrace_png_writes(sb, env, daemon, 2,
                                 {"-e", std::string("trace=") + row.call, "-e", delay});
    if (held.empty()) {
        return;
    }
    long during = no_nice;
    if (!expect(wait_for(sb, wait_ms,
                         [&] {
                             if (!in_call_on(daemon, row.call_numbers, held)) {
                                 return false;
                             }
                             const long nice = nice_of(daemon);
                             if (in_call_on(daemon, row.call_numbers, held)) {
                                 during = nice;
                             }
                             return during != no_nice;
                         }),
                std::string("the daemon was never seen in the held ") + row.call + " of " + held)) {
        return;
    }
    expect_equal(during, own, std::string("the nice value during the ") + row.call + " of " + held);
    if (!expect(wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon did not go back to reading after the capture")) {
        return;
    }
    expect_file_left(env, png2(env), Left::complete);
    expect_equal(nice_of(daemon), own, "the nice value back in the read of /dev/input/event1");
    // The restored priority holds for the next capture too.
    if (feed(sb, daemon, press_LR)) {
        expect_equal(nice_of(daemon), own, "the nice value after the second capture");
        finish(sb, daemon);
    }
    const std::vector<ExpectedLine> startup =
        row.unprivileged ? std::vector<ExpectedLine>{{LOG_INFO, launch.launcher, "starting"}}
                         : startup_lines(launch.launcher);
    expect_log(sb, with(startup, {{LOG_NOTICE, daemon, "terminated"}}));
    expect_earlier_unchanged(photo_dir(env.depth));
    expect_file_left(env, screenshot_path(env.depth, 3), Left::complete);
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1, 2, 3}), "the screenshots");
    expect_equal(read_text(counter_file(env.depth)), "3\n", "the counter file");
}

// --- The start-up handshake ----------------------------------------------

struct StartupFault {
    const char* name;
    std::string tool;
    const char* error;  // logged at error level by the launcher; nullptr: the daemon runs on
};

// libfiu's preload cannot run inside a sanitizer build (its allocation hooks
// crash the ASan runtime before main), nor reach a static or emulated
// program; strace injects the same failures.
#ifdef KORVEL_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

std::vector<StartupFault> startup_faults()
{
    const char* fork_error = "unable to fork daemon, code=11 (Resource temporarily unavailable)";
    std::vector<StartupFault> rows = {
        {"fork_fails",
         strace_words({"-e", "trace=clone", "-e", "inject=clone:error=EAGAIN:when=1"}), fork_error},
        // The child needs 3 s to get to its handshake: the launcher gives up
        // after 2 s with status 1, and the daemon runs on.
        {"child_slower_than_handshake",
         strace_words({"-e", "trace=setsid", "-e", "inject=setsid:delay_enter=3s"}), nullptr},
        {"handshake_signal_fails",
         strace_words({"-e", "trace=kill", "-e", "inject=kill:error=EPERM"}), nullptr},
    };
    if (!sanitized && build_under_test().preloadable) {
        rows.push_back({"fork_fails_libfiu", fiu_words("enable name=posix/proc/fork,failinfo=11"),
                        fork_error});
        rows.push_back({"handshake_signal_fails_libfiu",
                        fiu_words("enable name=posix/proc/kill,failinfo=1"), nullptr});
    }
    return rows;
}

void startup_fault(Sandbox& sb, CaseEnv& env, const StartupFault& row)
{
    use_tool(env, row.tool);
    if (!prepare_earlier_card(sb, env)) {
        return;
    }
    Launch launch;
    if (row.error != nullptr) {
        std::string error;
        LaunchOptions options;
        options.program = env.program;
        if (!expect(launch_program(sb, options, &launch, &error) == 1, "launch: " + error) ||
            !expect(wait_launcher(sb, launch, wait_ms) == 1, "the launcher did not exit")) {
            return;
        }
        expect_status(launch.status, "exited 1", "the launcher");
        expect(wait_for(sb, wait_ms, [] { return namespace_processes().empty(); }),
               "a process was left behind");
        expect_log(sb,
                   with(startup_lines(launch.launcher), {{LOG_ERR, launch.launcher, row.error}}));
        expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1}), "the screenshots");
        return;
    }
    const pid_t daemon = start_traced_daemon(sb, env, &launch, "exited 1");
    if (daemon < 0 || !feed(sb, daemon, press_LR)) {
        return;
    }
    finish(sb, daemon);
    expect_log(sb, with(startup_lines(launch.launcher), {{LOG_NOTICE, daemon, "terminated"}}));
    expect_earlier_unchanged(photo_dir(env.depth));
    expect_file_left(env, png2(env), Left::complete);
}

// --- Registration ---------------------------------------------------------

std::vector<Case> fault_cases()
{
    std::vector<Case> cases;
    add_per_depth(cases, "disk_full_at_final_close", disk_full_at_final_close);
    add_per_depth(cases, "png_synced_after_close", png_synced_after_close);
    add_per_depth(cases, "input_read_eio", input_read_eio);
    add_per_depth(cases, "two_daemons_one_name",
                  [](Sandbox& sb, CaseEnv& env) { two_daemons_one_name(sb, env, false); });
    add_per_depth(cases, "two_daemons_one_name_without_hard_links",
                  [](Sandbox& sb, CaseEnv& env) { two_daemons_one_name(sb, env, true); });
    for (const MidRunFault& row : mid_run_faults) {
        add_per_depth(cases, row.name,
                      [row](Sandbox& sb, CaseEnv& env) { mid_run_fault(sb, env, row); });
    }
    for (const PriorityRow& row : priority_rows) {
        add_per_depth(cases, row.name,
                      [row](Sandbox& sb, CaseEnv& env) { priority_of_capture(sb, env, row); });
    }
    for (const StartupFault& row : startup_faults()) {
        add_per_depth(cases, row.name,
                      [row](Sandbox& sb, CaseEnv& env) { startup_fault(sb, env, row); });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, Daemon, testing::ValuesIn(fault_cases()), case_name<Case>);

}  // namespace
