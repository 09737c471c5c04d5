// Looking, opening as the wanted type, comparing: each row plants one entry
// and says whether each kind of want opens it.
#include "file/entry.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct EntryCase {
    const char* name = "";
    Entry entry = Entry::file;
    bool foreign = false;      // planted by another user (needs root)
    bool second_name = false;  // hard-linked to a second name as well
    bool directory = false;    // opened as Want::directory
    bool file = false;         // ... as Want::file
    bool own_file = false;     // ... as Want::own_file
};

const EntryCase entry_cases[] = {
    {.name = "own_file", .entry = Entry::file, .file = true, .own_file = true},
    {.name = "file_of_another_user", .entry = Entry::file, .foreign = true, .file = true},
    {.name = "file_with_a_second_name", .entry = Entry::file, .second_name = true, .file = true},
    {.name = "directory", .entry = Entry::directory, .directory = true},
    {.name = "link_to_a_file", .entry = Entry::link_outside},
    {.name = "link_to_a_directory", .entry = Entry::link_to_dir},
    {.name = "dangling_link", .entry = Entry::dangling_link},
    {.name = "fifo_with_a_writer", .entry = Entry::fifo},
    {.name = "socket", .entry = Entry::socket},
    {.name = "device_node", .entry = Entry::device},
};

class OpenLooked : public testing::TestWithParam<EntryCase> {};

TEST_P(OpenLooked, OpensOnlyTheWantedType)
{
    const EntryCase& c = GetParam();
    if ((c.foreign || c.entry == Entry::device) && geteuid() != 0) {
        GTEST_SKIP() << "planting another user's entries and device nodes needs root";
    }
    TempDir dir;
    const std::string path = dir / "entry";
    ASSERT_TRUE(plant(c.entry, path, dir / "outside")) << "a device node needs a file system "
                                                          "without nodev";
    if (c.foreign) {
        ASSERT_TRUE(give_away(path));
    }
    if (c.second_name) {
        ASSERT_EQ(link(path.c_str(), (dir / "second").c_str()), 0);
    }
    // A FIFO that somebody holds open for writing: opening it would not
    // block, but it is still never kept open.
    const int writer = c.entry == Entry::fifo ? fill_fifo(path, planted_text) : -1;
    const int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);

    const struct {
        Want want;
        bool opens;
    } wants[] = {
        {Want::directory, c.directory},
        {Want::file, c.file},
        {Want::own_file, c.own_file},
    };
    for (const auto& w : wants) {
        struct stat seen {};
        const int fd = open_looked(holder, "entry", w.want, O_RDONLY, &seen);
        EXPECT_EQ(fd >= 0, w.opens) << static_cast<int>(w.want);
        EXPECT_EQ(seen.st_mode & S_IFMT, planted_type(c.entry));
        if (fd >= 0) {
            struct stat opened {};
            ASSERT_EQ(fstat(fd, &opened), 0);
            EXPECT_TRUE(same_entry(opened, seen));
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        }
    }
    close(holder);
    if (writer >= 0) {
        close(writer);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenLooked, testing::ValuesIn(entry_cases), case_name<EntryCase>);

TEST(OpenLooked, NothingThereIsENOENT)
{
    TempDir dir;
    struct stat seen {};
    errno = 0;
    EXPECT_EQ(open_looked(AT_FDCWD, (dir / "absent").c_str(), Want::file, O_RDONLY, &seen), -1);
    EXPECT_EQ(errno, ENOENT);
}

// What stands at the name after the look is not what was looked at: an
// entry of the same type or another, put in its place since. Nothing is
// kept open, whatever it is.
TEST(OpenSeen, EntrySwappedInAfterTheLookIsNotKept)
{
    const Entry swapped_in[] = {Entry::file, Entry::directory, Entry::fifo};
    for (const Entry entry : swapped_in) {
        TempDir dir;
        const std::string path = dir / "entry";
        const Want want = entry == Entry::directory ? Want::directory : Want::file;
        ASSERT_TRUE(plant(entry == Entry::directory ? Entry::directory : Entry::file, path, ""));
        struct stat seen {};
        ASSERT_EQ(lstat(path.c_str(), &seen), 0);
        // The old entry keeps a name, so its inode is not handed out again.
        ASSERT_EQ(std::rename(path.c_str(), (dir / "old").c_str()), 0);
        ASSERT_TRUE(plant(entry, path, ""));

        EXPECT_EQ(open_seen(AT_FDCWD, path.c_str(), seen, want, O_RDONLY), -1)
            << static_cast<int>(entry);
    }
}

TEST(RemoveIfSame, RemovesOnlyTheEntryCreated)
{
    TempDir dir;
    const std::string path = dir / "shot";
    write_file(path, "mine");
    struct stat created {};
    ASSERT_EQ(lstat(path.c_str(), &created), 0);
    ASSERT_EQ(std::rename(path.c_str(), (dir / "moved").c_str()), 0);
    write_file(path, "theirs");

    remove_if_same(AT_FDCWD, path.c_str(), created);
    EXPECT_EQ(read_file(path), "theirs");

    remove_if_same(AT_FDCWD, (dir / "moved").c_str(), created);
    EXPECT_FALSE(exists(dir / "moved"));
}

}  // namespace
