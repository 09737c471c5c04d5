// Runs the shipped inputmon, natively or under a user-mode emulator, in the
// simulated handheld, against its input FIFO (/dev/input/event1).
// One test program per build (tests/handheld: build_under_test), each
// writing records in its build's layout.
#include "checks/case.h"
#include "checks/tools.h"

#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* program = "inputmon";
constexpr const char* device = "/dev/input/event1";
constexpr int case_seconds = 90;
// Generous: an emulated program on a busy two-core machine starts slowly.
constexpr int line_wait_ms = 20000;
// How long a test waits for output that must not come.
constexpr int quiet_wait_ms = 300;

// One record in the layout of the build under test, with a non-zero
// timestamp, so that a program reading the fields at the wrong offsets
// prints the wrong line.
std::vector<unsigned char> encode(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    const InputEvent event{type, code, value};
    return encode_events({&event, 1}, build_under_test().layout);
}

// Runs body in a fresh handheld with inputmon bound in, as one test, with
// the tool whose command words are `tool` (use_tool) in front.
void run_inputmon(const CaseBody& body, const std::string& tool = "")
{
    expect_case_passes(
        build_under_test(), program, 0,
        [&](Sandbox& sb, CaseEnv& env) {
            use_tool(env, tool);
            SandboxConfig config;
            config.programs = {program};
            if (prepare(sb, env, config)) {
                body(sb, env);
            }
        },
        case_seconds);
}

// Starts inputmon with args the way a user would; false after a recorded
// failure.
bool start(Sandbox& sb, Launch* launch, const std::vector<std::string>& args,
           const std::string& argv0 = {})
{
    LaunchOptions options;
    options.program = program;
    options.args = args;
    options.argv0 = argv0;
    std::string error;
    return expect(launch_program(sb, options, launch, &error) == 1, "launch: " + error);
}

// Waits until inputmon has ended by itself and expects the wait status.
bool expect_exit(Sandbox& sb, Launch& launch, const std::string& status)
{
    return expect(wait_launcher(sb, launch, line_wait_ms) == 1, "inputmon still running") &&
           expect_status(launch.status, status, "inputmon");
}

bool expect_line(Sandbox& sb, std::size_t* taken, const std::string& want)
{
    std::string line;
    return expect(next_output_line(sb, taken, &line, line_wait_ms) == 1,
                  "no line \"" + want + "\" within the wait") &&
           expect_equal(line, want, "inputmon's line");
}

bool send(Sandbox& sb, const std::vector<unsigned char>& bytes)
{
    return expect(send_input(sb, bytes) == 1, "cannot write to the input FIFO");
}

// The output beyond the first taken bytes after the quiet wait.
std::string output_after_quiet_wait(Sandbox& sb, std::size_t taken)
{
    wait_for(sb, quiet_wait_ms, [] { return false; });
    return sb.program_stdout.substr(taken);
}

// Expects inputmon still running, with nothing printed beyond the lines
// already taken and nothing at all on standard error, then stops it.
void expect_nothing_more(Sandbox& sb, Launch& launch, std::size_t taken)
{
    if (!expect(wait_launcher(sb, launch, 0) != 1, "inputmon ended by itself")) {
        return;
    }
    expect_equal(output_after_quiet_wait(sb, taken), "", "inputmon's further output");
    expect_equal(sb.program_stderr, "", "inputmon's standard error");
    kill(launch.launcher, SIGKILL);
    wait_launcher(sb, launch, line_wait_ms);
}

TEST(Inputmon, WithoutArgumentPrintsUsageWithNameAsInvokedAndExits1)
{
    // Under an emulator the program sees its path as argv[0].
    const std::string path = std::string(sandbox_program_dir) + "/" + program;
    std::vector<std::string> names = {path};
    if (build_under_test().emulator.empty()) {
        names.push_back("korvel-monitor");
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        run_inputmon([&](Sandbox& sb, CaseEnv&) {
            Launch launch;
            if (start(sb, &launch, {}, name == path ? "" : name) &&
                expect_exit(sb, launch, "exited 1")) {
                expect_equal(sb.program_stdout, "usage: " + name + " [device]\n",
                             "standard output");
                expect_equal(sb.program_stderr, "", "standard error");
            }
        });
    }
}

