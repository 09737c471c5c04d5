// The one rule for path lengths and the one cut at the last slash.
#include "file/path.h"

#include "file/deep_directory.h"
#include "file/links.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

TEST(SplitPath, CutsAtTheLastSlash)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* leaf;
    };
    const Case cases[] = {
        {"keyconfig", ".", "keyconfig"},
        {"./keyconfig", ".", "keyconfig"},
        {"/mnt/sd/photo", "/mnt/sd", "photo"},
        {"/photo", "/", "photo"},
        {"/", "/", ""},
        {"a/b/", "a/b", ""},
        {"a//b", "a/", "b"},
    };
    for (const Case& c : cases) {
        PathText dir{};
        const char* leaf = split_path(c.path, dir);
        ASSERT_NE(leaf, nullptr) << c.path;
        EXPECT_STREQ(dir.data(), c.dir) << c.path;
        EXPECT_STREQ(leaf, c.leaf) << c.path;
    }
}

// A path of path_bytes - 1 bytes is the longest taken, whole: one byte more
// is refused, not cut short.
TEST(PathLength, LongestPathFitsAndOneMoreIsRefused)
{
    const std::string longest = "/" + std::string(path_bytes - 2, 'a');
    const std::string too_long = longest + "a";
    PathText dir{};
    ASSERT_NE(split_path(longest.c_str(), dir), nullptr);
    EXPECT_EQ(split_path(too_long.c_str(), dir), nullptr);
    EXPECT_STREQ(dir.data(), "");

    PathText joined{};
    const std::string leaf(path_bytes - 3, 'b');  // "a/" and the leaf: 511 bytes
    EXPECT_TRUE(join_path(joined, "a", leaf.c_str()));
    EXPECT_EQ(std::string(joined.data()), "a/" + leaf);
    EXPECT_FALSE(join_path(joined, "a", (leaf + "b").c_str()));
    EXPECT_STREQ(joined.data(), "");
}

// The rule on the card: a directory at a path of 511 bytes is opened, and so
// is a link whose target is that long; at 512 bytes neither is, though the
// kernel would take both.
TEST(PathLength, BoundaryOfWhatTheWalkOpens)
{
    for (const std::size_t length : {path_bytes - 1, path_bytes}) {
        TempDir base;
        const std::string dir = directory_of_length(base.path, length);
        ASSERT_EQ(dir.size(), length);
        const std::string link = base / "link";
        ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
        ASSERT_EQ(chmod(base.path.c_str(), 0700), 0);
        const bool fits = length < path_bytes;

        for (const std::string& path : {dir, link}) {
            bool refused = true;
            const int fd = open_walked(AT_FDCWD, path.c_str(), true, &refused);
            EXPECT_EQ(fd >= 0, fits) << length << " bytes, " << (path == link ? "link" : "path");
            EXPECT_FALSE(refused);
            if (fd >= 0) {
                close(fd);
            }
        }
    }
}

}  // namespace
