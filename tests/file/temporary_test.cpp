// Temporary names, their leftovers, and a small file replaced whole.
#include "file/temporary.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A process id no process has: above the kernel's highest (2^22).
constexpr const char* dead = "4194305";

// The process id of the running test, as text: a name carrying it belongs to a live writer and
// must never count as stale.
std::string self()
{
    return std::to_string(getpid());
}

TEST(StaleTemporary, OnlyTheExactPatternOfADeadProcess)
{
    struct Case {
        std::string entry;
        bool stale;
    };
    // A std::string, so that the rows below can join it to literals with +.
    const std::string d = dead;
    // Each false row breaks one part of the pattern: the leading dot, the base name, the
    // separators, the pid or the hexadecimal ending. The rows with a tab, a newline, a plus or a
    // minus matter because strtol and its kin skip leading blanks and take a sign, so a parser
    // leaning on them alone would accept these names. Pid 0 is refused, and 99999999999 does not
    // fit a 32-bit pid.
    const Case cases[] = {
        {".shot.png." + d + ".3f", true},       {".shot.png." + d + ".0", true},
        {".shot.png." + self() + ".3f", false},  // a live writer
        {".other.png." + d + ".3f", false},     {"shot.png." + d + ".3f", false},
        {".shot.png" + d + ".3f", false},       {".shot.png." + d + ".3fx", false},
        {".shot.png." + d + ".", false},        {".shot.png." + d, false},
        {".shot.png.." + d + ".3f", false},     {".shot.png.\t" + d + ".3f", false},
        {".shot.png.+" + d + ".3f", false},     {".shot.png." + d + ".\n3f", false},
        {".shot.png." + d + ".-3f", false},     {".shot.png.0.3f", false},
        {".shot.png.99999999999.3f", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_stale_temporary(c.entry.c_str(), "shot.png"), c.stale) << c.entry;
    }
}

// The names made are those the leftovers are known by: of this process,
// not stale while it runs, stale once its pid is a dead one's.
TEST(CreateTemporary, NameIsTheLeftoverPatternOfThisProcess)
{
    TempDir dir;
    const int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);
    // With an empty mask the mode asked for reaches the file whole, so 0666 can be checked below;
    // a mask of 022 would leave 0644. The old mask is put back before the first assertion that
    // could end the test early, or later tests would inherit the empty one.
    const mode_t saved = umask(0);
    NameText temp{};
    const int fd = create_temporary(holder, "lastscreenshot16", temp);
    umask(saved);
    ASSERT_GE(fd, 0);
    close(fd);
    close(holder);

    const std::string name = temp.data();
    const std::string start = ".lastscreenshot16." + self() + ".";
    // rfind from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(name.rfind(start, 0), 0U) << name;
    EXPECT_FALSE(is_stale_temporary(name.c_str(), "lastscreenshot16"));
    // Keeps the ending that was really made and swaps only the pid, so the verdict can change for
    // no other reason.
    const std::string of_dead =
        ".lastscreenshot16." + std::string(dead) + "." + name.substr(start.size());
    EXPECT_TRUE(is_stale_temporary(of_dead.c_str(), "lastscreenshot16")) << of_dead;
    struct stat info {};
    ASSERT_EQ(lstat((dir / name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666U);
}

TEST(RemoveStaleTemporaries, RemovesOwnRegularLeftoversOnly)
{
    TempDir dir;
    const std::string stale = ".base." + std::string(dead) + ".1";
    write_file(dir / stale, "x");
    write_file(dir / (".base." + self() + ".1"), "x");
    write_file(dir / "base", "x");
    // The fifo and the link carry a dead pid too, so only their type can save them from removal.
    ASSERT_TRUE(plant(Entry::fifo, dir / (".base." + std::string(dead) + ".2"), ""));
    ASSERT_TRUE(
        plant(Entry::link_outside, dir / (".base." + std::string(dead) + ".3"), dir / "target"));
    // Everything but the one stale regular file. The set keeps the names sorted, the order the
    // listing is compared in.
    std::set<std::string> left = {".base." + std::string(dead) + ".2",
                                  ".base." + std::string(dead) + ".3", ".base." + self() + ".1",
                                  "base", "target"};
    // Only root can give a file away, so without root this entry is neither planted nor expected.
    if (geteuid() == 0) {
        ASSERT_TRUE(
            plant_as(Entry::file, dir / (".base." + std::string(dead) + ".4"), "", other_user));
        left.insert(".base." + std::string(dead) + ".4");
    }
    const int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);

    remove_stale_temporaries(holder, "base");
    close(holder);

    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>(left.begin(), left.end()));
    EXPECT_EQ(read_file(dir / "target"), planted_text);
}

// Whatever stands at the name is replaced, never written through; a
// directory there stays and the write fails. No temporary is left behind.
class ReplaceWithText : public testing::TestWithParam<EntryKind> {};

TEST_P(ReplaceWithText, ReplacesWhateverStandsThere)
{
    const Entry entry = GetParam().entry;
    TempDir dir;
    const std::string path = dir / "counter";
    const std::string target = dir / "target";
    ASSERT_TRUE(plant(entry, path, target));
    const int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);

    const int status = replace_with_text(holder, "counter", "12\n");
    close(holder);

    // A rename cannot put a regular file over a directory, so that kind alone must report -1.
    const bool replaced = entry != Entry::directory;
    EXPECT_EQ(status, replaced ? 1 : -1);
    if (replaced) {
        // The text alone would also match if it had been written through a link, so the type is
        // checked first.
        ASSERT_EQ(entry_type(path), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(read_file(path), "12\n");
    } else {
        EXPECT_EQ(entry_type(path), static_cast<mode_t>(S_IFDIR));
    }
    // For a dangling link the target must still be absent: a write through the link would have
    // created it.
    EXPECT_EQ(entry_type(target), target_type(entry));
    if (entry == Entry::link_outside) {
        EXPECT_EQ(read_file(target), planted_text);
    }
    // The whole listing is compared, so a leftover temporary would show up as an extra name. The
    // target is listed only for kinds that plant one.
    std::vector<std::string> names = {"counter"};
    if (target_type(entry) != 0) {
        names.emplace_back("target");
    }
    EXPECT_EQ(list_dir(dir.path), names);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplaceWithText, testing::ValuesIn(entry_kinds),
                         case_name<EntryKind>);

// A holder of -1 is what a failed open leaves behind; it must come back as a failed write.
TEST(ReplaceWithText, NoDirectoryNoFile)
{
    EXPECT_EQ(replace_with_text(-1, "counter", "1\n"), -1);
}

}  // namespace