TEST(Inputmon, MissingDeviceReportsOpenFailureAndExitsNonZero)
{
    run_inputmon([](Sandbox& sb, CaseEnv&) {
        Launch launch;
        if (start(sb, &launch, {"/dev/input/absent"}) &&
            expect(wait_launcher(sb, launch, line_wait_ms) == 1,
                   "still running after the open failed")) {
            expect(WIFEXITED(launch.status) && WEXITSTATUS(launch.status) != 0,
                   "inputmon " + describe_status(launch.status) + ", want a non-zero exit");
            expect_equal(sb.program_stderr, "open: No such file or directory\n", "standard error");
            expect_equal(sb.program_stdout, "", "standard output");
        }
    });
}

// A path that opens but cannot be read as a device: the first read fails,
// and inputmon says why and ends with 1 instead of polling on.
TEST(Inputmon, DirectoryAsDeviceReportsReadFailureAndExits1)
{
    run_inputmon([](Sandbox& sb, CaseEnv&) {
        Launch launch;
        if (start(sb, &launch, {"/dev/input"}) && expect_exit(sb, launch, "exited 1")) {
            expect_equal(sb.program_stderr, "read: Is a directory\n", "standard error");
            expect_equal(sb.program_stdout, "", "standard output");
        }
    });
}

// A device that fails in the middle of a run (unplugged): the record
// already pending is read and printed by the first read, and the second
// read, failed by strace with EIO, ends inputmon with status 1.
TEST(Inputmon, DeviceFailingMidRunReportsReadFailureAndExits1)
{
    const std::string strace =
        strace_words({"-P", device, "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"});
    run_inputmon(
        [](Sandbox& sb, CaseEnv&) {
            Launch launch;
            if (!send(sb, encode(EV_KEY, 0x124, 1)) || !start(sb, &launch, {device}) ||
                !expect_exit(sb, launch, "exited 1")) {
                return;
            }
            expect_equal(sb.program_stdout, "button 0x124 pressed\n", "standard output");
            // glibc's text for EIO, and musl's (the armel build).
            expect(sb.program_stderr == "read: Input/output error\n" ||
                       sb.program_stderr == "read: I/O error\n",
                   "standard error: " + sb.program_stderr);
        },
        strace);
}

struct Step {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    const char* line;  // nullptr: the record prints nothing
};

TEST(Inputmon, PrintsEachRecordAsSoonAsItIsRead)
{
    // Each record is written only after the previous one's line has come
    // through the pipe, so every line must leave inputmon unbuffered.
    const Step steps[] = {
        {EV_KEY, 0x120, 1, "button 0x120 pressed"},
        {EV_SYN, SYN_REPORT, 0, nullptr},
        {EV_KEY, 0x120, 2, "button 0x120 pressed"},
        {EV_KEY, 0x120, 0, "button 0x120 released"},
        {EV_ABS, ABS_X, 0x7f, "x = 0x7f"},
        {EV_ABS, ABS_X, -2, "x = 0xfffffffe"},
        {EV_ABS, ABS_X, 0x12345678, "x = 0x12345678"},
        {EV_ABS, ABS_Y, -1, "y = 0xffffffff"},
        {EV_ABS, ABS_Y, 0x10000, "y = 0x10000"},
        {EV_ABS, ABS_PRESSURE, 9, "type = 0x3, code = 0x18"},
        {EV_REL, REL_Y, 4, "type = 0x2, code = 0x1"},
        {EV_SYN, SYN_REPORT, 0, nullptr},
        {EV_KEY, 0x12a, 1, "button 0x12a pressed"},
    };
    run_inputmon([&](Sandbox& sb, CaseEnv&) {
        Launch launch;
        std::size_t taken = 0;
        if (!start(sb, &launch, {device})) {
            return;
        }
        for (const Step& step : steps) {
            SCOPED_TRACE(step.line != nullptr ? step.line : "sync");
            if (!send(sb, encode(step.type, step.code, step.value)) ||
                (step.line != nullptr && !expect_line(sb, &taken, step.line))) {
                return;
            }
        }
        expect_nothing_more(sb, launch, taken);
    });
}

