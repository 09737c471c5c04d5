// The end-to-end cases: each runs the shipped daemon in a fresh simulated
// handheld (as pid 1 of its own namespaces) and checks what it leaves behind.
#pragma once

#include "e2e/checks.h"
#include "e2e/frames.h"
#include "e2e/sandbox.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Bound of every single wait in a case; generous for emulated programs.
constexpr int wait_ms = 10000;

struct CaseEnv {
    Target target;
    std::string program;  // e.g. "korveld16"
    int depth = 16;       // its capture depth
    Report report;
    std::string skip_reason;  // set by a case that cannot run here
};

struct Case {
    std::string id;  // "<program>.<name>", as CTest shows it
    std::string program;
    int depth;
    std::function<void(Sandbox&, CaseEnv&)> run;
};

// Runs body in a fresh simulated handheld (run_isolated) with an env for
// program at depth on target: sandbox_pass, sandbox_fail (with the sandbox's
// state dumped) or sandbox_skip.
int run_in_sandbox(const Target& target, const std::string& program, int depth,
                   const std::function<void(Sandbox&, CaseEnv&)>& body, int timeout_seconds);

// Adds one case per daemon build (korveld16, korveld24) under name.
void add_per_depth(std::vector<Case>& cases, const std::string& name,
                   const std::function<void(Sandbox&, CaseEnv&)>& run);

std::vector<Case> capture_cases();
std::vector<Case> startup_cases();
std::vector<Case> trigger_cases();

// Gamepad codes of the buttons the cases press.
constexpr std::uint16_t button_L = 0x124;
constexpr std::uint16_t button_R = 0x125;
constexpr std::uint16_t button_HOME = 0x126;
constexpr std::uint16_t code_unmapped = 0x127;

InputEvent key(std::uint16_t code, std::int32_t value);
InputEvent syn();
InputEvent abs_x(std::int32_t value);

// Key file settings by name, e.g. {{"L", 1}, {"R", 1}}.
using Settings = std::vector<std::pair<std::string_view, int>>;

// A complete key file: all eleven lines in order, each setting 0 unless
// given, e.g. keyconfig_text({{"L", 1}, {"R", 1}}).
std::string keyconfig_text(const Settings& settings);

// The fresh handheld for env: the varied frame of env's depth on /dev/fb0,
// env's program bound in, no key file.
SandboxConfig default_config(const CaseEnv& env);

// Builds the sandbox; false (and a failure recorded) if it cannot.
bool prepare(Sandbox& sb, CaseEnv& env, const SandboxConfig& config);

// Launches options.program (env.program when empty) the way a user would,
// expects the launcher to exit 0 after the handshake and the daemon to block
// on the input device. The daemon's pid, or -1 after a recorded failure.
pid_t start_daemon(Sandbox& sb, CaseEnv& env, Launch* launch, LaunchOptions options = {});

// Ends the input and expects the daemon to end with status 0.
void finish(Sandbox& sb, CaseEnv& env, pid_t daemon);

// prepare, then start_daemon: the daemon's pid or -1.
pid_t prepare_and_start(Sandbox& sb, CaseEnv& env, const SandboxConfig& config, Launch* launch);

// Waits until the daemon reads, then sends one batch without waiting for it
// to be handled (for a daemon expected to end with it).
bool send_batch(Sandbox& sb, CaseEnv& env, pid_t daemon, const std::vector<InputEvent>& events);

// Sends one batch and waits until the daemon has handled it.
bool feed(Sandbox& sb, CaseEnv& env, pid_t daemon, const std::vector<InputEvent>& events);

// The log lines of a launch as root before the fork.
std::vector<ExpectedLine> startup_lines(pid_t launcher);

// The whole log of a run as root that ended with the end of input.
std::vector<ExpectedLine> run_lines(const Launch& launch, pid_t daemon);

std::string photo_dir(int depth);               // /mnt/sd/photo/screenshotsN
std::string screenshot_path(int depth, int n);  // .../screenshotsN/screenshotK.png
std::string counter_dir();                      // /mnt/sd/photo/screenshots
std::string counter_file(int depth);            // .../lastscreenshotN
std::vector<std::string> screenshot_names(std::initializer_list<int> numbers);
std::vector<std::string> screenshot_names(int first, int last);

// Every file named in names, in photo_dir(depth), shows expected.
void expect_pngs(CaseEnv& env, const std::vector<std::string>& names,
                 const std::vector<Rgba>& expected);
