#include "korvel/daemon.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// In a child of the test, which is no daemon yet: a descriptor without
// close-on-exec, as every one that came through exec is, is closed; one with
// it, opened in the process itself (as an emulator's log is), stays open,
// and so do the standard descriptors.
void close_inherited_then_report()
{
    const int inherited = open("/dev/null", O_RDONLY);
    const int own = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (inherited < 3 || own < 3) {
        std::fputs("cannot open /dev/null\n", stderr);
        _exit(2);
    }
    close_inherited();
    const bool inherited_closed = fcntl(inherited, F_GETFD) == -1 && errno == EBADF;
    const bool own_open = fcntl(own, F_GETFD) == FD_CLOEXEC;
    const bool standard_open = fcntl(2, F_GETFD) >= 0 && fcntl(1, F_GETFD) >= 0;
    std::fprintf(stderr, "inherited closed %d, own open %d, standard open %d\n", inherited_closed,
                 own_open, standard_open);
    _exit(inherited_closed && own_open && standard_open ? 0 : 1);
}

TEST(CloseInheritedDeathTest, ClosesOnlyDescriptorsWithoutCloseOnExec)
{
    EXPECT_EXIT(close_inherited_then_report(), testing::ExitedWithCode(0),
                "inherited closed 1, own open 1, standard open 1");
}

// The lock file lies in world-writable /tmp and the daemon runs as root:
// whatever was planted there is neither opened nor followed, but replaced by
// a new lock file of the daemon's; only its own lock file is kept as it is.
class LockPath : public testing::TestWithParam<EntryKind> {};

TEST_P(LockPath, AnyPlantedEntryIsReplacedUnopened)
{
    const Entry entry = GetParam().entry;
    TempDir dir;
    const std::string lock = dir / "Korvel.daemon";
    const std::string target = dir / "precious";
    ASSERT_TRUE(plant(entry, lock, target));
    // Another user's entry where that can be made; the daemon's own link
    // counts as foreign here just the same.
    const bool foreign = geteuid() == 0 && give_away(lock);
    struct stat before {};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);
    const int fifo = entry == Entry::fifo ? fill_fifo(lock, planted_text) : -1;

    const int fd = open_lock_file(lock.c_str());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat opened {};
    ASSERT_EQ(fstat(fd, &opened), 0);
    close(fd);
    if (fifo >= 0) {
        close(fifo);
    }
    EXPECT_TRUE(S_ISREG(opened.st_mode));
    EXPECT_EQ(opened.st_uid, geteuid());
    const bool kept = entry == Entry::file && !foreign;
    // tmpfs hands a freed inode number out again at once: the size and the
    // mode tell the planted file from a new one.
    EXPECT_EQ(opened.st_mode & 07777, kept ? before.st_mode & 07777 : 0640);
    EXPECT_EQ(opened.st_size, kept ? static_cast<off_t>(std::strlen(planted_text)) : 0);
    EXPECT_EQ(entry_type(lock), static_cast<mode_t>(S_IFREG));
    if (entry == Entry::link_outside) {
        EXPECT_EQ(read_file(target), planted_text);
    }
    EXPECT_EQ(entry_type(target), target_type(entry));
}

// A directory at the lock path fails the start instead (see below).
std::vector<EntryKind> kinds_but_directory()
{
    std::vector<EntryKind> kinds;
    for (const EntryKind& kind : entry_kinds) {
        if (kind.entry != Entry::directory) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockPath, testing::ValuesIn(kinds_but_directory()),
                         case_name<EntryKind>);

// A second name of the daemon's own lock file (anybody's hard link to it)
// makes it a file that is replaced, and the other name keeps its content.
TEST(LockPath, HardLinkedFileIsReplaced)
{
    TempDir dir;
    const std::string lock = dir / "Korvel.daemon";
    write_file(dir / "other", "keep me");
    ASSERT_EQ(link((dir / "other").c_str(), lock.c_str()), 0);
    const int fd = open_lock_file(lock.c_str());
    ASSERT_GE(fd, 0);
    struct stat opened {};
    ASSERT_EQ(fstat(fd, &opened), 0);
    close(fd);
    EXPECT_EQ(opened.st_nlink, 1u);
    EXPECT_EQ(read_file(dir / "other"), "keep me");
}

TEST(DaemonizeDeathTest, DirectoryAtTheLockPathEndsTheProcess)
{
    TempDir dir;
    const std::string lock = dir / "Korvel.daemon";
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    EXPECT_EQ(open_lock_file(lock.c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EXIT(daemonize(lock.c_str()), testing::ExitedWithCode(1), "");
    EXPECT_EQ(entry_type(lock), static_cast<mode_t>(S_IFDIR));
}

}  // namespace