TEST(Inputmon, RecordSplitAcrossTwoWritesPrintsOnceWhole)
{
    run_inputmon([](Sandbox& sb, CaseEnv&) {
        const std::vector<unsigned char> press = encode(EV_KEY, 0x121, 1);
        const auto first = static_cast<std::ptrdiff_t>(press.size() / 2 + 1);
        Launch launch;
        std::size_t taken = 0;
        if (!start(sb, &launch, {device}) ||
            !send(sb, std::vector<unsigned char>(press.begin(), press.begin() + first))) {
            return;
        }
        expect_equal(output_after_quiet_wait(sb, 0), "", "output after part of a record");
        if (!send(sb, std::vector<unsigned char>(press.begin() + first, press.end())) ||
            !expect_line(sb, &taken, "button 0x121 pressed")) {
            return;
        }
        // The records after the split one are still read at their boundaries.
        if (send(sb, encode(EV_KEY, 0x121, 0)) &&
            expect_line(sb, &taken, "button 0x121 released")) {
            expect_nothing_more(sb, launch, taken);
        }
    });
}

TEST(Inputmon, BatchLargerThanOneReadPrintsEveryRecordInOrder)
{
    // 40 records in one write: inputmon takes 16 per read.
    constexpr int count = 40;
    run_inputmon([](Sandbox& sb, CaseEnv&) {
        std::vector<InputEvent> events;
        for (int i = 0; i < count; ++i) {
            events.push_back({EV_ABS, ABS_X, i});
            events.push_back({EV_SYN, SYN_REPORT, 0});
        }
        const std::vector<unsigned char> batch = encode_events(events, sb.target.layout);
        expect_equal(static_cast<long>(batch.size()),
                     static_cast<long>(2 * count * record_size(sb.target.layout)), "batch size");
        Launch launch;
        std::size_t taken = 0;
        if (!start(sb, &launch, {device}) || !send(sb, batch)) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "x = 0x%x", static_cast<unsigned int>(i));
            if (!expect_line(sb, &taken, expected)) {
                return;
            }
        }
        expect_nothing_more(sb, launch, taken);
    });
}

TEST(Inputmon, ArgumentsAfterTheDeviceAreIgnored)
{
    run_inputmon([](Sandbox& sb, CaseEnv&) {
        Launch launch;
        std::size_t taken = 0;
        if (start(sb, &launch, {device, "/dev/input/absent", "--help"}) &&
            send(sb, encode(EV_KEY, 0x122, 1)) && expect_line(sb, &taken, "button 0x122 pressed")) {
            expect_nothing_more(sb, launch, taken);
        }
    });
}

// A FIFO that no one has opened for writing: a blocking open would wait
// for a writer, so inputmon opens it without blocking and has it open at
// once; the records of a writer that comes later are printed.
TEST(Inputmon, DeviceWithoutWriterIsOpenedAtOnce)
{
    run_inputmon([](Sandbox& sb, CaseEnv&) {
        const std::string path = "/tmp/no-writer";
        Launch launch;
        std::size_t taken = 0;
        if (!expect(mkfifo(path.c_str(), 0600) == 0, "mkfifo " + path) ||
            !start(sb, &launch, {path})) {
            return;
        }
        // Under an emulator: the emulator's host descriptor of the open.
        expect(wait_for(sb, line_wait_ms,
                        [&] {
                            const std::vector<std::string> files = open_files(launch.launcher);
                            return std::find(files.begin(), files.end(), path) != files.end();
                        }),
               "inputmon is still in its open of a FIFO without a writer");
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (!expect(writer >= 0, "open " + path + " for writing")) {
            return;
        }
        const std::vector<unsigned char> press = encode(EV_KEY, 0x123, 1);
        const bool written =
            write(writer, press.data(), press.size()) == static_cast<ssize_t>(press.size());
        if (expect(written, "write a record into " + path)) {
            expect_line(sb, &taken, "button 0x123 pressed");
        }
        close(writer);
        expect_nothing_more(sb, launch, taken);
    });
}

}  // namespace
