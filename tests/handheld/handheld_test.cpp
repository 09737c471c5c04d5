// The simulated handheld itself, where a fault of its own would hide the
// daemon's: what the programs inside see of the test's environment and of
// the trace directory.
#include "checks/case_name.h"
#include "checks/tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

constexpr int case_seconds = 60;

// Sets KORVEL_TRACE_DIR for one test and restores the old value.
struct TraceDir {
    TempDir dir;
    std::string old;
    bool had = false;

    TraceDir()
    {
        if (const char* value = std::getenv("KORVEL_TRACE_DIR")) {
            old = value;
            had = true;
        }
        setenv("KORVEL_TRACE_DIR", dir.path.c_str(), 1);
    }
    TraceDir(const TraceDir&) = delete;
    TraceDir& operator=(const TraceDir&) = delete;
    ~TraceDir()
    {
        if (had) {
            setenv("KORVEL_TRACE_DIR", old.c_str(), 1);
        } else {
            unsetenv("KORVEL_TRACE_DIR");
        }
    }
};

// Under /tmp the directory would be covered by the sandbox's own /tmp
// without the bind.
TEST(Handheld, FileWrittenInTraceDirOutlivesTheSandbox)
{
    TraceDir trace;
    const std::string path = trace.dir / "written-inside";
    expect_case_passes(
        build_under_test(), daemon_name(capture_depths().front()), capture_depths().front(),
        [&](Sandbox&, CaseEnv&) {
            std::ofstream out(path);
            out << "from the sandbox\n";
            out.close();
            expect(static_cast<bool>(out), "write " + path + " inside the sandbox");
        },
        case_seconds);
    EXPECT_EQ(read_file(path), "from the sandbox\n");
}

TEST(Handheld, RelativeTraceDirIsAnError)
{
    TraceDir trace;
    setenv("KORVEL_TRACE_DIR", "relative/dir", 1);
    const int result = run_case(
        build_under_test(), daemon_name(capture_depths().front()), capture_depths().front(),
        [](Sandbox& sb, CaseEnv& env) {
            std::string error;
            expect(sandbox_prepare(sb, env.target, default_config(env), &error) == -1,
                   "the sandbox was prepared with a relative KORVEL_TRACE_DIR");
            expect(error.find("KORVEL_TRACE_DIR") != std::string::npos, "the error: " + error);
        },
        case_seconds);
    if (result == sandbox_skip) {
        GTEST_SKIP() << "no namespaces here";
    }
    EXPECT_EQ(result, sandbox_pass);
}

// The daemon sees the test's QEMU_* variables: under an emulator, a log the
// emulator writes into the trace directory is there after the sandbox.
class EmulatorTrace : public testing::TestWithParam<Build> {};

TEST_P(EmulatorTrace, EmulatorLogReachesTheTraceDir)
{
    TraceDir trace;
    const std::string log = trace.dir / "qemu.log";
    setenv("QEMU_STRACE", "1", 1);
    setenv("QEMU_LOG_FILENAME", log.c_str(), 1);
    const int depth = capture_depths().front();
    expect_case_passes(
        GetParam(), daemon_name(depth), depth,
        [](Sandbox& sb, CaseEnv& env) {
            Launch launch;
            const pid_t daemon = prepare_and_start(sb, env, default_config(env), &launch);
            if (daemon > 0) {
                finish(sb, daemon);
            }
        },
        case_seconds);
    unsetenv("QEMU_STRACE");
    unsetenv("QEMU_LOG_FILENAME");
    const std::string text = read_file(log);
    EXPECT_NE(text.find("/dev/input/event1"), std::string::npos)
        << "the emulator's log names no open of the input device:\n"
        << text.substr(0, 2000);
}

// The cross builds run under qemu; the host's programs run directly, or
// behind a tool (KORVEL_HOST_FRONT) that is no emulator.
std::vector<Build> emulated_builds()
{
    const Build build = build_under_test();
    return build.name == "host" ? std::vector<Build>{} : std::vector<Build>{build};
}

// Only a build under an emulator has one to trace.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EmulatorTrace);
INSTANTIATE_TEST_SUITE_P(Handheld, EmulatorTrace, testing::ValuesIn(emulated_builds()),
                         case_name<Build>);

}  // namespace
