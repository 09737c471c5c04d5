#include "korvel/naming.h"

#include "korvel/game.h"

#include "capture/capture.h"
#include "checks/case_name.h"
#include "file/deep_directory.h"
#include "file/path.h"
#include "support/entries.h"
#include "support/files.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

// Every path below `dir`, recursively, relative to it.
std::set<std::string> tree(const std::string& dir)
{
    std::set<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        paths.insert(std::filesystem::relative(entry.path(), dir).string());
    }
    return paths;
}

// The naming step of one capture, as the daemon takes it: the output
// directory opened and a name chosen in it, by date and time when `now` is
// given, with `game` in front. The result, with the whole path of the name
// in `name`.
int next_name(std::string& name, const std::string& root, int depth, int* Teller,
              const std::time_t* now = nullptr, const char* game = "")
{
    int unused = 1;
    ShotName shot;
    const int status =
        choose_name(root.c_str(), depth, now != nullptr, game, now != nullptr ? *now : 0,
                    Teller != nullptr ? Teller : &unused, &shot);
    name.clear();
    if (status == 1) {
        name = std::string(shot.dir_path.data()) + "/" + shot.leaf.data();
        close(shot.dir);
    }
    return status;
}

// One whole capture after the frame was read: a name chosen as next_name
// does, then a tiny frame saved under it. 1, or -1 when either failed.
int capture_named(std::string& name, const std::string& root, int depth, int* Teller,
                  const std::time_t* now = nullptr)
{
    int unused = 1;
    ShotName shot;
    name.clear();
    if (choose_name(root.c_str(), depth, now != nullptr, "", now != nullptr ? *now : 0,
                    Teller != nullptr ? Teller : &unused, &shot) != 1) {
        return -1;
    }
    name = std::string(shot.dir_path.data()) + "/" + shot.leaf.data();
    const std::array<unsigned char, 8> frame{};
    const Saved saved = save_frame(frame.data(), FrameShape{2, 2, 16},
                                   {shot.dir, shot.dir_path.data(), shot.leaf.data()});
    close(shot.dir);
    return saved == Saved::written ? 1 : -1;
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
    {"counter_at_int_max_is_read",
     16,
     true,
     "2147483647\n",
     {},
     "screenshots16/screenshot2147483647.png",
     2147483647,
     "2147483647\n"},
    {"after_int_max_numbering_goes_on_at_1",
     16,
     true,
     "2147483647\n",
     {2147483647, 1, 2},
     "screenshots16/screenshot3.png",
     3,
     "3\n"},
    {"number_beyond_the_bytes_read_is_ignored",
     16,
     true,
     "                                7\n",
     {},
     "screenshots16/screenshot1.png",
     1,
     "1\n"},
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
    std::string name;
    ASSERT_EQ(next_name(name, root, c.depth, &Teller), 1);

    EXPECT_EQ(name, root + "/" + c.expected_name);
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
        std::string name;
        ASSERT_EQ(capture_named(name, root, 16, &Teller), 1);
        names.push_back(name);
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
    std::string name16;
    std::string name24;
    ASSERT_EQ(next_name(name16, root, 16, &teller16), 1);
    ASSERT_EQ(next_name(name24, root, 24, &teller24), 1);

    EXPECT_EQ(name16, root + "/screenshots16/screenshot5.png");
    EXPECT_EQ(name24, root + "/screenshots24/screenshot1.png");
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

// A stopped daemon's temporary counter files go at the next start: its own
// user's regular files of the counter's pattern only.
TEST(PrepareOutput, RemovesStaleTemporaryCounterFiles)
{
    TempDir card;
    const std::string root = card / "photo";
    const std::string counter_dir = root + "/screenshots";
    ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(counter_dir.c_str(), 0777), 0);
    // A process id no process has: above the kernel's highest (2^22).
    const std::string dead = ".lastscreenshot16.4194305.3f";
    const std::string alive = ".lastscreenshot16." + std::to_string(getpid()) + ".3f";
    const std::string others = ".lastscreenshot24.4194305.3f";
    write_file(counter_dir + "/" + dead, "5\n");
    write_file(counter_dir + "/" + alive, "5\n");
    write_file(counter_dir + "/" + others, "5\n");
    write_file(counter_dir + "/.lastscreenshot16.4194305.3fx", "5\n");
    // Not the daemon's pattern, though strtol would skip the white space.
    write_file(counter_dir + "/.lastscreenshot16.\t4194305.3f", "5\n");
    write_file(counter_dir + "/.lastscreenshot16.4194305.\n3f", "5\n");
    ASSERT_TRUE(plant(Entry::fifo, counter_dir + "/.lastscreenshot16.4194306.1", ""));
    const bool foreign =
        geteuid() == 0 &&
        plant_as(Entry::file, counter_dir + "/.lastscreenshot16.4194307.1", "", other_user);
    int Teller = 1;
    prepare_output(root.c_str(), 16, &Teller);
    std::set<std::string> left = {alive,
                                  others,
                                  ".lastscreenshot16.4194305.3fx",
                                  ".lastscreenshot16.\t4194305.3f",
                                  ".lastscreenshot16.4194305.\n3f",
                                  ".lastscreenshot16.4194306.1"};
    if (foreign) {
        left.insert(".lastscreenshot16.4194307.1");
    }
    EXPECT_EQ(list_dir(counter_dir), std::vector<std::string>(left.begin(), left.end()));
}

