// The GoogleTest layer's cases: running the shipped daemon in a fresh
// simulated handheld, one case's environment, launching the daemon and
// waiting on its state, feeding it input, with every failed step a recorded
// failure. A case body runs as pid 1 of its own namespaces (run_case); its
// checks are GoogleTest failures of the test that runs it.
#pragma once

#include "checks/checks.h"
#include "handheld/daemon.h"
#include "handheld/sandbox.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Where a tool's wrapper (use_tool) lies inside the sandbox: a source tree
// under /tmp or /mnt would be hidden there.
inline constexpr const char* sandbox_wrap_script = "/dev/korvel/wrap.sh";

struct CaseEnv {
    Build build;              // the programs under test, as built
    Build target;             // what the sandbox launches: build, or a tool in front (use_tool)
    std::string program;      // e.g. "korveld16"
    int depth = 16;           // its capture depth
    std::string skip_reason;  // set by a case that cannot run here
};

using CaseBody = std::function<void(Sandbox&, CaseEnv&)>;

// Runs body for program (at depth) of build in a fresh simulated handheld
// (run_isolated): sandbox_pass, sandbox_fail (a failure recorded, with the
// sandbox's state printed) or sandbox_skip (env.skip_reason set, or no
// namespaces here; a failure under CI=true), isolated as `isolation` says.
int run_case(const Build& build, const std::string& program, int depth, const CaseBody& body,
             int timeout_seconds, Isolation isolation = {});

// run_case as one GoogleTest test: a failure of the case fails the test, and
// a skip skips it with the reason.
void expect_case_passes(const Build& build, const std::string& program, int depth,
                        const CaseBody& body, int timeout_seconds, Isolation isolation = {});

// One case, run for one daemon.
struct Case {
    std::string name;  // "<program>_<case>", as the test's name shows it
    std::string program;
    int depth;
    CaseBody run;
};

// Adds one case per daemon build (capture_depths()) under name.
void add_per_depth(std::vector<Case>& cases, const std::string& name, const CaseBody& run);

// How GoogleTest shows a Case: its name.
void PrintTo(const Case& c, std::ostream* os);

// The tables of cases as GoogleTest tests: one runner, Daemon.Runs
// (runner.cpp), runs each case of a table instantiated with
// INSTANTIATE_TEST_SUITE_P(Table, Daemon, testing::ValuesIn(cases), case_name<Case>).
class Daemon : public testing::TestWithParam<Case> {};

// The fresh handheld for env: the varied frame of env's depth on /dev/fb0,
// env's program bound in, no key file.
SandboxConfig default_config(const CaseEnv& env);

// Builds the sandbox for env.target; with a tool in front (use_tool) also
// copies the wrapper into it. False (and a failure recorded) if it cannot.
bool prepare(Sandbox& sb, CaseEnv& env, const SandboxConfig& config);

// Launches options.program the way a user would and expects the launcher to
// exit within the wait with status (e.g. "exited 0"); false after a recorded
// failure.
bool launch_and_expect(Sandbox& sb, const LaunchOptions& options, Launch* launch,
                       const std::string& status);

// Launches options.program (env.program when empty) the way a user would,
// expects the launcher to exit 0 after the handshake and the daemon to block
// on the input device. The daemon's pid, or -1 after a recorded failure.
pid_t start_daemon(Sandbox& sb, CaseEnv& env, Launch* launch, LaunchOptions options = {});

// Ends the input and expects the daemon to end with status 0.
void finish(Sandbox& sb, pid_t daemon);

// prepare, then start_daemon: the daemon's pid or -1.
pid_t prepare_and_start(Sandbox& sb, CaseEnv& env, const SandboxConfig& config, Launch* launch);

// Waits until the daemon reads, then sends one batch without waiting for it
// to be handled (for a daemon expected to end with it).
bool send_batch(Sandbox& sb, pid_t daemon, const std::vector<InputEvent>& events);

// Sends one batch and waits until the daemon has handled it.
bool feed(Sandbox& sb, pid_t daemon, const std::vector<InputEvent>& events);

// The log lines of a launch as root before the fork.
std::vector<ExpectedLine> startup_lines(pid_t launcher);

// The whole log of a run as root that ended with the end of input.
std::vector<ExpectedLine> run_lines(const Launch& launch, pid_t daemon);

// Every file named in names, in photo_dir(depth), shows expected.
void expect_pngs(CaseEnv& env, const std::vector<std::string>& names,
                 const std::vector<Rgba>& expected);
