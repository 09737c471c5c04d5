// Checks the contents of an unpacked release archive:
//
//   korvel_release_check <dir> <target> static|dynamic [gtest options]
//
// <dir> is where the archive was unpacked; it must hold the archive's one
// top directory, korvel-<version>-<target>. Exit status 0 when every check
// passes, 1 when one fails, 2 for bad arguments.
#include "elf_info.h"
#include "file/file.h"
#include "korvel/buttons.h"
#include "korvel/keyconfig.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

namespace {

namespace fs = std::filesystem;

struct Target {
    std::string_view name;  // as in the archive's name
    int elf_class;
    std::uint16_t machine;
};

// Every target is little-endian.
constexpr std::array targets{
    Target{"x86_64", ELFCLASS64, EM_X86_64}, Target{"aarch64", ELFCLASS64, EM_AARCH64},
    Target{"armel", ELFCLASS32, EM_ARM},     Target{"armhf", ELFCLASS32, EM_ARM},
    Target{"i686", ELFCLASS32, EM_386},
};

struct Shipped {
    std::string_view program;  // in bin/
    std::string_view manual;   // under share/man/
};

void PrintTo(const Shipped& item, std::ostream* out)
{
    *out << item.program;
}

constexpr std::array<Shipped, 2> daemons{{
    {"korveld16", "man8/korveld16.8"},
    {"korveld24", "man8/korveld24.8"},
}};
constexpr Shipped monitor{"inputmon", "man1/inputmon.1"};

std::vector<Shipped> shipped()
{
    std::vector<Shipped> all(daemons.begin(), daemons.end());
    if (KORVEL_RELEASE_WITH_INPUTMON) {
        all.push_back(monitor);
    }
    return all;
}

// Set once by main from the command line, before any test runs.
struct Release {
    fs::path unpacked;
    const Target* target = nullptr;
    bool is_static = false;

    fs::path top() const
    {
        return unpacked / ("korvel-" KORVEL_VERSION "-" + std::string(target->name));
    }
    fs::path doc() const { return top() / "share/doc/korvel"; }
};

Release release;

std::string contents(const fs::path& path)
{
    return fs::is_regular_file(path) ? read_file(path.string()) : std::string();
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
    std::FILE* pipe = popen((command + " 2>" + quoted(err_path)).c_str(), "r");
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

TEST(ReleaseArchive, HoldsOneTopDirectoryNamedAfterVersionAndTarget)
{
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(release.unpacked)) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{release.top().filename().string()});
    EXPECT_TRUE(fs::is_directory(release.top()));
}

TEST(ReleaseArchive, BinHoldsExactlyTheShippedPrograms)
{
    std::set<std::string> expected;
    for (const Shipped& item : shipped()) {
        expected.emplace(item.program);
    }
    std::set<std::string> found;
    const fs::path bin = release.top() / "bin";
    if (fs::is_directory(bin)) {
        for (const auto& entry : fs::directory_iterator(bin)) {
            found.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(found, expected);
}

class ShippedProgram : public ::testing::TestWithParam<Shipped> {};

TEST_P(ShippedProgram, IsAnExecutableForTheTarget)
{
    const fs::path path = release.top() / "bin" / GetParam().program;
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path << " is missing";
    ASSERT_TRUE(S_ISREG(status.st_mode)) << path;
    EXPECT_EQ(status.st_mode & 0111U, 0111U) << path << " is not executable by everyone";

    ElfInfo info;
    std::string error;
    ASSERT_EQ(read_elf(path.string(), &info, &error), 1) << path << ": " << error;
    EXPECT_EQ(info.elf_class, release.target->elf_class) << path;
    EXPECT_EQ(info.data, ELFDATA2LSB) << path;
    EXPECT_EQ(info.machine, release.target->machine) << path;
    // A static program has no PT_INTERP header naming a dynamic loader.
    EXPECT_EQ(info.has_interp, !release.is_static)
        << path << (release.is_static ? " is linked dynamically" : " is linked statically");
}

TEST_P(ShippedProgram, ManualPageRendersWithoutWarnings)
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
                                 quoted(std::string(GetParam().manual)));
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "") << page;
    EXPECT_NE(rendered.out.find("NAME"), std::string::npos) << rendered.out;
    EXPECT_NE(rendered.out.find("Korvel " KORVEL_VERSION), std::string::npos)
        << page << " does not describe version " KORVEL_VERSION;

    // The NAME line as mandb(8) reads it for whatis(1) and apropos(1).
    const Command names = run(in_man + "lexgrog " + quoted(std::string(GetParam().manual)));
    EXPECT_EQ(names.status, 0) << names.out << names.err;
    EXPECT_NE(names.out.find("\"" + std::string(GetParam().program) + " - "), std::string::npos)
        << names.out;
}

