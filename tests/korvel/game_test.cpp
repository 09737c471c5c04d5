/*
 * Checks how a game gets its name: first the cleaning of raw text into a name that fits a FAT file
 * system, then the search of a /proc tree for the process that has the framebuffer open. Both
 * halves are tables of cases run through parameterized tests. For the search, build_tree() turns a
 * case into directories, links and files below a temporary folder, and find_game() is pointed at
 * that folder's "proc" instead of the real one. In both tables an empty expected name also means
 * that the call must return false.
 */
#include "korvel/game.h"

#include "checks/case_name.h"
#include "support/entries.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Cleaning ---------------------------------------------------------

struct CleanCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold a NUL byte; such a case has to
    // give the length itself, as "nul_byte" does with 11.
    std::string raw;
    std::string expected;  // "" for no name
};

// Has to stand before clean_cases, which copies it: objects of one source file are initialized in
// the order of their definitions.
const std::string limit(game_name_max, 'a');

// Replacing, collapsing and trimming act together. "../../etc/passwd" becomes ".._.._etc_passwd"
// once the slashes are replaced, and loses its two leading dots to give "_.._etc_passwd". In
// "cut_leaves_no_trailing_space" the cut at the limit falls right after the space, so the end has
// to be clean after the cut too. A result of nothing but underscores counts as no name.
const CleanCase clean_cases[] = {
    {"plain_name", "Alpha Quest", "Alpha Quest"},
    {"kept_punctuation", "Mario+Luigi's (v1.1), -_-", "Mario+Luigi's (v1.1), -_-"},
    {"path_slashes_become_underscores", "../../etc/passwd", "_.._etc_passwd"},
    {"backslash_and_fat_reserved", "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
    {"control_bytes", "Al\x01\x1b[31mpha\tQ\nuest\x7f", "Al_31mpha_Q_uest_"},
    {"high_bytes", "Pok\xc3\xa9mon \xff\xfe", "Pok_mon _"},
    {"nul_byte", std::string("Alpha\0Quest", 11), "Alpha_Quest"},
    {"semicolon_is_not_kept", "a;b", "a_b"},
    {"runs_of_underscores_collapse", "a___b\x01\x02\x03_c", "a_b_c"},
    {"leading_and_trailing_spaces_and_dots", " . .Alpha Quest.. . ", "Alpha Quest"},
    {"only_dots", "....", ""},
    {"only_spaces", "   ", ""},
    {"only_underscores", "___", ""},
    {"only_bytes_replaced", "\x01\x02\xff", ""},
    {"underscore_between_dots", "._.", ""},
    {"empty", "", ""},
    {"exactly_the_limit", limit, limit},
    {"one_over_the_limit", limit + "b", limit},
    {"two_hundred_bytes", std::string(200, 'x'), std::string(game_name_max, 'x')},
    {"cut_leaves_no_trailing_space", std::string(game_name_max - 1, 'a') + " b",
     std::string(game_name_max - 1, 'a')},
    {"leading_trim_does_not_count_against_the_limit", "..." + limit, limit},
};

class Cleaning : public testing::TestWithParam<CleanCase> {};

TEST_P(Cleaning, GivesTheName)
{
    const CleanCase& c = GetParam();
    GameName name;
    // No expected name holds a '#', so a buffer left untouched cannot pass for an empty name.
    name.fill('#');
    EXPECT_EQ(clean_game_name(c.raw, name), !c.expected.empty());
    EXPECT_EQ(std::string(name.data()), c.expected);
}

// Whatever the input, the result is a valid start of a FAT long name: no
// byte FAT or the shell's path handling would take apart, no trailing dot or
// space, within the limit.
TEST_P(Cleaning, GivesAValidFatName)
{
    // The return value is not looked at here: a refused input leaves an empty name, for which the
    // loop below has nothing to check.
    GameName name{};
    clean_game_name(GetParam().raw, name);
    const std::string result(name.data());
    EXPECT_LE(result.size(), game_name_max);
    for (const char c : result) {
        // Where plain char is signed, a byte such as 0xc3 would be negative; the cast makes the
        // range test and the printed number use 195.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7f && std::strchr("\\/:*?\"<>|", c) == nullptr)
            << "byte " << static_cast<int>(byte) << " in " << result;
    }
    // back() and front() are undefined on an empty string, and several cases clean to one.
    if (!result.empty()) {
        EXPECT_NE(result.back(), ' ');
        EXPECT_NE(result.back(), '.');
        EXPECT_NE(result.front(), ' ');
    }
}

INSTANTIATE_TEST_SUITE_P(Game, Cleaning, testing::ValuesIn(clean_cases), case_name<CleanCase>);

// ---- Finding the game in a /proc tree ------------------------------------

constexpr const char* fb = "/dev/fb0";

// One process of a fake /proc tree. In paths, "@" stands for the test's
// folder.
struct FakeProcess {
    pid_t pid;
    unsigned long long start = 100;         // field 22 of its stat file
    std::vector<std::string> fds = {fb};    // what its descriptor links read
    std::vector<std::string> cmdline = {};  // its arguments, the program's first
    std::string exe = "/usr/games/game";    // what its exe link reads; "" for none
    // A relative argument is looked up from here: "Gamma.nes" is found as "@/home/Gamma.nes".
    std::string cwd = "@/home";             // where its cwd link points
    bool ended = false;                     // its stat file gone, as after an exit
    bool gone_after_ranking = false;        // also its cmdline and exe
};

struct Planted {
    std::string path;  // "@/..."
    Entry entry;
};

struct FindCase {
    const char* name;
    std::vector<FakeProcess> processes;
    std::vector<Planted> files = {};
    // No process in the table has this default pid, so only a case that sets self has a process
    // passed over for being the daemon.
    pid_t self = 9999;
    std::string expected{};  // "" for none
};

// Besides three regular files there are a directory, a FIFO and a link to that FIFO: names that
// exist but must not be taken for a ROM.
const std::vector<Planted> roms = {
    {"@/roms/Alpha Quest (USA).gba", Entry::file},
    {"@/roms/Beta Racer.sfc", Entry::file},
    {"@/home/Gamma.nes", Entry::file},
    {"@/roms/folder.gba", Entry::directory},
    {"@/roms/pipe.gba", Entry::fifo},
    {"@/roms/link-to-pipe.gba", Entry::dangling_link},  // retargeted at the FIFO below
};

// Each case states just the fields it depends on. In
// "arguments_that_are_not_files_give_the_executable" the first argument does name a real file, but
// it is the program's own name and does not count. In "name_from_the_command_line_is_cleaned" the
// extension goes, the two control bytes and the "[" merge into one underscore, the tab becomes
// another, and the leading dots are trimmed, which leaves "_2J..evil_".
const FindCase find_cases[] = {
    {.name = "no_process_has_the_framebuffer_open",
     .processes = {{.pid = 10, .fds = {"/dev/null", "/dev/fb1", "/dev/fb0x", "pipe:[123]"}},
                   {.pid = 11, .fds = {}}},
     .expected = ""},
    {.name = "the_newer_of_two_wins",
     .processes = {{.pid = 20, .start = 500, .exe = "/usr/games/newer"},
                   {.pid = 30, .start = 400, .exe = "/usr/games/older"}},
     .expected = "newer"},
    {.name = "a_tie_goes_to_the_higher_pid",
     .processes = {{.pid = 30, .start = 500, .exe = "/usr/games/higher"},
                   {.pid = 20, .start = 500, .exe = "/usr/games/lower"}},
     .expected = "higher"},
    {.name = "the_daemon_itself_is_passed_over",
     .processes = {{.pid = 40, .start = 900, .exe = "/usr/bin/korveld16"},
                   {.pid = 41, .start = 100, .exe = "/usr/games/game"}},
     .self = 40,
     .expected = "game"},
    {.name = "framebuffer_among_other_descriptors",
     .processes = {{.pid = 50, .fds = {"/dev/null", "socket:[77]", fb, "/dev/snd"}}},
     .expected = "game"},
    {.name = "emulator_with_a_rom_argument",
     .processes = {{.pid = 60,
                    .cmdline = {"/usr/bin/emu", "-f", "@/roms/Alpha Quest (USA).gba",
                                "--fullscreen"},
                    .exe = "/usr/bin/emu"}},
     .files = roms,
     .expected = "Alpha Quest (USA)"},
    {.name = "the_last_file_argument_wins",
     .processes = {{.pid = 61,
                    .cmdline = {"emu", "@/roms/Alpha Quest (USA).gba", "@/roms/Beta Racer.sfc"},
                    .exe = "/usr/bin/emu"}},
     .files = roms,
     .expected = "Beta Racer"},
    {.name = "relative_argument_from_the_working_directory",
     .processes = {{.pid = 62, .cmdline = {"emu", "Gamma.nes"}, .exe = "/usr/bin/emu"}},
     .files = roms,
     .expected = "Gamma"},
    {.name = "arguments_that_are_not_files_give_the_executable",
     .processes = {{.pid = 64,
                    .cmdline = {"@/roms/Beta Racer.sfc", "@/roms/missing.gba", "@/roms/folder.gba",
                                "@/roms/pipe.gba", "@/roms/link-to-pipe.gba", "", "--level=3"},
                    .exe = "/opt/games/Delta Force.elf"}},
     .files = roms,
     .expected = "Delta Force"},
    {.name = "removed_executable",
     .processes = {{.pid = 65, .exe = "/usr/games/epsilon.bin (deleted)"}},
     .expected = "epsilon"},
    {.name = "name_from_the_command_line_is_cleaned",
     .processes = {{.pid = 66, .cmdline = {"emu", "@/roms/..\x01\x1b[2J..evil\t.gba"}}},
     .files = {{"@/roms/..\x01\x1b[2J..evil\t.gba", Entry::file}},
     .expected = "_2J..evil_"},
    {.name = "nothing_left_after_cleaning",
     .processes = {{.pid = 67, .exe = "/usr/games/..."}},
     .expected = ""},
    {.name = "a_process_that_ended_is_passed_over",
     .processes = {{.pid = 70, .start = 900, .exe = "/usr/games/ended", .ended = true},
                   {.pid = 71, .start = 100, .exe = "/usr/games/running"}},
     .expected = "running"},
    {.name = "a_process_that_ended_after_it_was_chosen_gives_none",
     .processes = {{.pid = 72, .gone_after_ranking = true}},
     .expected = ""},
};

// Replaces the first "@" only; text without one comes back unchanged.
std::string resolved(const std::string& text, const std::string& root)
{
    std::string out = text;
    if (const std::size_t at = out.find('@'); at != std::string::npos) {
        out.replace(at, 1, root);
    }
    return out;
}

// Creates the parents one by one: for "/a/b/c" it makes "/a", "/a/b" and then the whole path.
// Results of mkdir are ignored because directories that already exist are normal here, as cases
// share "roms" and "home".
void make_dirs(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

// The stat line of a process: fields 3 to 52 after a process name that
// holds what a name may, parentheses and spaces too.
std::string stat_line(pid_t pid, unsigned long long start)
{
    // A reader that stops at the first ")" takes "b)" for the state; only the last ")" ends the
    // name.
    std::string line = std::to_string(pid) + " (a) b) c) S";
    // Every field but 22 holds its own number. A reader that is off by one would get the same
    // start for all processes, so the higher pid would win and "the_newer_of_two_wins" would fail.
    for (int field = 4; field <= 52; ++field) {
        line += ' ';
        line += field == 22 ? std::to_string(start) : std::to_string(field);
    }
    return line + "\n";
}

// Returns void because the ASSERT_ macros can only be used in a function that does.
void build_tree(const FindCase& c, const std::string& root)
{
    const std::string proc = root + "/proc";
    make_dirs(proc);
    make_dirs(root + "/home");
    // Entries a process tree holds besides the processes.
    make_dirs(proc + "/sys");
    // A name that is no pid; the link leads nowhere, as no case has a process 100.
    ASSERT_EQ(symlink("100", (proc + "/self").c_str()), 0);
    for (const Planted& file : c.files) {
        const std::string path = resolved(file.path, root);
        make_dirs(path.substr(0, path.rfind('/')));
        // The last argument is the target for entries that are links, which is how
        // "link-to-pipe.gba" comes to lead to the FIFO.
        ASSERT_TRUE(plant(file.entry, path, root + "/roms/pipe.gba")) << path;
    }
    for (const FakeProcess& p : c.processes) {
        const std::string dir = proc + "/" + std::to_string(p.pid);
        make_dirs(dir + "/fd");
        // Only the text of these links matters. Targets such as "pipe:[123]" need not exist, nor
        // does the machine need a framebuffer.
        for (std::size_t fd = 0; fd < p.fds.size(); ++fd) {
            ASSERT_EQ(symlink(p.fds[fd].c_str(), (dir + "/fd/" + std::to_string(fd)).c_str()), 0);
        }
        ASSERT_EQ(symlink(resolved(p.cwd, root).c_str(), (dir + "/cwd").c_str()), 0);
        // An ended process keeps its descriptor links, so it still shows the framebuffer but has
        // no start time to be ranked by.
        if (!p.ended) {
            write_file(dir + "/stat", stat_line(p.pid, p.start));
        }
        // With its stat file and descriptors in place the process can still be chosen, but nothing
        // is left to name it by.
        if (p.gone_after_ranking) {
            continue;
        }
        // As in the real /proc, each argument ends in a NUL, the last one included; without
        // arguments the file is empty.
        std::string cmdline;
        for (const std::string& argument : p.cmdline) {
            cmdline += resolved(argument, root);
            cmdline += '\0';
        }
        write_file(dir + "/cmdline", cmdline);
        if (!p.exe.empty()) {
            // The exe text is used as it stands, without resolved(), so an "@" in it would not
            // become the test's folder.
            ASSERT_EQ(symlink(p.exe.c_str(), (dir + "/exe").c_str()), 0);
        }
    }
}

class Finding : public testing::TestWithParam<FindCase> {};

TEST_P(Finding, NamesTheGame)
{
    const FindCase& c = GetParam();
    TempDir dir;
    build_tree(c, dir.path);
    GameName name;
    name.fill('#');
    EXPECT_EQ(find_game((dir.path + "/proc").c_str(), fb, c.self, name), !c.expected.empty());
    EXPECT_EQ(std::string(name.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Game, Finding, testing::ValuesIn(find_cases), case_name<FindCase>);

// A command line longer than what is read: the argument cut off at the
// bound is not taken, though its start names a file; the whole arguments
// before it are.
TEST(Finding, CommandLineIsReadUpToItsBound)
{
    TempDir dir;
    FindCase c{.name = "long", .processes = {{.pid = 80, .exe = "/usr/bin/emu"}}};
    // Written out in full instead of with "@", because the lengths of these paths enter the sums
    // below.
    const std::string rom = dir.path + "/roms/Alpha Quest (USA).gba";
    const std::string cut = dir.path + "/roms/cut";
    // With a ROM path of 30 bytes this is 35. If the path of "cut" has 20 bytes, the filler is 66
    // bytes shorter than the bound, the last argument starts 30 bytes before the bound, and the
    // read ends after its first ten "x".
    const std::size_t before = 4 + rom.size() + 1;  // "emu", the ROM and their NULs
    // A filler argument that makes the read end 10 bytes after "cut".
    const std::string filler(game_cmdline_size - before - 1 - cut.size() - 10, 'f');
    c.processes[0].cmdline = {"emu", rom, filler, cut + std::string(20, 'x')};
    // The second file bears exactly the name the cut leaves. Since the last file argument wins,
    // taking the partial argument would give that name instead of the ROM's.
    c.files = {{rom, Entry::file}, {cut + std::string(10, 'x'), Entry::file}};
    build_tree(c, dir.path);
    GameName name{};
    EXPECT_TRUE(find_game((dir.path + "/proc").c_str(), fb, 9999, name));
    EXPECT_STREQ(name.data(), "Alpha Quest (USA)");
}

TEST(Finding, NoProcessTreeGivesNone)
{
    TempDir dir;
    GameName name;
    name.fill('#');
    // A tree that cannot be opened must still empty the name, not just return false.
    EXPECT_FALSE(find_game((dir.path + "/none").c_str(), fb, 1, name));
    EXPECT_STREQ(name.data(), "");
}

}  // namespace
