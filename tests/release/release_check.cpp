// Checks the contents of an unpacked release archive:
//
//   korvel_release_check <dir> <target> card|system|starter static|dynamic [gtest options]
//
// <dir> is where the archive was unpacked: for the card layout it must hold
// the one folder korvel/, for the system layout the one top directory
// korvel-<version>-<target>. The programs are read with readelf. "starter"
// checks only the card's korvel.sh, as a build tree makes it in <dir>. Exit status
// 0 when every check passes, 1 when one fails, 2 for bad arguments.
#include "file/file.h"
#include "korvel/buttons.h"
#include "korvel/keyconfig.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#ifndef KORVEL_VERSION
#error "KORVEL_VERSION must be defined by the build"
#endif
#ifndef KORVEL_DEPTHS
#error "KORVEL_DEPTHS must be defined by the build"
#endif

namespace {

namespace fs = std::filesystem;

struct Target {
    std::string_view name;       // as in the archive's name
    std::string_view elf_class;  // readelf's "Class:"
    std::string_view machine;    // readelf's "Machine:"
    std::string_view abi;        // a word readelf's "Flags:" must show, or empty
};

// Every target is little-endian.
constexpr std::array targets{
    Target{"x86_64", "ELF64", "Advanced Micro Devices X86-64", ""},
    Target{"aarch64", "ELF64", "AArch64", ""},
    Target{"armel", "ELF32", "ARM", "soft-float ABI"},
    Target{"armhf", "ELF32", "ARM", "hard-float ABI"},
    Target{"i686", "ELF32", "Intel 80386", ""},
};

constexpr std::array depths{KORVEL_DEPTHS};

std::string daemon_name(int depth)
{
    return "korveld" + std::to_string(depth);
}

struct Shipped {
    std::string program;
    std::string manual;  // under share/man/ in the system layout
};

void PrintTo(const Shipped& item, std::ostream* out)
{
    *out << item.program;
}

std::vector<Shipped> shipped()
{
    std::vector<Shipped> all;
    for (const int depth : depths) {
        all.push_back({daemon_name(depth), "man8/" + daemon_name(depth) + ".8"});
    }
    if (KORVEL_RELEASE_WITH_INPUTMON) {
        all.push_back({"inputmon", "man1/inputmon.1"});
    }
    return all;
}

// Set once by main from the command line, before any test runs.
struct Release {
    fs::path unpacked;
    const Target* target = nullptr;
    bool card = false;
    bool starter = false;  // only korvel.sh, in `unpacked` itself
    bool is_static = false;

