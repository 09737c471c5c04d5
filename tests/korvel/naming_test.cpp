#include "korvel/naming.h"

#include "support/case_name.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A card as the counter scheme finds it at start-up.
struct CounterCase {
    const char* name;
    int depth;
    bool counter_dir;           // /mnt/sd/photo/screenshots exists
    const char* counter;        // counter file content, nullptr: no file
    std::vector<int> existing;  // screenshot numbers already on the card
    std::string expected_name;  // relative to the root
    int expected_teller;
    const char* expected_counter;  // counter file afterwards, nullptr: absent
};

const CounterCase counter_cases[] = {
    {"empty_card", 16, false, nullptr, {}, "screenshots16/screenshot1.png", 1, nullptr},
    {"empty_card_with_counter_dir",
     16,
     true,
     nullptr,
     {},
     "screenshots16/screenshot1.png",
     1,
     "1\n"},
    {"counter_7_and_screenshot7_present",
     16,
     true,
     "7\n",
     {7},
     "screenshots16/screenshot8.png",
     8,
     "8\n"},
    {"lower_free_numbers_not_reused",
     16,
     true,
     "7\n",
     {1, 2, 3},
     "screenshots16/screenshot7.png",
     7,
     "7\n"},
    {"no_counter_file_probes_past_1_to_4",
     16,
     true,
     nullptr,
     {1, 2, 3, 4},
     "screenshots16/screenshot5.png",
     5,
     "5\n"},
    {"depth_24", 24, true, "3\n", {3}, "screenshots24/screenshot4.png", 4, "4\n"},
    {"empty_counter_file", 16, true, "", {}, "screenshots16/screenshot1.png", 1, "1\n"},
    {"unparsable_counter_file", 16, true, "seven\n", {}, "screenshots16/screenshot1.png", 1, "1\n"},
    {"counter_out_of_int_range",
     16,
     true,
     "99999999999\n",
     {},
     "screenshots16/screenshot1.png",
     1,
     "1\n"},
    {"counter_without_newline_after_blanks",
     16,
     true,
     "  12",
     {},
     "screenshots16/screenshot12.png",
     12,
     "12\n"},
};

class CounterScheme : public testing::TestWithParam<CounterCase> {};