TEST(CounterScheme, NameThatDoesNotFitIsAnError)
{
    const std::string root = "/" + std::string(500, 'r');
    int Teller = 1;
    std::string name;
    logged_lines().clear();

    EXPECT_EQ(next_name(name, root, 16, &Teller), -1);

    ASSERT_EQ(logged_lines().size(), 1U);
    EXPECT_EQ(logged_lines()[0].priority, LOG_NOTICE);
}

// The longest whole name the path-length rule takes (file/path.h) is chosen;
// one byte longer, the name is refused where it is made.
TEST(CounterScheme, LongestNameOfThePathRuleFits)
{
    const std::string output = "/screenshots16";
    const std::string leaf = "/screenshot1.png";
    for (const std::size_t length : {path_bytes - 1, path_bytes}) {
        TempDir card;
        const std::string root =
            directory_of_length(card.path, length - output.size() - leaf.size());
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(mkdir((root + output).c_str(), 0777), 0);
        int Teller = 1;
        std::string name;
        logged_lines().clear();

        const int status = next_name(name, root, 16, &Teller);

        if (length < path_bytes) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(name, root + output + leaf);
            EXPECT_TRUE(logged_lines().empty());
        } else {
            EXPECT_EQ(status, -1);
            const std::vector<LoggedLine> expected{
                {LOG_NOTICE, "Error: Screenshot name too long.\n"}};
            EXPECT_EQ(logged_lines(), expected);
        }
    }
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

    std::string next_capture_name()
    {
        std::string name;
        EXPECT_EQ(next_name(name, root, 16, nullptr, &now), 1);
        return name;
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
    EXPECT_EQ(next_capture_name(), dir + "2026-12-31 06-33-14.png");
}

TEST_F(DateTimeScheme, CapturesInTheSameSecondGetASuffix)
{
    std::vector<std::string> names;
    for (int capture = 0; capture < 3; ++capture) {
        std::string name;
        ASSERT_EQ(capture_named(name, root, 16, nullptr, &now), 1);
        names.push_back(name);
    }

    EXPECT_EQ(names, (std::vector<std::string>{dir + "2026-12-31 06-33-14.png",
                                               dir + "2026-12-31 06-33-14 (2).png",
                                               dir + "2026-12-31 06-33-14 (3).png"}));
}

TEST_F(DateTimeScheme, LeavesTheCounterAlone)
{
    ASSERT_EQ(mkdir((root + "/screenshots").c_str(), 0777), 0);
    write_file(root + "/screenshots/lastscreenshot16", "9\n");

    next_capture_name();

    EXPECT_EQ(read_file(root + "/screenshots/lastscreenshot16"), "9\n");
    EXPECT_FALSE(exists(dir + "screenshot9.png"));
}

// With a game's name in front a name is free or taken as a whole: the plain
// stamp of the same second is no name of the game's, the game's own is.
TEST_F(DateTimeScheme, GameInFrontWithItsOwnSuffix)
{
    write_file(dir + "2026-12-31 06-33-14.png", "");
    std::vector<std::string> names;
    for (int capture = 0; capture < 2; ++capture) {
        std::string name;
        ASSERT_EQ(next_name(name, root, 16, nullptr, &now, "Alpha Quest"), 1);
        write_file(name, "");
        names.push_back(name);
    }

    EXPECT_EQ(names, (std::vector<std::string>{dir + "Alpha Quest 2026-12-31 06-33-14.png",
                                               dir + "Alpha Quest 2026-12-31 06-33-14 (2).png"}));
}

