// The rule by which the daemon follows a link on the card, walked on
// temporary directories: each row plants one link and says what opening it
// gives.
#include "file/links.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

namespace {

enum class Gives { opened, nothing, refused };

struct WalkCase {
    const char* name;
    mode_t holder_mode;   // the directory that holds the link
    bool holder_foreign;  // ... belongs to another user
    bool link_foreign;    // the link belongs to another user
    bool hard_linked;     // the link has a second name
    // Where the link points: "B/..." below the fixture's base, else as it
    // stands (relative to the holder, or a system path).
    const char* target;
    bool directory;  // opened as a directory, else as a regular file
    Gives gives;
    const char* opens;  // what is opened ("B/..." or a system path)
};

const WalkCase walk_cases[] = {
    {"own_link_in_own_directory", 0755, false, false, false, "B/real", true, Gives::opened,
     "B/real"},
    {"link_of_another_user", 0755, false, true, false, "B/real", true, Gives::refused, nullptr},
    {"hard_linked_own_link", 0755, false, false, true, "B/real", true, Gives::refused, nullptr},
    {"holder_writable_by_others", 0777, false, false, false, "B/real", true, Gives::refused,
     nullptr},
    {"holder_writable_by_its_group", 0775, false, false, false, "B/real", true, Gives::refused,
     nullptr},
    {"sticky_holder_of_own_user", 01777, false, false, false, "B/real", true, Gives::opened,
     "B/real"},
    {"sticky_holder_of_another_user", 01777, true, false, false, "B/real", true, Gives::refused,
     nullptr},
    {"holder_of_another_user", 0755, true, false, false, "B/real", true, Gives::refused, nullptr},
    {"relative_target_with_dots", 0755, false, false, false, "./../real/.", true, Gives::opened,
     "B/real"},
    {"through_an_own_link", 0755, false, false, false, "B/own", true, Gives::opened, "B/real"},
    {"to_a_link_of_another_user", 0755, false, false, false, "B/foreign", true, Gives::refused,
     nullptr},
    {"through_a_link_of_another_user", 0755, false, false, false, "B/foreign_up/real", true,
     Gives::refused, nullptr},
    {"into_a_folder_of_another_user", 0755, false, false, false, "B/folder/shots", true,
     Gives::opened, "B/folder/shots"},
    {"into_a_folder_of_another_user_swapped_for_a_link", 0755, false, false, false,
     "B/folder/swapped", true, Gives::refused, nullptr},
    {"loop_of_own_links", 0755, false, false, false, "B/loop1", true, Gives::nothing, nullptr},
    {"to_a_file_as_directory", 0755, false, false, false, "B/real/f", true, Gives::nothing,
     nullptr},
    {"to_a_file", 0755, false, false, false, "B/real/f", false, Gives::opened, "B/real/f"},
    {"to_a_file_with_a_slash", 0755, false, false, false, "B/real/f/", false, Gives::nothing,
     nullptr},
    {"to_a_directory_as_file", 0755, false, false, false, "B/real", false, Gives::nothing, nullptr},
    {"to_a_fifo", 0755, false, false, false, "B/fifo", false, Gives::nothing, nullptr},
    {"to_a_device_node", 0755, false, false, false, "/dev/null", false, Gives::nothing, nullptr},
    {"to_the_system_root", 0755, false, false, false, "/", true, Gives::opened, "/"},
    {"dangling", 0755, false, false, false, "B/none", true, Gives::nothing, nullptr},
};

std::string in_base(const TempDir& base, const char* path)
{
    const std::string text = path;
    return text.rfind("B/", 0) == 0 ? base / text.substr(2) : text;
}

class LinkWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(LinkWalk, FollowsOnlyWhatTheRuleAllows)
{
    const WalkCase& c = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's entries needs root";
    }
    TempDir base;
    const std::string real = base / "real";
    const std::string folder = base / "folder";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    write_file(real + "/f", "7\n");
    ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink(real.c_str(), (base / "own").c_str()), 0);
    ASSERT_TRUE(plant_as(Entry::link_to_dir, base / "foreign", real, other_user));
    ASSERT_TRUE(plant_as(Entry::link_to_dir, base / "foreign_up", base.path, other_user));
    ASSERT_EQ(symlink((base / "loop2").c_str(), (base / "loop1").c_str()), 0);
    ASSERT_EQ(symlink((base / "loop1").c_str(), (base / "loop2").c_str()), 0);
    // Another user's folder: what it holds is theirs to change.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/shots").c_str(), 0755), 0);
    ASSERT_TRUE(plant_as(Entry::dangling_link, folder + "/swapped", base / "outside", other_user));
    ASSERT_TRUE(give_away(folder + "/shots") && give_away(folder));

    const std::string holder = base / "holder";
    ASSERT_EQ(mkdir(holder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(in_base(base, c.target).c_str(), (holder + "/link").c_str()), 0);
    if (c.link_foreign) {
        ASSERT_TRUE(give_away(holder + "/link"));
    }
    if (c.hard_linked) {
        ASSERT_EQ(linkat(AT_FDCWD, (holder + "/link").c_str(), AT_FDCWD,
                         (base / "second_name").c_str(), 0),
                  0);
    }
    ASSERT_EQ(chmod(holder.c_str(), c.holder_mode), 0);
    if (c.holder_foreign) {
        ASSERT_TRUE(give_away(holder));
    }

    bool refused = false;
    const int fd = open_walked(AT_FDCWD, (holder + "/link").c_str(), c.directory, &refused);
    struct stat opened {};
    const bool open = fd >= 0 && fstat(fd, &opened) == 0;
    if (fd >= 0) {
        close(fd);
    }
    EXPECT_EQ(open, c.gives == Gives::opened);
    EXPECT_EQ(refused, c.gives == Gives::refused);
    if (c.opens != nullptr && open) {
        struct stat want {};
        ASSERT_EQ(stat(in_base(base, c.opens).c_str(), &want), 0);
        EXPECT_TRUE(opened.st_dev == want.st_dev && opened.st_ino == want.st_ino)
            << "opened something else than " << c.opens;
    }
    EXPECT_EQ(entry_type(base / "outside"), 0) << "created where a refused link points";
    // The fixture's temporary directory is removed by root, whoever owns
    // what lies in it.
    chmod(holder.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(Rule, LinkWalk, testing::ValuesIn(walk_cases), case_name<WalkCase>);

// A chain of links of the daemon's own user is followed up to max_links
// links in all, and no further.
TEST(LinkWalk, FollowsABoundedNumberOfLinks)
{
    for (const int links : {max_links, max_links + 1}) {
        TempDir base;
        ASSERT_EQ(mkdir((base / "real").c_str(), 0755), 0);
        std::string target = base / "real";
        for (int n = 1; n <= links; ++n) {
            const std::string link = base / ("link" + std::to_string(n));
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
            target = link;
        }
        bool refused = false;
        const int fd = open_walked(AT_FDCWD, target.c_str(), true, &refused);
        EXPECT_EQ(fd >= 0, links <= max_links) << links << " links";
        EXPECT_FALSE(refused);
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Only the first bytes of a file are read, however long it is.
TEST(ReadBounded, ReadsUpToTheBufferAndIgnoresTheRest)
{
    TempDir dir;
    const std::string path = dir / "long";
    write_file(path, std::string(100, '1') + "2");
    std::array<char, 100> buffer{};
    const File file = read_bounded(open(path.c_str(), O_RDONLY), buffer);
    ASSERT_TRUE(file);
    std::string text;
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
        text.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(text, std::string(100, '1'));

    write_file(path, "");
    EXPECT_FALSE(read_bounded(open(path.c_str(), O_RDONLY), buffer));
    EXPECT_FALSE(read_bounded(-1, buffer));
}

}  // namespace