TEST_P(CounterScheme, PicksTheFirstFreeNumberAndSavesIt)
{
    const CounterCase& c = GetParam();
    TempDir card;
    const std::string root = card / "photo";
    const std::string counter_dir = root + "/screenshots";
    const std::string counter_file = counter_dir + "/lastscreenshot" + std::to_string(c.depth);
    const std::string out_dir = root + "/screenshots" + std::to_string(c.depth);
    ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
    if (c.counter_dir) {
        ASSERT_EQ(mkdir(counter_dir.c_str(), 0777), 0);
    }
    if (c.counter != nullptr) {
        write_file(counter_file, c.counter);
    }
    for (const int n : c.existing) {
        write_file(out_dir + "/screenshot" + std::to_string(n) + ".png", "taken");
    }

    int Teller = 1;
    prepare_output(root.c_str(), c.depth, &Teller);
    std::array<char, 512> name{};
    ASSERT_EQ(name_by_counter(name, root.c_str(), c.depth, &Teller), 1);

    EXPECT_EQ(std::string(name.data()), root + "/" + c.expected_name);
    EXPECT_EQ(Teller, c.expected_teller);
    if (c.expected_counter == nullptr) {
        EXPECT_FALSE(exists(counter_file));
    } else {
        EXPECT_EQ(read_file(counter_file), c.expected_counter);
    }
    for (const int n : c.existing) {
        EXPECT_EQ(read_file(out_dir + "/screenshot" + std::to_string(n) + ".png"), "taken");
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, CounterScheme, testing::ValuesIn(counter_cases),
                         case_name<CounterCase>);

TEST(CounterScheme, NextCaptureStepsPastTheFileJustWritten)
{
    TempDir card;
    const std::string root = card / "photo";
    int Teller = 1;
    prepare_output(root.c_str(), 16, &Teller);
    ASSERT_EQ(mkdir((root + "/screenshots").c_str(), 0777), 0);

    std::vector<std::string> names;
    for (int capture = 0; capture < 3; ++capture) {
        std::array<char, 512> name{};
        ASSERT_EQ(name_by_counter(name, root.c_str(), 16, &Teller), 1);
        names.emplace_back(name.data());
        write_file(name.data(), "png");
    }

    const std::string dir = root + "/screenshots16/";
    EXPECT_EQ(names, (std::vector<std::string>{dir + "screenshot1.png", dir + "screenshot2.png",
                                               dir + "screenshot3.png"}));
    EXPECT_EQ(read_file(root + "/screenshots/lastscreenshot16"), "3\n");
}

TEST(CounterScheme, DepthsKeepSeparateDirectoriesAndCounters)
{
    TempDir card;
    const std::string root = card / "photo";
    int teller16 = 1;
    int teller24 = 1;
    prepare_output(root.c_str(), 16, &teller16);
    prepare_output(root.c_str(), 24, &teller24);
    ASSERT_EQ(mkdir((root + "/screenshots").c_str(), 0777), 0);
    write_file(root + "/screenshots/lastscreenshot16", "5\n");

    teller16 = 1;
    prepare_output(root.c_str(), 16, &teller16);
    prepare_output(root.c_str(), 24, &teller24);
    std::array<char, 512> name16{};
    std::array<char, 512> name24{};
    ASSERT_EQ(name_by_counter(name16, root.c_str(), 16, &teller16), 1);
    ASSERT_EQ(name_by_counter(name24, root.c_str(), 24, &teller24), 1);

    EXPECT_EQ(std::string(name16.data()), root + "/screenshots16/screenshot5.png");
    EXPECT_EQ(std::string(name24.data()), root + "/screenshots24/screenshot1.png");
    EXPECT_EQ(read_file(root + "/screenshots/lastscreenshot16"), "5\n");
    EXPECT_EQ(read_file(root + "/screenshots/lastscreenshot24"), "1\n");
}

TEST(PrepareOutput, CreatesTheRootAndTheDepthDirectoryOnly)
{
    TempDir card;
    const std::string root = card / "photo";
    int Teller = 1;

    prepare_output(root.c_str(), 24, &Teller);
    prepare_output(root.c_str(), 24, &Teller);  // existing directories are fine

    struct stat info {};
    ASSERT_EQ(stat((root + "/screenshots24").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_FALSE(exists(root + "/screenshots"));
    EXPECT_FALSE(exists(root + "/screenshots16"));
    EXPECT_EQ(Teller, 1);
}

TEST(CounterScheme, NameThatDoesNotFitIsAnError)
{
    const std::string root = "/" + std::string(500, 'r');
    int Teller = 1;
    std::array<char, 512> name{};
    logged_lines().clear();

    EXPECT_EQ(name_by_counter(name, root.c_str(), 16, &Teller), -1);

    ASSERT_EQ(logged_lines().size(), 1U);
    EXPECT_EQ(logged_lines()[0].priority, LOG_NOTICE);
}

class DateTimeScheme : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        saved_tz = tz != nullptr ? tz : "";
        had_tz = tz != nullptr;
        setenv("TZ", "KRV-2", 1);  // two hours east of UTC
        tzset();
        ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    }
    void TearDown() override
    {
        if (had_tz) {
            setenv("TZ", saved_tz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    std::string next_name()
    {
        std::array<char, 512> name{};
        EXPECT_EQ(name_by_datetime(name, root.c_str(), 16, now), 1);
        return name.data();
    }

    TempDir card;
    std::string root = card / "photo";
    std::string dir = root + "/screenshots16/";
    std::time_t now = 1798691594;  // 2026-12-31 04:33:14 UTC
    std::string saved_tz;
    bool had_tz = false;
};

TEST_F(DateTimeScheme, StampOfLocalTime)
{
    EXPECT_EQ(next_name(), dir + "2026-12-31 06-33-14.png");
}

TEST_F(DateTimeScheme, CapturesInTheSameSecondGetASuffix)
{
    std::vector<std::string> names;
    for (int capture = 0; capture < 3; ++capture) {
        names.push_back(next_name());
        write_file(names.back(), "png");
    }

    EXPECT_EQ(names, (std::vector<std::string>{dir + "2026-12-31 06-33-14.png",
                                               dir + "2026-12-31 06-33-14 (2).png",
                                               dir + "2026-12-31 06-33-14 (3).png"}));
}

TEST_F(DateTimeScheme, LeavesTheCounterAlone)
{
    ASSERT_EQ(mkdir((root + "/screenshots").c_str(), 0777), 0);
    write_file(root + "/screenshots/lastscreenshot16", "9\n");

    next_name();

    EXPECT_EQ(read_file(root + "/screenshots/lastscreenshot16"), "9\n");
    EXPECT_FALSE(exists(dir + "screenshot9.png"));
}

TEST(FileExists, ReportsReadableFilesOnly)
{
    TempDir dir;
    write_file(dir / "present", "");

    EXPECT_EQ(FileExists((dir / "present").c_str()), 1);
    EXPECT_EQ(FileExists((dir / "absent").c_str()), 0);
    EXPECT_EQ(FileExists((dir / "absent/below").c_str()), 0);
}

}  // namespace