    fs::path top() const
    {
        if (starter) {
            return unpacked;
        }
        return card ? unpacked / "korvel"
                    : unpacked / ("korvel-" KORVEL_VERSION "-" + std::string(target->name));
    }
    fs::path programs() const { return card ? top() : top() / "bin"; }
    fs::path key_file() const { return card ? top() / "keyconfig" : doc() / "keyconfig"; }
    fs::path doc() const { return top() / "share/doc/korvel"; }
};

Release release;

std::string contents(const fs::path& path)
{
    return fs::is_regular_file(path) ? read_file(path.string()) : std::string();
}

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct Command {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` with /bin/sh, collecting its standard output and error.
Command run(const std::string& command)
{
    Command result;
    const TempDir scratch;
    const std::string err_path = scratch / "stderr";
    std::FILE* pipe = popen(("exec 2>" + quoted(err_path) + "; " + command).c_str(), "r");
    if (pipe == nullptr) {
        result.err = "popen failed";
        return result;
    }
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        result.out.append(chunk.data(), got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_file(err_path);
    return result;
}

// readelf's answer for options and path; fails the test when readelf fails.
std::string readelf(const std::string& options, const fs::path& path)
{
    const Command answer = run(quoted(KORVEL_READELF) + " " + options + " " + quoted(path));
    EXPECT_EQ(answer.status, 0) << "readelf " << options << " " << path << ": " << answer.err;
    return answer.out;
}

// The value of a "  Field:   value" line of readelf -h, or "".
std::string header_field(const std::string& header, std::string_view field)
{
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find('\n', at);
        if (end == std::string::npos) {
            end = header.size();
        }
        const std::string line = header.substr(at, end - at);
        const std::size_t name = line.find_first_not_of(' ');
        if (name != std::string::npos && line.compare(name, field.size(), field) == 0 &&
            line.compare(name + field.size(), 1, ":") == 0) {
            const std::size_t value = line.find_first_not_of(' ', name + field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = end + 1;
    }
    return "";
}

bool mentions(const std::string& text, std::string_view phrase)
{
    return text.find(phrase) != std::string::npos;
}

class ShippedProgram : public ::testing::TestWithParam<Shipped> {};

TEST_P(ShippedProgram, IsAStrippedExecutableForTheTarget)
{
    const fs::path path = release.programs() / GetParam().program;
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path << " is missing";
    ASSERT_TRUE(S_ISREG(status.st_mode)) << path;
    EXPECT_EQ(status.st_mode & 0111U, 0111U) << path << " is not executable by everyone";

    const std::string header = readelf("-hW", path);
    const std::string type = header_field(header, "Type");
    EXPECT_TRUE(type == "EXEC (Executable file)" ||
                type == "DYN (Position-Independent Executable file)")
        << path << " is no executable: " << type;
    EXPECT_EQ(header_field(header, "Class"), release.target->elf_class) << path;
    EXPECT_EQ(header_field(header, "Data"), "2's complement, little endian") << path;
    EXPECT_EQ(header_field(header, "Machine"), release.target->machine) << path;
    EXPECT_TRUE(mentions(header_field(header, "Flags"), release.target->abi))
        << path << " is not built for the " << release.target->abi;

    // A static program names no dynamic loader and needs no library.
    const bool has_interp = mentions(readelf("-lW", path), "INTERP");
    const bool needs_library = mentions(readelf("-dW", path), "(NEEDED)");
    if (release.is_static) {
        EXPECT_FALSE(has_interp || needs_library) << path << " is linked dynamically";
    } else {
        EXPECT_TRUE(has_interp && needs_library) << path << " is linked statically";
    }

    const std::string sections = readelf("-SW", path);
    EXPECT_TRUE(mentions(sections, " .text ")) << sections;
    EXPECT_FALSE(mentions(sections, " .symtab ")) << path << " still has its symbol table";
    EXPECT_FALSE(mentions(sections, " .debug_")) << path << " still has debugging sections";
}

INSTANTIATE_TEST_SUITE_P(Release, ShippedProgram, ::testing::ValuesIn(shipped()),
                         [](const auto& param_info) { return param_info.param.program; });

TEST(SampleKeyFile, SetsLPlusRWithNumberedNames)
{
    const fs::path path = release.key_file();
    ASSERT_TRUE(fs::is_regular_file(path)) << path << " is missing";

    // Every target starts away from its expected value, so a setting that
    // the daemon's loader fails to match shows up.
    ButtonStates Mask;
    Mask.fill(-7);
    int usedatetime = -7;
    int gamename = -7;
    load_keyconfig(path.c_str(), Mask, &usedatetime, &gamename);
    ButtonStates expected{};
    expected[static_cast<std::size_t>(slot_for_code(0x124))] = 1;  // L
    expected[static_cast<std::size_t>(slot_for_code(0x125))] = 1;  // R
    EXPECT_EQ(Mask, expected);
    EXPECT_EQ(usedatetime, 0);
    // The sample has no twelfth line: game names stay off.
    EXPECT_EQ(gamename, -7);
}

TEST(SampleKeyFile, IsElevenLinesAndNothingElse)
{
    const fs::path path = release.key_file();
    const std::string text = contents(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);

    const File file(std::fopen(path.c_str(), "r"));
    ASSERT_TRUE(file) << path;
    ButtonStates Mask{};
    int usedatetime = 0;
    int gamename = 0;
    read_keyconfig(file.get(), Mask, &usedatetime, &gamename);
    EXPECT_EQ(std::fgetc(file.get()), EOF) << "text left after the eleven settings";
}

// The system layout: a PC's install tree.

TEST(SystemArchive, HoldsOneTopDirectoryNamedAfterVersionAndTarget)
{
    EXPECT_EQ(names_in(release.unpacked), std::set<std::string>{release.top().filename().string()});
    EXPECT_EQ(names_in(release.top()), (std::set<std::string>{"bin", "share"}));
}

TEST(SystemArchive, BinHoldsExactlyTheShippedPrograms)
{
    std::set<std::string> expected;
    for (const Shipped& item : shipped()) {
        expected.insert(item.program);
    }
    EXPECT_EQ(names_in(release.programs()), expected);
}

TEST(SystemArchive, DocsAreTheProjectReadmeAndTheKeyFile)
{
    EXPECT_EQ(names_in(release.doc()), (std::set<std::string>{"README.md", "keyconfig"}));
    const std::string installed = contents(release.doc() / "README.md");
    EXPECT_FALSE(installed.empty());
    EXPECT_EQ(installed, contents(fs::path(KORVEL_SOURCE_DIR) / "README.md"));
}

class SystemManualPage : public ::testing::TestWithParam<Shipped> {};

TEST_P(SystemManualPage, RendersWithoutWarnings)
{
    const fs::path man = release.top() / "share/man";
    const fs::path page = man / GetParam().manual;
    ASSERT_TRUE(fs::is_regular_file(page)) << page << " is missing";

    // From the manual's root, where the ".so man8/..." of a second-name page
    // resolves as it does for man(1) on an installed system.
    const std::string in_man = "cd " + quoted(man.string()) + " && ";
    const Command rendered = run(in_man +
                                 "LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat "
                                 "man --warnings -l " +
                                 quoted(GetParam().manual));
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "") << page;
    EXPECT_NE(rendered.out.find("NAME"), std::string::npos) << rendered.out;
    EXPECT_NE(rendered.out.find("Korvel " KORVEL_VERSION), std::string::npos)
        << page << " does not describe version " KORVEL_VERSION;

    // The NAME line as mandb(8) reads it for whatis(1) and apropos(1).
    const Command names = run(in_man + "lexgrog " + quoted(GetParam().manual));
    EXPECT_EQ(names.status, 0) << names.out << names.err;
    EXPECT_NE(names.out.find("\"" + GetParam().program + " - "), std::string::npos) << names.out;
}

INSTANTIATE_TEST_SUITE_P(Release, SystemManualPage, ::testing::ValuesIn(shipped()),
                         [](const auto& param_info) { return param_info.param.program; });

// The card layout: the one folder korvel/, unpacked straight onto the card.

TEST(CardFolder, ArchiveHoldsTheOneFolderKorvel)
{
    EXPECT_EQ(names_in(release.unpacked), std::set<std::string>{"korvel"});
    EXPECT_TRUE(fs::is_directory(release.top()));
}

TEST(CardFolder, HoldsTheProgramsKeyFileReadmeAndStarterOnly)
{
    std::set<std::string> expected{"keyconfig", "README.txt", "korvel.sh"};
    for (const Shipped& item : shipped()) {
        expected.insert(item.program);
    }
    EXPECT_EQ(names_in(release.top()), expected);
}

TEST(CardFolder, ReadmeIsPlainTextOfShortLines)
{
    const std::string text = contents(release.top() / "README.txt");
    ASSERT_FALSE(text.empty()) << "README.txt missing or empty in the card folder";
    EXPECT_EQ(text.back(), '\n');
    std::size_t line = 1;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
            continue;
        }
        ++column;
        EXPECT_TRUE(c >= ' ' && c <= '~') << "line " << line << ": byte " << static_cast<int>(c);
        EXPECT_LE(column, 79U) << "line " << line << " is too long";
    }
}

TEST(CardFolder, ReadmeCoversUnpackStartScreenshotFindStopAndTrouble)
{
    const std::string text = contents(release.top() / "README.txt");
    for (const std::string_view phrase :
         {"tar -xzf", "/mnt/sd/korvel/korvel.sh", "hold R and press L",
          "/mnt/sd/photo/screenshots16/screenshot1.png", "kill -USR1", "kill -TERM", "logread",
          "inputmon /dev/input/event1", "korvel.sh 24", "USEDATETIME=1"}) {
        EXPECT_NE(text.find(phrase), std::string::npos) << "README.txt does not mention " << phrase;
    }
}

TEST(CardFolder, StarterIsAnExecutableShellScript)
{
    const fs::path path = release.top() / "korvel.sh";
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path << " is missing";
    EXPECT_EQ(status.st_mode & 0111U, 0111U) << path << " is not executable by everyone";
    const std::string text = contents(path);
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0U) << "korvel.sh does not start with #!/bin/sh";
    EXPECT_EQ(text.find('\r'), std::string::npos) << "korvel.sh has DOS line ends";
}

// korvel.sh as shipped, in a card folder of stand-in daemons that report the
// folder they run in, their arguments and the key file they find there, and
// exit with the status a case gives them.
enum class Call {
    absolute,    // /path/to/korvel.sh from another directory
    relative,    // ../path/to/korvel.sh, or path/to/korvel.sh from the card's parent
    through_sh,  // sh path/to/korvel.sh
    bare_name,   // sh korvel.sh in the card folder itself
};

enum class Folder {
    complete,        // a stand-in for every depth
    missing,         // the last depth's stand-in removed
    not_executable,  // the first depth's stand-in without execute permission
    // Processes that run already, the first depth's program of the folder
    // being a program that waits (a copy of sleep) where one of them runs it:
    running,           // that program, started from the folder
    running_by_alias,  // that program, through a link of another name
    running_as_other,  // that program, run by another user (needs root)
    named_like_it,     // another program (a copy of sleep) of the program's name
    linked_like_it,    // another program through a link of the program's name
};

struct StarterCase {
    std::string name;
    Call call;
    bool from_elsewhere;  // called from a sibling of the card's folder, else from its parent
    std::string args;     // shell words after the script
    int daemon_status;    // what the stand-ins exit with
    int want_status;
    std::string want_program;  // the stand-in that must have run, or empty
    std::string want_message;  // on standard output or error, when nothing runs
    std::string screen_depth;  // /sys/class/graphics/fb0/bits_per_pixel; "": no such file
    Folder folder = Folder::complete;
};

// command in its own user, pid and mount namespaces, where /sys/class holds
// only a screen of `screen_depth` bits per pixel (or no screen): korvel.sh
// looks for a running daemon among the processes it sees and reads the
// screen's depth from sysfs, and neither may be the host's. With
// `all_accounts` no user namespace, so that every account is there (needs
// root). Exit status 97 when the namespaces cannot be had.
std::string isolated(const std::string& command, const std::string& screen_depth, bool all_accounts)
{
    std::string inside = "mount -t tmpfs none /sys/class || exit 97; ";
    if (!screen_depth.empty()) {
        inside += "mkdir -p /sys/class/graphics/fb0 && echo " + screen_depth +
                  " >/sys/class/graphics/fb0/bits_per_pixel || exit 97; ";
    }
    return std::string("unshare ") + (all_accounts ? "" : "--user --map-root-user ") +
           "--pid --fork --mount-proc sh -c " + quoted(inside + command);
}

void PrintTo(const StarterCase& item, std::ostream* out)
{
    *out << item.name;
}

class CardStarter : public ::testing::TestWithParam<StarterCase> {};

TEST_P(CardStarter, StartsTheDaemonFromItsOwnFolder)
{
    const StarterCase& c = GetParam();
    const TempDir scratch;
    const fs::path base = scratch.path;
    // A space in the card's path, as a mounted card's label may have.
    const fs::path card = base / "my card/korvel";
    const fs::path elsewhere = base / "elsewhere";
    // A decoy of the same relative path, where CDPATH could lead cd.
    const fs::path decoy = base / "decoy/my card/korvel";
    fs::create_directories(card);
    fs::create_directories(elsewhere);
    fs::create_directories(decoy);
    fs::copy_file(release.top() / "korvel.sh", card / "korvel.sh");
    write_file(card / "keyconfig", "the card's key file\n");
    for (const int depth : depths) {
        const std::string name = daemon_name(depth);
        write_file(card / name, "#!/bin/sh\necho \"" + name +
                                    " args=$# cwd=$(pwd) key=$(cat keyconfig)\"\nexit " +
                                    std::to_string(c.daemon_status) + "\n");
        fs::permissions(card / name, fs::perms(0755));
        write_file(decoy / name, "#!/bin/sh\necho decoy\nexit 0\n");
        fs::permissions(decoy / name, fs::perms(0755));
    }
    std::string before;
    switch (c.folder) {
    case Folder::complete: break;
    case Folder::missing: fs::remove(card / daemon_name(depths.back())); break;
    case Folder::not_executable:
        fs::permissions(card / daemon_name(depths.front()), fs::perms(0644));
        break;
    case Folder::running:
    case Folder::running_by_alias:
    case Folder::running_as_other:
    case Folder::named_like_it:
    case Folder::linked_like_it: {
        const fs::path own = card / daemon_name(depths.front());
        const fs::path other = base / "running" / daemon_name(depths.front());
        const fs::path alias = base / "running" / "alias";
        fs::create_directories(other.parent_path());
        fs::path started;
        std::string as;
        if (c.folder == Folder::named_like_it || c.folder == Folder::linked_like_it) {
            if (c.folder == Folder::named_like_it) {
                fs::copy_file("/bin/sleep", other);
            } else {
                fs::create_symlink("/bin/sleep", other);
            }
            started = other;
        } else {
            fs::remove(own);
            fs::copy_file("/bin/sleep", own);
            if (c.folder == Folder::running_by_alias) {
                fs::create_symlink(own, alias);
            }
            started = c.folder == Folder::running_by_alias ? alias : own;
            if (c.folder == Folder::running_as_other) {
                if (geteuid() != 0) {
                    GTEST_SKIP() << "running a program as another user needs root";
                }
                // The account nobody must reach the program.
                fs::permissions(base, fs::perms(0755));
                as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
            }
        }
        // korvel.sh must not look before the process runs the program: at
        // most 10 s for the exec.
        before = as + quoted(started) + " 30 & n=0; until [ /proc/$!/exe -ef " + quoted(started) +
                 " ] || [ $n -ge 1000 ]; do n=$((n + 1)); sleep 0.01; done; ";
        break;
    }
    }

    const fs::path from = c.call == Call::bare_name ? card : c.from_elsewhere ? elsewhere : base;
    const std::string relative = (fs::relative(card, from) / "korvel.sh").string();
    std::string command;
    switch (c.call) {
    case Call::absolute: command = quoted(card / "korvel.sh"); break;
    case Call::relative: command = quoted(relative); break;
    case Call::through_sh: command = "sh " + quoted(relative); break;
    case Call::bare_name: command = "sh korvel.sh"; break;
    }
    command += " " + c.args;
    const Command got =
        run(isolated(before + "cd " + quoted(from) + " && CDPATH=" + quoted(base / "decoy") +
                         " && export CDPATH && " + command,
                     c.screen_depth, c.folder == Folder::running_as_other));
    ASSERT_NE(got.status, 97) << "no user, pid and mount namespaces here: " << got.err;

    EXPECT_EQ(got.status, c.want_status) << command << "\n" << got.out << got.err;
    if (c.want_program.empty()) {
        EXPECT_FALSE(mentions(got.out, " args=")) << "a program ran: " << command;
        EXPECT_TRUE(mentions(got.out + got.err, c.want_message))
            << command << ": " << got.out << got.err;
        return;
    }
    EXPECT_EQ(got.out, c.want_program + " args=0 cwd=" + fs::canonical(card).string() +
                           " key=the card's key file\n")
        << command;
    EXPECT_EQ(got.err, "") << command;
}

// The first and last depths of the build's list stand for all of them; the
// default is 16.
std::vector<StarterCase> starter_cases()
{
    const std::string first = std::to_string(depths.front());
    const std::string last = std::to_string(depths.back());
    return {
        {"default_depth_by_absolute_path", Call::absolute, true, "", 0, 0, "korveld16", "", "",
         Folder::complete},
        {"default_depth_by_relative_path", Call::relative, true, "", 0, 0, "korveld16", "", "",
         Folder::complete},
        {"relative_path_beside_a_cdpath_decoy", Call::relative, false, "", 0, 0, "korveld16", "",
         "", Folder::complete},
        {"bare_name_in_its_folder", Call::bare_name, false, "", 0, 0, "korveld16", "", "",
         Folder::complete},
        {"failed_start_passed_on", Call::relative, true, "", 1, 1, "korveld16", "", "",
         Folder::complete},
        {"last_depth", Call::absolute, true, last, 0, 0, daemon_name(depths.back()), "", "",
         Folder::complete},
        {"first_depth_through_sh", Call::through_sh, true, first, 1, 1, daemon_name(depths.front()),
         "", "", Folder::complete},
        {"unknown_depth", Call::relative, true, "32", 0, 2, "", "unknown depth '32'", "",
         Folder::complete},
        {"not_a_number", Call::relative, true, "sixteen", 0, 2, "", "unknown depth 'sixteen'", "",
         Folder::complete},
        {"empty_depth", Call::relative, true, "''", 0, 2, "", "unknown depth ''", "",
         Folder::complete},
        {"two_depths_in_one_word", Call::relative, true, "'" + first + " " + last + "'", 0, 2, "",
         "unknown depth", "", Folder::complete},
        {"path_as_depth", Call::relative, true, "../" + first, 0, 2, "", "unknown depth", "",
         Folder::complete},
        {"two_arguments", Call::relative, true, first + " " + last, 0, 2, "", "usage:", "",
         Folder::complete},
        {"missing_program", Call::relative, true, last, 0, 2, "",
         "no program " + daemon_name(depths.back()), "", Folder::missing},
        {"program_not_executable", Call::relative, true, first, 0, 2, "",
         "is not an executable program: make it executable (chmod +x " +
             daemon_name(depths.front()) + ")",
         "", Folder::not_executable},
        {"screen_depth_chooses", Call::absolute, true, "", 0, 0, daemon_name(depths.back()), "",
         last, Folder::complete},
        {"screen_depth_of_no_build", Call::relative, true, "", 0, 2, "",
         "the screen has '8' bits per pixel", "8", Folder::complete},
        {"depth_given_over_the_screen", Call::relative, true, first, 0, 0,
         daemon_name(depths.front()), "", last, Folder::complete},
        {"no_second_start", Call::relative, true, first, 0, 0, "",
         daemon_name(depths.front()) + " is already running (pid ", "", Folder::running},
        {"no_second_start_by_another_name", Call::relative, true, first, 0, 0, "",
         daemon_name(depths.front()) + " is already running (pid ", "", Folder::running_by_alias},
        // Started, the folder's program (sleep) fails for want of an operand.
        {"another_users_run_of_the_program_ignored", Call::relative, true, first, 0, 1, "",
         daemon_name(depths.front()) + ": missing operand", "", Folder::running_as_other},
        {"other_program_of_the_name_ignored", Call::relative, true, first, 0, 0,
         daemon_name(depths.front()), "", "", Folder::named_like_it},
        {"link_of_the_name_to_another_program_ignored", Call::relative, true, first, 0, 0,
         daemon_name(depths.front()), "", "", Folder::linked_like_it},
        {"help", Call::relative, true, "--help", 0, 0, "", "usage: ", "", Folder::complete},
    };
}

INSTANTIATE_TEST_SUITE_P(Release, CardStarter, ::testing::ValuesIn(starter_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(CardStarter, UnknownDepthMessageListsTheKnownOnes)
{
    const Command got = run("sh " + quoted(release.top() / "korvel.sh") + " 7");
    EXPECT_EQ(got.status, 2);
    std::string known;
    for (const int depth : depths) {
        known += (known.empty() ? "" : " ") + std::to_string(depth);
    }
    EXPECT_TRUE(mentions(got.err, "use one of " + known)) << got.err;
}

const Target* find_target(std::string_view name)
{
    const auto* found = std::find_if(targets.begin(), targets.end(),
                                     [name](const Target& t) { return t.name == name; });
    return found == targets.end() ? nullptr : found;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const std::string_view layout = argc == 5 ? argv[3] : "";
    const std::string_view link = argc == 5 ? argv[4] : "";
    if (argc != 5 || (layout != "card" && layout != "system" && layout != "starter") ||
        (link != "static" && link != "dynamic")) {
        std::cerr << "usage: " << argv[0]
                  << " <unpacked-dir> <target> card|system|starter static|dynamic\n";
        return 2;
    }
    release.unpacked = argv[1];
    release.target = find_target(argv[2]);
    release.card = layout == "card";
    release.starter = layout == "starter";
    release.is_static = link == "static";
    if (release.target == nullptr) {
        std::cerr << argv[0] << ": unknown target " << argv[2] << "; known:";
        for (const Target& t : targets) {
            std::cerr << ' ' << t.name;
        }
        std::cerr << '\n';
        return 2;
    }
    if (!fs::is_directory(release.unpacked)) {
        std::cerr << argv[0] << ": " << release.unpacked << " is not a directory\n";
        return 2;
    }
    // Only the suites of the archive's layout apply; a filter given on the
    // command line narrows them further.
    const std::string other =
        release.starter ? "SystemArchive.*:Release/SystemManualPage.*:CardFolder.*:SampleKeyFile.*:"
                          "Release/ShippedProgram.*"
        : release.card  ? "SystemArchive.*:Release/SystemManualPage.*"
                        : "CardFolder.*:CardStarter.*:Release/CardStarter.*";
    std::string& filter = ::testing::GTEST_FLAG(filter);
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + other;
    return RUN_ALL_TESTS();
}