// The longest game name there is, with a stamp and its suffix, fits the
// name buffers (under a root longer than the handheld's /mnt/sd/photo).
TEST_F(DateTimeScheme, LongestGameNameFits)
{
    const std::string game(game_name_max, 'g');
    write_file(dir + game + " 2026-12-31 06-33-14.png", "");
    std::string name;
    logged_lines().clear();

    ASSERT_EQ(next_name(name, root, 16, nullptr, &now, game.c_str()), 1);

    EXPECT_EQ(name, dir + game + " 2026-12-31 06-33-14 (2).png");
    EXPECT_TRUE(logged_lines().empty());
}

// The counter scheme with a game in front: the number counts up from the
// counter past the game's own names; a plain name or another game's with
// the same number is not the game's.
struct GameCounterCase {
    const char* name;
    std::string game;
    std::vector<std::string> existing;  // leaves in the output directory
    int teller;                         // the counter before the capture
    std::string expected_leaf;
    int expected_teller;
};

const GameCounterCase game_counter_cases[] = {
    {.name = "game_in_front",
     .game = "Alpha Quest",
     .existing = {},
     .teller = 12,
     .expected_leaf = "Alpha Quest screenshot12.png",
     .expected_teller = 12},
    {.name = "plain_name_of_the_number_is_not_the_games",
     .game = "Alpha Quest",
     .existing = {"screenshot12.png", "Beta screenshot12.png"},
     .teller = 12,
     .expected_leaf = "Alpha Quest screenshot12.png",
     .expected_teller = 12},
    {.name = "games_own_names_are_stepped_past",
     .game = "Alpha Quest",
     .existing = {"Alpha Quest screenshot12.png", "Alpha Quest screenshot13.png"},
     .teller = 12,
     .expected_leaf = "Alpha Quest screenshot14.png",
     .expected_teller = 14},
    {.name = "no_game_gives_the_plain_name",
     .game = "",
     .existing = {"Alpha Quest screenshot12.png"},
     .teller = 12,
     .expected_leaf = "screenshot12.png",
     .expected_teller = 12},
    // The longest name of the scheme fits the name buffers (under a root
    // longer than the handheld's /mnt/sd/photo).
    {.name = "longest_game_name_at_the_largest_number",
     .game = std::string(game_name_max, 'g'),
     .existing = {},
     .teller = INT_MAX,
     .expected_leaf = std::string(game_name_max, 'g') + " screenshot2147483647.png",
     .expected_teller = INT_MAX},
};

class GameCounter : public testing::TestWithParam<GameCounterCase> {};

TEST_P(GameCounter, NamesByTheGameAndSavesTheNumber)
{
    const GameCounterCase& c = GetParam();
    TempDir card;
    const std::string root = card / "photo";
    const std::string out_dir = root + "/screenshots16";
    ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root + "/screenshots").c_str(), 0777), 0);
    for (const std::string& leaf : c.existing) {
        write_file(out_dir + "/" + leaf, "taken");
    }
    int Teller = c.teller;
    std::string name;
    logged_lines().clear();

    ASSERT_EQ(next_name(name, root, 16, &Teller, nullptr, c.game.c_str()), 1);

    EXPECT_EQ(name, out_dir + "/" + c.expected_leaf);
    EXPECT_EQ(Teller, c.expected_teller);
    EXPECT_EQ(read_file(root + "/screenshots/lastscreenshot16"),
              std::to_string(c.expected_teller) + "\n");
    EXPECT_TRUE(logged_lines().empty());
    for (const std::string& leaf : c.existing) {
        EXPECT_EQ(read_file(out_dir + "/" + leaf), "taken");
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, GameCounter, testing::ValuesIn(game_counter_cases),
                         case_name<GameCounterCase>);

TEST(FileExists, AnyEntryCountsWithoutBeingOpened)
{
    TempDir dir;
    for (const EntryKind& kind : entry_kinds) {
        ASSERT_TRUE(plant(kind.entry, dir / kind.name, dir / (std::string(kind.name) + ".target")))
            << kind.name;
    }
    const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);

    for (const EntryKind& kind : entry_kinds) {
        EXPECT_TRUE(FileExists(fd, kind.name)) << kind.name;
        EXPECT_TRUE(FileExists(AT_FDCWD, (dir / kind.name).c_str())) << kind.name;
    }
    EXPECT_FALSE(FileExists(fd, "absent"));
    EXPECT_FALSE(FileExists(AT_FDCWD, (dir / "absent/below").c_str()));
    EXPECT_FALSE(FileExists(-1, "file"));  // no directory: nothing is taken
    close(fd);
}