INSTANTIATE_TEST_SUITE_P(Release, ShippedProgram, ::testing::ValuesIn(shipped()),
                         [](const auto& param_info) {
                             return std::string(param_info.param.program);
                         });

TEST(SampleKeyFile, SetsLPlusRWithNumberedNames)
{
    const fs::path path = release.doc() / "keyconfig";
    ASSERT_TRUE(fs::is_regular_file(path)) << path << " is missing";

    // Every target starts away from its expected value, so a setting that
    // the daemon's loader fails to match shows up.
    ButtonStates Mask;
    Mask.fill(-7);
    int usedatetime = -7;
    load_keyconfig(path.c_str(), Mask, &usedatetime);
    ButtonStates expected{};
    expected[static_cast<std::size_t>(slot_for_code(0x124))] = 1;  // L
    expected[static_cast<std::size_t>(slot_for_code(0x125))] = 1;  // R
    EXPECT_EQ(Mask, expected);
    EXPECT_EQ(usedatetime, 0);
}

TEST(SampleKeyFile, IsElevenLinesAndNothingElse)
{
    const fs::path path = release.doc() / "keyconfig";
    const std::string text = contents(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);

    const File file(std::fopen(path.c_str(), "r"));
    ASSERT_TRUE(file) << path;
    ButtonStates Mask{};
    int usedatetime = 0;
    read_keyconfig(file.get(), Mask, &usedatetime);
    EXPECT_EQ(std::fgetc(file.get()), EOF) << "text left after the eleven settings";
}

TEST(CardReadme, IsPlainTextOfShortLines)
{
    const std::string text = contents(release.top() / "README.txt");
    ASSERT_FALSE(text.empty()) << "README.txt missing or empty at the top of the archive";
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
    EXPECT_EQ(contents(release.doc() / "README.txt"), text);
}

TEST(CardReadme, CoversStartingStoppingAndButtonCodes)
{
    const std::string text = contents(release.top() / "README.txt");
    for (const std::string_view phrase :
         {"./keyconfig", "/mnt/sd/photo/screenshots16/", "screenshot1.png", "USEDATETIME=1",
          "kill -USR1", "kill -TERM", "inputmon /dev/input/event1"}) {
        EXPECT_NE(text.find(phrase), std::string::npos) << "README.txt does not mention " << phrase;
    }
}

TEST(Docs, ReadmeIsTheProjectReadme)
{
    const std::string installed = contents(release.doc() / "README.md");
    EXPECT_FALSE(installed.empty());
    EXPECT_EQ(installed, contents(fs::path(KORVEL_SOURCE_DIR) / "README.md"));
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
    const std::string_view link = argc == 4 ? argv[3] : "";
    if (argc != 4 || (link != "static" && link != "dynamic")) {
        std::cerr << "usage: " << argv[0] << " <unpacked-dir> <target> static|dynamic\n";
        return 2;
    }
    release.unpacked = argv[1];
    release.target = find_target(argv[2]);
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
    return RUN_ALL_TESTS();
}
