// Runs the shipped inputmon, natively or under a user-mode emulator, against
// a FIFO that stands in for the input event device.
// One test program per build (tests/handheld: build_under_test), each
// writing records in its build's layout.
#include "checks/case.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The monitor of this test program's build, and how to run it.
struct Target {
    RecordLayout layout = RecordLayout::native;
    std::vector<std::string> emulator;  // empty: run the program natively
    std::string program;
};

Target target_under_test()
{
    const Build build = build_under_test();
    return {build.layout, build.emulator, build.inputmon};
}

const Target target = target_under_test();

// Generous: an emulated program on a busy two-core machine starts slowly.
constexpr auto line_wait = std::chrono::seconds(20);
constexpr auto exit_wait = std::chrono::seconds(20);
// How long a test waits for output that must not come.
constexpr auto quiet_wait = std::chrono::milliseconds(300);

// One record in the target's layout, with a non-zero timestamp, so that a
// program reading the fields at the wrong offsets prints the wrong line.
std::string encode(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    const InputEvent event{type, code, value};
    const std::vector<unsigned char> bytes = encode_events({&event, 1}, target.layout);
    return {bytes.begin(), bytes.end()};
}

std::size_t record_size()
{
    return ::record_size(target.layout);
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(written, 0) << std::strerror(errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads what is available on `fd` within `wait`, appending to `text`.
// Returns false at end of file.
bool read_some(int fd, std::string& text, std::chrono::milliseconds wait)
{
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled <= 0) {
        return true;
    }
    std::array<char, 4096> chunk{};
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got <= 0) {
        return got < 0 && errno == EINTR;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// The program under test, with its standard output and standard error on
// pipes. Killed and reaped when it goes out of scope.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string out_text;  // read from `out` but not yet taken as a line
    std::string err_text;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        stop();
        for (const int fd : {out, err}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// Starts the program with `args`, behind the command words of a tool
// (looked up in PATH) when `tool` is not empty. `name` is the argv[0] it
// sees when run natively and alone; under an emulator it sees its path.
void start(Child& child, const std::vector<std::string>& args, const std::string& name = {},
           const std::vector<std::string>& tool = {})
{
    std::vector<std::string> command = tool;
    command.insert(command.end(), target.emulator.begin(), target.emulator.end());
    command.push_back(target.emulator.empty() && tool.empty() && !name.empty() ? name
                                                                               : target.program);
    command.insert(command.end(), args.begin(), args.end());
    const std::string path = command.front() == name ? target.program : command.front();

    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    child.out = out_pipe[0];
    child.err = err_pipe[0];

    std::fflush(nullptr);
    child.pid = fork();
    ASSERT_GE(child.pid, 0) << std::strerror(errno);
    if (child.pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
            dup2(err_pipe[1], STDERR_FILENO) < 0) {
            _exit(126);
        }
        execvp(path.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
}

// Waits for the next whole line on the child's standard output.
std::optional<std::string> next_line(Child& child)
{
    const auto deadline = Clock::now() + line_wait;
    for (;;) {
        const std::size_t end = child.out_text.find('\n');
        if (end != std::string::npos) {
            std::string line = child.out_text.substr(0, end);
            child.out_text.erase(0, end + 1);
            return line;
        }
        if (Clock::now() >= deadline ||
            !read_some(child.out, child.out_text, left_until(deadline))) {
            return std::nullopt;
        }
    }
}

// Whatever the child prints within the quiet wait.
std::string output_within_quiet_wait(Child& child)
{
    const auto deadline = Clock::now() + quiet_wait;
    while (Clock::now() < deadline && read_some(child.out, child.out_text, left_until(deadline))) {
    }
    return child.out_text;
}

// Reads both streams to end of file; used once the child has ended.
void drain(Child& child)
{
    const auto deadline = Clock::now() + exit_wait;
    bool out_open = true;
    bool err_open = true;
    while ((out_open || err_open) && Clock::now() < deadline) {
        if (out_open) {
            out_open = read_some(child.out, child.out_text, std::chrono::milliseconds(10));
        }
        if (err_open) {
            err_open = read_some(child.err, child.err_text, std::chrono::milliseconds(10));
        }
    }
}

// The child's wait status once it has exited by itself, or nothing if it is
// still running at the deadline.
std::optional<int> wait_for_exit(Child& child)
{
    const auto deadline = Clock::now() + exit_wait;
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            child.pid = -1;
            drain(child);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Kills the still running child and checks that it printed nothing beyond
// the lines already taken and nothing at all on standard error.
void expect_nothing_more(Child& child)
{
    ASSERT_GT(child.pid, 0) << "inputmon ended by itself";
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "inputmon ended by itself";
    child.stop();
    drain(child);
    EXPECT_EQ(child.out_text, "");
    EXPECT_EQ(child.err_text, "");
}

// A FIFO standing in for the device. The test holds it open read-write:
// on Linux that never blocks, keeps the FIFO's buffer alive before inputmon
// opens it, and leaves a writer so inputmon never sees end of file.
struct FakeDevice {
    TempDir dir;
    std::string path = dir / "event1";
    int fd = -1;

    FakeDevice()
    {
        if (mkfifo(path.c_str(), 0600) == 0) {
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
    }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
    ~FakeDevice()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

class Inputmon : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(device.fd, 0) << device.path << ": " << std::strerror(errno);
    }

    FakeDevice device;
    Child child;
};

std::vector<std::string> invocation_names()
{
    if (!target.emulator.empty()) {
        return {target.program};
    }
    return {target.program, "korvel-monitor"};
}

TEST_F(Inputmon, WithoutArgumentPrintsUsageWithNameAsInvokedAndExits1)
{
    for (const std::string& name : invocation_names()) {
        SCOPED_TRACE(name);
        Child run;
        start(run, {}, name);
        const std::optional<int> status = wait_for_exit(run);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(run.out_text, "usage: " + name + " [device]\n");
        EXPECT_EQ(run.err_text, "");
    }
}

TEST_F(Inputmon, MissingDeviceReportsOpenFailureAndExitsNonZero)
{
    start(child, {device.dir / "absent"});
    const std::optional<int> status = wait_for_exit(child);
    ASSERT_TRUE(status.has_value()) << "still running after the open failed";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(child.err_text, "open: No such file or directory\n");
    EXPECT_EQ(child.out_text, "");
}

// A path that opens but cannot be read as a device: the first read fails,
// and inputmon says why and ends with 1 instead of polling on.
TEST_F(Inputmon, DirectoryAsDeviceReportsReadFailureAndExits1)
{
    start(child, {device.dir.path});
    const std::optional<int> status = wait_for_exit(child);
    ASSERT_TRUE(status.has_value()) << "still running on a directory";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(child.err_text, "read: Is a directory\n");
    EXPECT_EQ(child.out_text, "");
}

// A device that fails in the middle of a run (unplugged): the record
// already pending is read and printed by the first read, and the second
// read, failed by strace with EIO, ends inputmon with status 1.
TEST_F(Inputmon, DeviceFailingMidRunReportsReadFailureAndExits1)
{
    write_all(device.fd, encode(EV_KEY, 0x124, 1));
    start(child, {device.path}, {},
          // A sanitized build's leak check cannot run under a tracer.
          {"strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-P",
           device.path, "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"});
    const std::optional<int> status = wait_for_exit(child);
    ASSERT_TRUE(status.has_value()) << "still running after the device failed";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(child.out_text, "button 0x124 pressed\n");
    // glibc's text for EIO, and musl's (the armel build).
    EXPECT_TRUE(child.err_text == "read: Input/output error\n" ||
                child.err_text == "read: I/O error\n")
        << child.err_text;
}

struct Step {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    const char* line;  // nullptr: the record prints nothing
};

TEST_F(Inputmon, PrintsEachRecordAsSoonAsItIsRead)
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
    start(child, {device.path});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line != nullptr ? step.line : "sync");
        write_all(device.fd, encode(step.type, step.code, step.value));
        if (step.line != nullptr) {
            ASSERT_EQ(next_line(child), step.line);
        }
    }
    expect_nothing_more(child);
}

TEST_F(Inputmon, RecordSplitAcrossTwoWritesPrintsOnceWhole)
{
    const std::string press = encode(EV_KEY, 0x121, 1);
    const std::size_t first = press.size() / 2 + 1;
    start(child, {device.path});

    write_all(device.fd, press.substr(0, first));
    EXPECT_EQ(output_within_quiet_wait(child), "") << "printed part of a record";
    write_all(device.fd, press.substr(first));
    ASSERT_EQ(next_line(child), "button 0x121 pressed");
    // The records after the split one are still read at their boundaries.
    write_all(device.fd, encode(EV_KEY, 0x121, 0));
    EXPECT_EQ(next_line(child), "button 0x121 released");
    expect_nothing_more(child);
}

TEST_F(Inputmon, BatchLargerThanOneReadPrintsEveryRecordInOrder)
{
    // 40 records in one write: inputmon takes 16 per read.
    constexpr int count = 40;
    std::string batch;
    for (int i = 0; i < count; ++i) {
        batch += encode(EV_ABS, ABS_X, i);
        batch += encode(EV_SYN, SYN_REPORT, 0);
    }
    ASSERT_EQ(batch.size(), 2 * count * record_size());
    start(child, {device.path});
    write_all(device.fd, batch);
    for (int i = 0; i < count; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "x = 0x%x", static_cast<unsigned int>(i));
        ASSERT_EQ(next_line(child), expected);
    }
    expect_nothing_more(child);
}

TEST_F(Inputmon, ArgumentsAfterTheDeviceAreIgnored)
{
    start(child, {device.path, device.dir / "absent", "--help"});
    write_all(device.fd, encode(EV_KEY, 0x122, 1));
    EXPECT_EQ(next_line(child), "button 0x122 pressed");
    expect_nothing_more(child);
}

// Whether pid holds a descriptor open on path: under an emulator, the
// emulator's host descriptor of the program's open.
bool holds_open(pid_t pid, const std::string& path)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 0; fd < 64; ++fd) {
        std::array<char, 4096> linked{};
        const std::string link = dir + "/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), linked.data(), linked.size() - 1);
        if (length > 0 &&
            std::string_view(linked.data(), static_cast<std::size_t>(length)) == path) {
            return true;
        }
    }
    return false;
}

// A FIFO that no one has opened for writing: a blocking open would wait
// for a writer, so inputmon opens it without blocking and has it open at
// once; the records of a writer that comes later are printed.
TEST_F(Inputmon, DeviceWithoutWriterIsOpenedAtOnce)
{
    const std::string path = device.dir / "no-writer";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    start(child, {path});
    const auto deadline = Clock::now() + line_wait;
    bool opened = false;
    while (!(opened = holds_open(child.pid, path)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(opened) << "inputmon is still in its open of a FIFO without a writer";
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    write_all(writer, encode(EV_KEY, 0x123, 1));
    EXPECT_EQ(next_line(child), "button 0x123 pressed");
    close(writer);
    expect_nothing_more(child);
}

}  // namespace