// --- Entries that somebody else put on the card ---------------------------

// A card as the daemon finds it: root, output directory, counter directory,
// and a directory outside the card for the targets of planted links.
struct Card {
    TempDir base;
    std::string root = base / "photo";
    std::string out_dir = root + "/screenshots16";
    std::string counter_dir = root + "/screenshots";
    std::string counter_file = counter_dir + "/lastscreenshot16";
    std::string outside = base / "outside";

    Card()
    {
        for (const std::string& dir : {root, out_dir, counter_dir, outside}) {
            if (mkdir(dir.c_str(), 0777) != 0) {
                ADD_FAILURE() << "mkdir " << dir;
            }
        }
    }
};

class ForeignEntry : public testing::TestWithParam<EntryKind> {};

// Every kind of entry at the next screenshot name is taken: both schemes step
// past it and leave it, and whatever a link points to, as it was.
TEST_P(ForeignEntry, AtTheNextNameIsSteppedOver)
{
    const Entry entry = GetParam().entry;
    Card card;
    const std::string target = card.outside + "/target";
    ASSERT_TRUE(plant(entry, card.out_dir + "/screenshot1.png", target));
    const std::time_t now = 1798691594;
    std::tm local{};
    std::array<char, 32> stamp{};
    localtime_r(&now, &local);
    std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H-%M-%S", &local);
    const std::string stamped = card.out_dir + "/" + stamp.data();
    ASSERT_TRUE(plant(entry, stamped + ".png", target + "2"));

    int Teller = 1;
    prepare_output(card.root.c_str(), 16, &Teller);
    std::string by_counter;
    std::string by_time;
    ASSERT_EQ(next_name(by_counter, card.root, 16, &Teller), 1);
    ASSERT_EQ(next_name(by_time, card.root, 16, nullptr, &now), 1);

    EXPECT_EQ(by_counter, card.out_dir + "/screenshot2.png");
    EXPECT_EQ(by_time, stamped + " (2).png");
    EXPECT_EQ(read_file(card.counter_file), "2\n");
    EXPECT_EQ(entry_type(card.out_dir + "/screenshot1.png"), planted_type(entry));
    EXPECT_EQ(entry_type(stamped + ".png"), planted_type(entry));
    if (entry == Entry::link_outside) {
        EXPECT_EQ(read_file(target), planted_text);
    }
    if (entry == Entry::dangling_link) {
        EXPECT_FALSE(exists(target));
    }
}

