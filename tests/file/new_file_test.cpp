// A capture's output file: created new or not at all, complete under its
// name or gone. Each row plants what stands at the name, or makes the
// directory or the write fail, and says what the file's steps give.
#include "file/new_file.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/files.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Step { created, taken, not_created, written, write_failed, close_failed };

struct NewFileCase {
    const char* name = "";
    std::optional<Entry> planted{};  // what stands at the name before
    bool no_directory = false;       // the directory could not be opened (-1)
    bool write_fails = false;        // the caller's write failed
    bool close_fails = false;        // the close finds the card full
    Step gives = Step::written;
    const char* message = nullptr;  // %s: the file's path
};

const NewFileCase new_file_cases[] = {
    {.name = "new_name_written_and_kept"},
    {.name = "file_at_the_name", .planted = Entry::file, .gives = Step::taken},
    {.name = "dangling_link_at_the_name", .planted = Entry::dangling_link, .gives = Step::taken},
    {.name = "link_to_a_file_at_the_name", .planted = Entry::link_outside, .gives = Step::taken},
    {.name = "link_to_a_directory_at_the_name",
     .planted = Entry::link_to_dir,
     .gives = Step::taken},
    {.name = "fifo_at_the_name", .planted = Entry::fifo, .gives = Step::taken},
    {.name = "socket_at_the_name", .planted = Entry::socket, .gives = Step::taken},
    {.name = "directory_at_the_name", .planted = Entry::directory, .gives = Step::taken},
    {.name = "no_directory",
     .no_directory = true,
     .gives = Step::not_created,
     .message = "Error: Couldn't fopen %s.\n"},
    {.name = "failed_write_removes_the_file", .write_fails = true, .gives = Step::write_failed},
    {.name = "failed_close_removes_the_file",
     .close_fails = true,
     .gives = Step::close_failed,
     .message = "Error: Couldn't finish writing %s.\n"},
};

class NewFileSteps : public testing::TestWithParam<NewFileCase> {};

TEST_P(NewFileSteps, CreateWriteFinish)
{
    const NewFileCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "shot.png";
    const std::string target = dir / "target";
    if (c.planted) {
        ASSERT_TRUE(plant(*c.planted, path, target));
    }
    const int holder = c.no_directory ? -1 : open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    const FilePlace place{holder, dir.path.c_str(), "shot.png"};
    logged_lines().clear();
    const mode_t saved_mask = umask(022);

    NewFile file{};
    const int created = create_new_file(place, file);
    int finished = 0;
    if (created == 1) {
        // /dev/full stands in for a card that fills up at the close: the
        // data waits in the stream's buffer until then.
        if (c.close_fails) {
            ASSERT_TRUE(std::freopen("/dev/full", "wb", file.stream.get()));
        }
        const bool written = std::fputs("png", file.stream.get()) >= 0 && !c.write_fails;
        finished = finish_new_file(place, file, written);
    }
    umask(saved_mask);
    if (holder >= 0) {
        close(holder);
    }

    const Step got = created == 0    ? Step::taken
                     : created < 0   ? Step::not_created
                     : finished > 0  ? Step::written
                     : c.write_fails ? Step::write_failed
                                     : Step::close_failed;
    EXPECT_EQ(got, c.gives);
    std::vector<LoggedLine> expected;
    if (c.message != nullptr) {
        std::string message = c.message;
        message.replace(message.find("%s"), 2, path);
        expected.push_back({LOG_NOTICE, message});
    }
    EXPECT_EQ(logged_lines(), expected);
    if (c.planted) {
        // Neither replaced nor written through.
        EXPECT_EQ(entry_type(path), planted_type(*c.planted));
        if (*c.planted == Entry::file || *c.planted == Entry::link_outside) {
            EXPECT_EQ(read_file(path), planted_text);
        }
        EXPECT_EQ(entry_type(target), target_type(*c.planted));
    } else if (c.gives == Step::written) {
        EXPECT_EQ(read_file(path), "png");
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644U);
    } else {
        EXPECT_FALSE(exists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NewFileSteps, testing::ValuesIn(new_file_cases),
                         case_name<NewFileCase>);

// A failed file is removed only while its name is still the file created:
// what somebody put in its place meanwhile stays.
TEST(FinishNewFile, LeavesAnEntryPutInPlaceOfTheFailedFile)
{
    TempDir dir;
    const int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);
    const FilePlace place{holder, dir.path.c_str(), "shot.png"};
    NewFile file{};
    ASSERT_EQ(create_new_file(place, file), 1);
    ASSERT_EQ(std::rename((dir / "shot.png").c_str(), (dir / "moved").c_str()), 0);
    write_file(dir / "shot.png", "theirs");

    EXPECT_EQ(finish_new_file(place, file, false), -1);
    close(holder);

    EXPECT_EQ(read_file(dir / "shot.png"), "theirs");
}

}  // namespace
