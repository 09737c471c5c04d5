/*
 * Supplies the steps of an end-to-end case: building input events and key files, naming the files
 * on the card, and taking a daemon from launch to the end of its input. run_in_sandbox makes a
 * Sandbox and a CaseEnv for one run and passes them to the body, which calls prepare,
 * start_daemon, feed or send_batch, and finish in that order. Checks write to env.report, and its
 * failed flag decides the result once the body has returned.
 */
#include "e2e/cases.h"

#include <linux/input.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>

void add_per_depth(std::vector<Case>& cases, const std::string& name,
                   const std::function<void(Sandbox&, CaseEnv&)>& run)
{
    // Each name has to be distinct, so the program comes first: name "x" gives "korveld16.x" and
    // "korveld24.x".
    for (const int depth : {16, 24}) {
        const std::string program = "korveld" + std::to_string(depth);
        cases.push_back({program + "." + name, program, depth, run});
    }
}

InputEvent key(std::uint16_t code, std::int32_t value)
{
    // In the Linux input convention 1 is a press and 0 a release, so a full keystroke takes two of
    // these events.
    return {EV_KEY, code, value};
}

InputEvent syn()
{
    // A SYN_REPORT event closes the group of events before it, so a batch normally ends with one.
    return {EV_SYN, SYN_REPORT, 0};
}

InputEvent abs_x(std::int32_t value)
{
    // The value is the position on the axis, not a movement from the last one.
    return {EV_ABS, ABS_X, value};
}

std::string keyconfig_text(const Settings& settings)
{
    std::string text;
    // Every name in this list is written, in this order, whatever the order of settings. L and R
    // set to 1 give "L=1" and "R=1", and the other nine lines end in "=0". A setting whose name is
    // not in the list has no effect.
    for (const std::string_view name :
         {"I", "II", "Y", "A", "B", "X", "L", "R", "HOME", "JOYSTICK", "USEDATETIME"}) {
        int value = 0;
        for (const auto& [key_name, setting] : settings) {
            // The loop does not stop at a match, so the last of several settings for one key wins.
            if (key_name == name) {
                value = setting;
            }
        }
        text += std::string(name) + "=" + std::to_string(value) + "\n";
    }
    return text;
}

SandboxConfig default_config(const CaseEnv& env)
{
    // The frame depends on env.depth and the program list on env.program, so both must be set by
    // now.
    SandboxConfig config;
    config.frame = varied_frame(env.depth);
    config.programs = {env.program};
    return config;
}

bool prepare(Sandbox& sb, CaseEnv& env, const SandboxConfig& config)
{
    std::string error;
    // Only a result of 1 counts as success. env.target is used as the caller left it.
    return expect(env.report, sandbox_prepare(sb, env.target, config, &error) == 1,
                  "sandbox: " + error);
}