// The counter file is read only when it is a regular file of its own, and
// saved by renaming a new file over whatever entry has its name: nothing is
// written through a link or into a FIFO, nothing blocks, and no temporary
// file stays behind.
TEST_P(ForeignEntry, AtTheCounterFileIsNeitherReadNorWrittenThrough)
{
    const Entry entry = GetParam().entry;
    Card card;
    const std::string target = card.outside + "/target";
    ASSERT_TRUE(plant(entry, card.counter_file, target));
    // A FIFO with a counter waiting in it is still no counter file.
    const int fifo = entry == Entry::fifo ? fill_fifo(card.counter_file, planted_text) : -1;

    int Teller = 1;
    prepare_output(card.root.c_str(), 16, &Teller);
    if (fifo >= 0) {
        close(fifo);
    }
    std::string name;
    ASSERT_EQ(next_name(name, card.root, 16, &Teller), 1);

    // Only a regular file holds a counter: "7\n".
    const int expected = entry == Entry::file ? 7 : 1;
    EXPECT_EQ(Teller, expected);
    EXPECT_EQ(name, card.out_dir + "/screenshot" + std::to_string(expected) + ".png");
    if (entry == Entry::directory) {
        EXPECT_EQ(entry_type(card.counter_file), static_cast<mode_t>(S_IFDIR));
    } else {
        ASSERT_EQ(entry_type(card.counter_file), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(read_file(card.counter_file), std::to_string(expected) + "\n");
    }
    if (entry == Entry::link_outside) {
        EXPECT_EQ(read_file(target), planted_text);
    }
    if (entry == Entry::dangling_link) {
        EXPECT_FALSE(exists(target));
    }
    EXPECT_EQ(list_dir(card.counter_dir), std::vector<std::string>{"lastscreenshot16"});
}

// Anything but a directory in place of the output directory, the counter
// directory or the root: no hang, no message of its own; the counter is not
// saved, and the PNG's creation fails with the design's message.
// (A link to a directory has a test of its own.)
class NoDirectory : public testing::TestWithParam<EntryKind> {};

const EntryKind no_directory_kinds[] = {
    {"file", Entry::file},
    {"dangling_link", Entry::dangling_link},
    {"fifo", Entry::fifo},
    {"socket", Entry::socket},
};

TEST_P(NoDirectory, InPlaceOfADirectoryIsNoDirectory)
{
    const Entry entry = GetParam().entry;
    for (const std::string which : {"root", "output", "counter"}) {
        Card card;
        const std::string& dir = which == "root"     ? card.root
                                 : which == "output" ? card.out_dir
                                                     : card.counter_dir;
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(plant(entry, dir, card.outside + "/target")) << which;
        logged_lines().clear();

        int Teller = 1;
        prepare_output(card.root.c_str(), 16, &Teller);
        std::string name;
        const int written = capture_named(name, card.root, 16, &Teller);

        EXPECT_EQ(entry_type(dir), planted_type(entry)) << which;
        EXPECT_EQ(list_dir(card.outside), std::vector<std::string>{}) << which;
        if (which == "counter") {
            EXPECT_EQ(written, 1);
            EXPECT_TRUE(logged_lines().empty()) << which;
        } else {
            EXPECT_EQ(written, -1) << which;
            const std::vector<LoggedLine> expected{
                {LOG_NOTICE, "Error: Couldn't fopen " + card.out_dir + "/screenshot1.png.\n"}};
            EXPECT_EQ(logged_lines(), expected) << which;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignEntry, testing::ValuesIn(entry_kinds), case_name<EntryKind>);
INSTANTIATE_TEST_SUITE_P(Kinds, NoDirectory, testing::ValuesIn(no_directory_kinds),
                         case_name<EntryKind>);

// A link in place of one of the card's directories is followed only when it
// belongs to the daemon's own user; another user's is refused with a notice,
// and nothing lands where it points.
TEST(DirectoryLink, FollowedOnlyWhenItIsTheDaemonsOwn)
{
    struct Case {
        const char* name;
        std::string Card::*dir;
        const char* message_dir;  // nullptr: the link is the daemon's own
    };
    const Case cases[] = {
        {"own_root", &Card::root, nullptr},
        {"own_output_dir", &Card::out_dir, nullptr},
        {"own_counter_dir", &Card::counter_dir, nullptr},
        {"foreign_root", &Card::root, "photo"},
        {"foreign_output_dir", &Card::out_dir, "photo/screenshots16"},
        {"foreign_counter_dir", &Card::counter_dir, "photo/screenshots"},
    };
    for (const Case& c : cases) {
        Card card;
        const std::string& dir = card.*c.dir;
        const std::string elsewhere = card.outside + "/elsewhere";
        // The real directory moves elsewhere; a link takes its place.
        ASSERT_EQ(std::rename(dir.c_str(), elsewhere.c_str()), 0) << c.name;
        ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0) << c.name;
        if (c.message_dir != nullptr && !give_away(dir)) {
            GTEST_SKIP() << "changing a link's owner needs root";
        }
        logged_lines().clear();
        const std::set<std::string> before = tree(elsewhere);

        int Teller = 1;
        prepare_output(card.root.c_str(), 16, &Teller);
        std::string name;
        const int named = next_name(name, card.root, 16, &Teller);
        const int written = named == 1 ? capture_named(name, card.root, 16, &Teller) : -1;

        if (c.message_dir == nullptr) {
            EXPECT_EQ(named, 1) << c.name;
            EXPECT_EQ(written, 1) << c.name;
            EXPECT_TRUE(logged_lines().empty()) << c.name;
            EXPECT_NE(tree(elsewhere), before) << c.name;
            continue;
        }
        // Once per cause, with "Error" only where the capture fails: the
        // refused counter directory is reported while the card is prepared.
        const bool counter = std::string(c.name) == "foreign_counter_dir";
        const std::string notice = (counter ? "" : "Error: ") + card.base / c.message_dir +
                                   " is a link of another user, not followed.\n";
        EXPECT_EQ(logged_lines(), (std::vector<LoggedLine>{{LOG_NOTICE, notice}})) << c.name;
        if (counter) {
            // Only the counter is lost: the screenshot is written.
            EXPECT_EQ(written, 1) << c.name;
            EXPECT_TRUE(exists(card.out_dir + "/screenshot1.png")) << c.name;
        } else {
            EXPECT_EQ(named, -1) << c.name;
        }
        EXPECT_EQ(tree(elsewhere), before) << c.name;
    }
}

}  // namespace
