#include "korvel/keyconfig.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

struct Settings {
    ButtonStates mask{};
    int usedatetime = 0;
    int gamename = 0;

    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Settings& s)
{
    out << "mask {";
    for (const int value : s.mask) {
        out << ' ' << value;
    }
    return out << " } usedatetime " << s.usedatetime << " gamename " << s.gamename;
}

Settings read_text(std::string text)
{
    Settings settings;
    const auto file = stream_of(text);
    if (!file) {
        ADD_FAILURE() << "fmemopen failed";
        return settings;
    }
    read_keyconfig(file.get(), settings.mask, &settings.usedatetime, &settings.gamename);
    return settings;
}

// What the C library's scanf makes of the same text with the twelve
// patterns, for texts whose numbers fit an int.
Settings read_with_fscanf(std::string text)
{
    Settings settings;
    const auto file = stream_of(text);
    if (!file) {
        ADD_FAILURE() << "fmemopen failed";
        return settings;
    }
    std::FILE* f = file.get();
    int* m = settings.mask.data();
    std::fscanf(f, "I=%d\n", &m[0]);
    std::fscanf(f, "II=%d\n", &m[1]);
    std::fscanf(f, "Y=%d\n", &m[2]);
    std::fscanf(f, "A=%d\n", &m[3]);
    std::fscanf(f, "B=%d\n", &m[4]);
    std::fscanf(f, "X=%d\n", &m[5]);
    std::fscanf(f, "L=%d\n", &m[6]);
    std::fscanf(f, "R=%d\n", &m[7]);
    std::fscanf(f, "HOME=%d\n", &m[8]);
    std::fscanf(f, "JOYSTICK=%d\n", &m[9]);
    std::fscanf(f, "USEDATETIME=%d\n", &settings.usedatetime);
    std::fscanf(f, "GAMENAME=%d\n", &settings.gamename);
    return settings;
}

Settings with(std::initializer_list<std::pair<std::size_t, int>> members, int usedatetime,
              int gamename = 0)
{
    Settings settings;
    for (const auto& [slot, value] : members) {
        settings.mask[slot] = value;
    }
    settings.usedatetime = usedatetime;
    settings.gamename = gamename;
    return settings;
}

const std::string lr_datetime = "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\n"
                                "USEDATETIME=1\n";

struct FileCase {
    const char* name;
    std::string text;
    Settings expected;
};

const FileCase file_cases[] = {
    {"complete_l_and_r_with_date_names", lr_datetime, with({{6, 1}, {7, 1}}, 1)},
    {"every_setting",
     "I=1\nII=2\nY=3\nA=4\nB=5\nX=6\nL=7\nR=8\nHOME=9\nJOYSTICK=10\nUSEDATETIME=11\n",
     with({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}, 11)},
    // "I=" eats the leading I of "II=1" and fails at the second I; "II="
    // eats that I and fails at "="; every later pattern fails at "=".
    {"missing_first_line_fails_everything",
     "II=1\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\nUSEDATETIME=1\n", Settings{}},
    {"home_2_and_usedatetime_2",
     "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=0\nR=0\nHOME=2\nJOYSTICK=0\nUSEDATETIME=2\n",
     with({{8, 2}}, 2)},
    {"home_negative",
     "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=0\nR=0\nHOME=-1\nJOYSTICK=0\nUSEDATETIME=0\n",
     with({{8, -1}}, 0)},
    {"blank_lines_and_crlf",
     "I=0\r\n\r\nII=0\r\nY=0\r\n\n\nA=0\r\nB=0\r\nX=0\r\nL=1\r\nR=1\r\nHOME=0\r\nJOYSTICK=0\r\n"
     "USEDATETIME=1\r\n",
     with({{6, 1}, {7, 1}}, 1)},
    {"only_ten_lines", "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\n",
     with({{6, 1}, {7, 1}}, 0)},
    {"no_final_newline",
     "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=1\nJOYSTICK=0\nUSEDATETIME=1",
     with({{6, 1}, {7, 1}, {8, 1}}, 1)},
    {"empty_file", "", Settings{}},
    // A bad value stops matching there: the lines after it fail as well.
    {"bad_value_fails_the_rest",
     "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=one\nR=1\nHOME=1\nJOYSTICK=0\nUSEDATETIME=1\n", Settings{}},
    {"lower_case_key_is_no_match",
     "I=1\nII=0\nY=0\nA=0\nB=0\nX=0\nl=1\nR=1\nHOME=0\nJOYSTICK=0\nUSEDATETIME=1\n",
     with({{0, 1}}, 0)},
    {"space_before_value_and_sign", "I= 1\nII=+2\nY=\t-3\n", with({{0, 1}, {1, 2}, {2, -3}}, 0)},
    {"space_before_equals_fails", "I =1\nII=1\n", Settings{}},
    {"extreme_int_values", "I=2147483647\nII=-2147483648\nY=1\n",
     with({{0, 2147483647}, {1, -2147483647 - 1}, {2, 1}}, 0)},
    // Beyond an int a value saturates, as "%d" does in the handheld's 32-bit
    // C library, and reading goes on with the next line: one typo must not
    // turn every later setting off (and every input event into a capture).
    {"number_out_of_int_range_saturates_and_reading_goes_on",
     "I=1\nII=2147483648\nY=1\nA=1\nB=1\nX=1\nL=1\nR=1\nHOME=1\nJOYSTICK=1\nUSEDATETIME=1\n",
     with({{0, 1}, {1, INT_MAX}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}},
          1)},
    {"huge_negative_number", "I=-99999999999999999999999\nII=1\n", with({{0, INT_MIN}, {1, 1}}, 0)},
    // The optional twelfth line.
    {"twelfth_line_game_name", lr_datetime + "GAMENAME=1\n", with({{6, 1}, {7, 1}}, 1, 1)},
    {"game_name_with_crlf_and_blank_line", lr_datetime + "\r\nGAMENAME=1\r\n",
     with({{6, 1}, {7, 1}}, 1, 1)},
    {"game_name_0", lr_datetime + "GAMENAME=0\n", with({{6, 1}, {7, 1}}, 1, 0)},
    {"game_name_2", lr_datetime + "GAMENAME=2\n", with({{6, 1}, {7, 1}}, 1, 2)},
    {"game_name_malformed", lr_datetime + "GAMENAME=yes\n", with({{6, 1}, {7, 1}}, 1, 0)},
    {"game_name_lower_case", lr_datetime + "gamename=1\n", with({{6, 1}, {7, 1}}, 1, 0)},
    {"game_name_beyond_an_int_saturates", lr_datetime + "GAMENAME=4294967297\n",
     with({{6, 1}, {7, 1}}, 1, INT_MAX)},
    // scanf's rules: after ten lines USEDATETIME fails at "G" without
    // consuming it, and GAMENAME matches there.
    {"game_name_right_after_ten_lines",
     "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\nGAMENAME=1\n",
     with({{6, 1}, {7, 1}}, 0, 1)},
    // Before USEDATETIME it is out of place: USEDATETIME is then left unread.
    {"game_name_before_usedatetime",
     "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\nGAMENAME=1\n"
     "USEDATETIME=1\n",
     with({{6, 1}, {7, 1}}, 0, 1)},
};