pid_t start_daemon(Sandbox& sb, CaseEnv& env, Launch* launch, LaunchOptions options)
{
    // An explicit program is kept; the default is filled into this function's own copy of the
    // options.
    if (options.program.empty()) {
        options.program = env.program;
    }
    std::string error;
    // The three checks run in this order and stop at the first failure, so the launcher's status
    // is not judged before the launcher has been waited for.
    if (!expect(env.report, launch_program(sb, options, launch, &error) == 1, "launch: " + error) ||
        !expect(env.report, wait_launcher(sb, *launch, wait_ms) == 1,
                "the launcher did not exit within the wait") ||
        !expect_status(env.report, launch->status, "exited 0", "the launcher")) {
        return -1;
    }
    // Searched for only after the launcher has ended, so that the launcher is not mistaken for the
    // daemon.
    const pid_t daemon = find_daemon(sb, *launch, wait_ms);
    if (!expect(env.report, daemon > 0, "no single daemon process after the launcher exited") ||
        !expect(env.report, wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon never blocked reading /dev/input/event1")) {
        return -1;
    }
    return daemon;
}

void finish(Sandbox& sb, CaseEnv& env, pid_t daemon)
{
    // The end of input is what makes the daemon stop, so it has to come before the wait.
    end_input(sb);
    int status = 0;
    if (expect(env.report, wait_exit(sb, daemon, wait_ms, &status) == 1,
               "the daemon did not end after the end of input")) {
        // Reached only after a successful wait, because the initial 0 would itself read as "exited
        // 0".
        expect_status(env.report, status, "exited 0", "the daemon");
    }
}

pid_t prepare_and_start(Sandbox& sb, CaseEnv& env, const SandboxConfig& config, Launch* launch)
{
    return prepare(sb, env, config) ? start_daemon(sb, env, launch) : -1;
}

bool send_batch(Sandbox& sb, CaseEnv& env, pid_t daemon, const std::vector<InputEvent>& events)
{
    // The batch is encoded in the layout of sb.target, the build the sandbox launches. If the
    // daemon is not idle in time, nothing is sent.
    return expect(env.report, wait_idle(sb, daemon, wait_ms) == 1,
                  "the daemon is not waiting for input") &&
           expect(env.report, send_input(sb, encode_events(events, sb.target.layout)) == 1,
                  "cannot write to the input FIFO");
}

bool feed(Sandbox& sb, CaseEnv& env, pid_t daemon, const std::vector<InputEvent>& events)
{
    // Unlike send_batch this returns only after the daemon is waiting again, so a daemon expected
    // to end on the batch needs send_batch.
    return expect(env.report, feed_batch(sb, daemon, events, wait_ms) == 1,
                  "the daemon did not take a batch and wait for the next");
}

std::vector<ExpectedLine> startup_lines(pid_t launcher)
{
    return {{LOG_INFO, launcher, "starting"}, {LOG_NOTICE, launcher, "setting user to root"}};
}

std::vector<ExpectedLine> run_lines(const Launch& launch, pid_t daemon)
{
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);
    // The first lines carry the launcher's pid and this one the daemon's, since it is logged after
    // the fork.
    lines.push_back({LOG_NOTICE, daemon, "terminated"});
    return lines;
}

std::string photo_dir(int depth)
{
    // The depth is part of the directory name, so captures of different depths do not mix: 16 ends
    // in /photo/screenshots16.
    return std::string(sandbox_card) + "/photo/screenshots" + std::to_string(depth);
}

std::string screenshot_path(int depth, int n)
{
    return photo_dir(depth) + "/screenshot" + std::to_string(n) + ".png";
}

std::string counter_dir()
{
    // This directory has no depth in its name. Both counters lie in it and differ by file name,
    // such as lastscreenshot16 and lastscreenshot24.
    return std::string(sandbox_card) + "/photo/screenshots";
}

std::string counter_file(int depth)
{
    return counter_dir() + "/lastscreenshot" + std::to_string(depth);
}

std::vector<std::string> screenshot_names(std::initializer_list<int> numbers)
{
    std::vector<std::string> names;
    for (const int n : numbers) {
        names.push_back("screenshot" + std::to_string(n) + ".png");
    }
    // The order is that of text, not of numbers: 1, 2 and 10 come out as screenshot1.png,
    // screenshot10.png, screenshot2.png. A list compared with this one must be sorted the same
    // way.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> screenshot_names(int first, int last)
{
    std::vector<std::string> names;
    // Both ends are included, and first greater than last gives an empty list.
    for (int n = first; n <= last; ++n) {
        names.push_back("screenshot" + std::to_string(n) + ".png");
    }
    std::sort(names.begin(), names.end());
    return names;
}

void expect_pngs(CaseEnv& env, const std::vector<std::string>& names,
                 const std::vector<Rgba>& expected)
{
    // Every name is checked even after a mismatch, so one run reports all the files that differ.
    for (const std::string& name : names) {
        expect_png(env.report, photo_dir(env.depth) + "/" + name, expected);
    }
}

int run_in_sandbox(const Target& target, const std::string& program, int depth,
                   const std::function<void(Sandbox&, CaseEnv&)>& body, int timeout_seconds)
{
    return run_isolated(
        [&] {
            // Created inside the callback, so each run starts with an empty report and its own
            // sandbox state.
            Sandbox sb;
            CaseEnv env;
            env.target = target;
            env.program = program;
            env.depth = depth;
            body(sb, env);
            // Tested before the report, so a case that gives a skip reason is skipped even if a
            // check has failed.
            if (!env.skip_reason.empty()) {
                return skip_run(env.skip_reason);
            }
            if (env.report.failed) {
                // The state is printed while sb still exists, as it ends with this callback.
                dump_sandbox(sb);
                return sandbox_fail;
            }
            return sandbox_pass;
        },
        timeout_seconds);
}
