#include "korvel/daemon.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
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
    {
        const StopSignalHold hold;
        raise(signum);
        std::fputs("still running\n", stderr);
    }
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

// Where nobody else can rename the daemon's own lock file away, it is kept
// as it is and held; in a directory others may write without the sticky bit
// whatever stands there could have been swapped in since it was looked at,
// so even the daemon's own file is removed unopened and made anew.
struct LockDirRow {
    const char* name;
    mode_t mode;         // of the directory holding the lock file
    bool others_own_it;  // the directory is another user's (needs root)
    bool kept;           // the daemon's own file is opened as it is
};

constexpr LockDirRow lock_dir_rows[] = {
    {"private", 0700, false, true},
    {"sticky_world_writable", 01777, false, true},
    {"sticky_group_writable", 01770, false, true},
    {"world_writable", 0777, false, false},
    {"group_writable", 0770, false, false},
    {"sticky_of_another_user", 01777, true, false},
    {"private_of_another_user", 0755, true, false},
};

class LockDirectory : public testing::TestWithParam<LockDirRow> {};

TEST_P(LockDirectory, OwnLockFileKeptOnlyWhereNobodyElseCanSwapIt)
{
    const LockDirRow& row = GetParam();
    TempDir scratch;
    const std::string dir = scratch / "tmp";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string lock = dir + "/Korvel.daemon";
    write_file(lock, planted_text);
    ASSERT_EQ(chmod(lock.c_str(), 0604), 0);
    if (row.others_own_it) {
        if (geteuid() != 0 || !give_away(dir)) {
            GTEST_SKIP() << "giving the directory to another user needs root";
        }
    }
    ASSERT_EQ(chmod(dir.c_str(), row.mode), 0);
    struct stat before {};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);

    const int fd = open_lock_file(lock.c_str());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat opened {};
    ASSERT_EQ(fstat(fd, &opened), 0);
    struct stat named {};
    ASSERT_EQ(lstat(lock.c_str(), &named), 0);
    close(fd);
    EXPECT_EQ(opened.st_ino, named.st_ino) << "the file held is not the one at the lock path";
    EXPECT_TRUE(S_ISREG(opened.st_mode));
    EXPECT_EQ(opened.st_uid, geteuid());
    EXPECT_EQ(opened.st_nlink, 1U);
    // tmpfs hands a freed inode number out again at once: the size and the
    // mode tell the kept file from a new one.
    EXPECT_EQ(opened.st_mode & 07777, row.kept ? 0604U : 0640U);
    EXPECT_EQ(opened.st_size, row.kept ? static_cast<off_t>(std::strlen(planted_text)) : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LockDirectory, testing::ValuesIn(lock_dir_rows),
                         case_name<LockDirRow>);

// Runs `body` in a child of the test as the account nobody, which passes
// its result on as the exit status; 77 where the test cannot switch users.
template <typename Body>
int as_other_user(Body body)
{
    if (geteuid() != 0) {
        return 77;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(other_user, other_user, other_user) != 0 ||
            setresuid(other_user, other_user, other_user) != 0) {
            _exit(77);
        }
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// An unprivileged start in root's sticky directory (/tmp): its own lock file
// is kept as root's start keeps root's, nobody else can rename it away there;
// root's lock file it may neither open nor remove, refused as an open of it
// would be (EACCES), and the file stays as it was.
struct UnprivilegedRow {
    const char* name;
    bool lock_of_roots;  // else the unprivileged user's own
    mode_t lock_mode;
    int want;  // 0 the file kept and held, 1 refused with EACCES
};

constexpr UnprivilegedRow unprivileged_rows[] = {
    {"own_lock_file_kept", false, 0600, 0},
    {"roots_lock_file_refused", true, 0640, 1},
};

class UnprivilegedStart : public testing::TestWithParam<UnprivilegedRow> {};

TEST_P(UnprivilegedStart, InRootsStickyDirectory)
{
    const UnprivilegedRow& row = GetParam();
    TempDir scratch;
    const std::string dir = scratch / "tmp";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
    const std::string lock = dir + "/Korvel.daemon";
    write_file(lock, planted_text);
    ASSERT_EQ(chmod(lock.c_str(), row.lock_mode), 0);
    if (geteuid() != 0 || (!row.lock_of_roots && !give_away(lock))) {
        GTEST_SKIP() << "switching to the account nobody needs root";
    }
    struct stat before {};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);

    // 0 kept and held, 1 refused with EACCES; 2 another file held, 3 another
    // error.
    const int got = as_other_user([&lock, &before] {
        const int fd = open_lock_file(lock.c_str());
        if (fd < 0) {
            return errno == EACCES ? 1 : 3;
        }
        struct stat opened {};
        const bool same = fstat(fd, &opened) == 0 && opened.st_ino == before.st_ino &&
                          opened.st_mode == before.st_mode && opened.st_size == before.st_size;
        return same ? 0 : 2;
    });
    if (got == 77) {
        GTEST_SKIP() << "the account nobody cannot be switched to here";
    }
    EXPECT_EQ(got, row.want);
    struct stat after {};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read_file(lock), planted_text);
}

INSTANTIATE_TEST_SUITE_P(Owners, UnprivilegedStart, testing::ValuesIn(unprivileged_rows),
                         case_name<UnprivilegedRow>);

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

// In a child of the test: the descriptors among 0 to 2 named in `closed`
// are closed, standard output (when open) is a pipe. After the step each of
// the three is open, the closed ones on /dev/null, the others as they were,
// and the next file opened lands above them.
struct StandardRow {
    const char* name;
    std::array<bool, 3> closed;
};

constexpr StandardRow standard_rows[] = {
    {"none_closed", {false, false, false}}, {"input_closed", {true, false, false}},
    {"error_closed", {false, false, true}}, {"output_closed", {false, true, false}},
    {"all_closed", {true, true, true}},     {"input_and_error_closed", {true, false, true}},
};

class StandardDescriptors : public testing::TestWithParam<StandardRow> {};

std::string fd_path(int fd)
{
    std::array<char, 256> target{};
    std::array<char, 32> link{};
    std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link.data(), target.data(), target.size() - 1);
    return got > 0 ? std::string(target.data(), static_cast<std::size_t>(got)) : std::string();
}

int open_standard_then_report(const StandardRow& row)
{
    std::array<int, 2> pipe_ends{};
    if (pipe(pipe_ends.data()) != 0 || dup2(pipe_ends[1], 1) != 1) {
        return 10;
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    std::array<std::string, 3> before{};
    for (int fd = 0; fd <= 2; ++fd) {
        before.at(static_cast<std::size_t>(fd)) = fd_path(fd);
        if (row.closed.at(static_cast<std::size_t>(fd))) {
            close(fd);
        }
    }
    open_standard_descriptors();
    int wrong = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        const auto at = static_cast<std::size_t>(fd);
        const std::string want = row.closed.at(at) ? "/dev/null" : before.at(at);
        if (fcntl(fd, F_GETFD) != 0 || fd_path(fd) != want) {
            wrong |= 1 << fd;
        }
    }
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return next < 3 ? 20 : wrong;
}

TEST_P(StandardDescriptors, ClosedOnesOpenOnDevNullOthersAsInherited)
{
    const StandardRow& row = GetParam();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(open_standard_then_report(row));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Bits 1 << fd: that descriptor was wrong; 20: the next open took 0-2.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardDescriptors, testing::ValuesIn(standard_rows),
                         case_name<StandardRow>);

}  // namespace