class KeyFile : public testing::TestWithParam<FileCase> {};

TEST_P(KeyFile, ReadsSettingsInTheirFixedOrder)
{
    const FileCase& c = GetParam();
    EXPECT_EQ(read_text(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, KeyFile, testing::ValuesIn(file_cases), case_name<FileCase>);

// The loader agrees with the C library's scanf on partial matches; the
// key-file fuzzer compares the two on every input. This row runs the
// comparison on each target's own C library (the cross builds' tests run
// under emulation): a pattern matched up to a mismatch, the next one
// starting at the mismatching character.
TEST(KeyFile, MatchesTheCLibraryScanf)
{
    for (const std::string text :
         {"I=1\nIII=2\nY=3\n",
          "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\nGAMENAME=1\n",
          "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\nUSEDATETIME=1\nGAME=1\n"}) {
        EXPECT_EQ(read_text(text), read_with_fscanf(text)) << text;
    }
}

TEST(LoadKeyconfig, ReadsTheNamedFile)
{
    TempDir dir;
    write_file(dir / "keyconfig", lr_datetime);
    Settings settings;

    load_keyconfig((dir / "keyconfig").c_str(), settings.mask, &settings.usedatetime,
                   &settings.gamename);

    EXPECT_EQ(settings, with({{6, 1}, {7, 1}}, 1));
}

// Only the first 64 KiB are read: a setting that starts after them is
// ignored, one that ends within them applies.
TEST(LoadKeyconfig, IgnoresWhatLiesBeyond64KiB)
{
    TempDir dir;
    const std::string path = dir / "keyconfig";
    const std::string head = "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\n";
    const std::string setting = "USEDATETIME=1\n";
    for (const bool within : {true, false}) {
        const std::size_t blanks = 64 * 1024 - head.size() - (within ? setting.size() : 0);
        write_file(path, head + std::string(blanks, '\n') + setting);
        Settings settings;
        load_keyconfig(path.c_str(), settings.mask, &settings.usedatetime, &settings.gamename);
        EXPECT_EQ(settings, with({{6, 1}, {7, 1}}, within ? 1 : 0)) << within;
    }
}

// The key file sits in the launcher's directory: a link to a file is read
// like the file, and anything that is no regular file is no key file, read
// without waiting on it.
class KeyFileEntry : public testing::TestWithParam<EntryKind> {};

TEST_P(KeyFileEntry, OnlyARegularFileIsRead)
{
    const Entry entry = GetParam().entry;
    TempDir dir;
    const std::string path = dir / "keyconfig";
    if (entry == Entry::file) {
        write_file(path, lr_datetime);
    } else if (entry == Entry::link_outside) {
        write_file(dir / "lr", lr_datetime);
        ASSERT_EQ(symlink((dir / "lr").c_str(), path.c_str()), 0);
    } else {
        ASSERT_TRUE(plant(entry, path, dir / "target"));
    }
    // A FIFO with a key file waiting in it is still no key file.
    const int fifo = entry == Entry::fifo ? fill_fifo(path, lr_datetime) : -1;
    Settings settings = with({{3, 5}}, 4);

    load_keyconfig(path.c_str(), settings.mask, &settings.usedatetime, &settings.gamename);
    if (fifo >= 0) {
        close(fifo);
    }

    const bool read = entry == Entry::file || entry == Entry::link_outside;
    EXPECT_EQ(settings, read ? with({{3, 0}, {6, 1}, {7, 1}}, 1) : with({{3, 5}}, 4));
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyFileEntry, testing::ValuesIn(entry_kinds), case_name<EntryKind>);

TEST(LoadKeyconfig, MissingFileKeepsTheDefaults)
{
    TempDir dir;
    Settings settings = with({{3, 5}}, 4);

    load_keyconfig((dir / "keyconfig").c_str(), settings.mask, &settings.usedatetime,
                   &settings.gamename);

    EXPECT_EQ(settings, with({{3, 5}}, 4));
}

}  // namespace
