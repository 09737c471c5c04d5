#include "korvel/daemon.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

TEST(ChildHandlerDeathTest, HandshakeSignalsEndTheProcessWithTheirStatus)
{
    EXPECT_EXIT(child_handler(SIGUSR1), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(child_handler(SIGALRM), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(child_handler(SIGCHLD), testing::ExitedWithCode(1), "");
}

TEST(ChildHandlerDeathTest, OtherSignalsReturn)
{
    const auto handle_then_exit = [](int signum) {
        child_handler(signum);
        _exit(42);
    };
    EXPECT_EXIT(handle_then_exit(SIGHUP), testing::ExitedWithCode(42), "");
    EXPECT_EXIT(handle_then_exit(SIGTERM), testing::ExitedWithCode(42), "");
}

// A stop raised while the stops are held waits: the code after it still
// runs, and the stop acts, with its own status, once they are released.
void stop_while_held(int signum)
{
    struct sigaction action {};
    action.sa_handler = child_handler;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGALRM, &action, nullptr);
    std::signal(SIGTERM, SIG_DFL);
    const sigset_t held = hold_stop_signals();
    raise(signum);
    std::fputs("still running\n", stderr);
    release_stop_signals(held);
    _exit(42);
}

TEST(StopSignalsDeathTest, HeldStopsActOnceReleased)
{
    EXPECT_EXIT(stop_while_held(SIGUSR1), testing::ExitedWithCode(0), "still running");
    EXPECT_EXIT(stop_while_held(SIGALRM), testing::ExitedWithCode(1), "still running");
    EXPECT_EXIT(stop_while_held(SIGTERM), testing::KilledBySignal(SIGTERM), "still running");
}

TEST(DaemonizeDeathTest, UncreatableLockFileEndsTheProcessBeforeForking)
{
    TempDir dir;
    const std::string lock = dir / "missing-dir/Korvel.daemon";

    EXPECT_EXIT(daemonize(lock.c_str()), testing::ExitedWithCode(1), "");
    EXPECT_NE(access(lock.c_str(), F_OK), 0);
}

// The lock file lies in world-writable /tmp and the daemon runs as root: a
// link planted there must neither be followed nor its target created.
TEST(DaemonizeDeathTest, SymbolicLinkAtTheLockPathIsRefused)
{
    TempDir dir;
    const std::string lock = dir / "Korvel.daemon";
    const std::string target = dir / "precious";
    const std::string dangling_target = dir / "created-by-nobody";
    write_file(target, "keep me");

    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    EXPECT_EXIT(daemonize(lock.c_str()), testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(target), "keep me");

    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(symlink(dangling_target.c_str(), lock.c_str()), 0);
    EXPECT_EXIT(daemonize(lock.c_str()), testing::ExitedWithCode(1), "");
    EXPECT_NE(access(dangling_target.c_str(), F_OK), 0);
}

}  // namespace
