// Arbitrary bytes as the executable's link (a length byte, then that many
// bytes) and the command line of the game, in a /proc tree of one process
// that has the framebuffer open. The lookup must not crash or hang
// (a FIFO lies among the files an argument may name), and its name must be
// a cleaned one: within the limit, of the kept bytes only, no run of '_', no
// leading or trailing space or dot, unchanged by a second cleaning, and the
// cleaned stem of one of the arguments or of the executable.
#include "korvel/game.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The tree, made once: /proc/7 with its descriptor, stat and cwd, and a
// home folder with a ROM, a name with spaces and a FIFO.
struct Tree {
    TempDir dir;
    std::string proc = dir / "proc";
    std::string cmdline = dir / "proc/7/cmdline";
    std::string exe = dir / "proc/7/exe";

    Tree()
    {
        const std::string process = proc + "/7";
        for (const std::string& folder : {proc, process, process + "/fd", dir / "home"}) {
            mkdir(folder.c_str(), 0755);
        }
        std::string stat = "7 (game) S";
        for (int field = 4; field <= 52; ++field) {
            stat += ' ';
            stat += std::to_string(field);
        }
        write_file(process + "/stat", stat + "\n");
        write_file(dir / "home/a.gba", "a ROM");
        write_file(dir / "home/b c.sfc", "a ROM");
        mkfifo((dir / "home/pipe.gba").c_str(), 0644);
        if (symlink("/dev/fb0", (process + "/fd/3").c_str()) != 0 ||
            symlink((dir / "home").c_str(), (process + "/cwd").c_str()) != 0) {
            std::abort();
        }
    }
};

// The stem the lookup takes of a path, cleaned; "" for none.
std::string cleaned_stem(std::string_view path)
{
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) {
        path = path.substr(0, dot);
    }
    GameName name{};
    clean_game_name(path, name);
    return name.data();
}

bool is_kept(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr(" ._-()+',", c) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Tree tree;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t exe_size = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
    // A link's text holds no NUL.
    std::string exe = input.substr(std::min<std::size_t>(size, 1), exe_size);
    std::replace(exe.begin(), exe.end(), '\0', '\x01');
    const std::string line = input.substr(std::min<std::size_t>(size, 1 + exe_size));
    unlink(tree.exe.c_str());
    if (!exe.empty() && symlink(exe.c_str(), tree.exe.c_str()) != 0) {
        std::abort();
    }
    write_file(tree.cmdline, line);

    GameName name;
    name.fill('#');
    const bool found = find_game(tree.proc.c_str(), "/dev/fb0", 1, name);
    const std::string result = name.data();
    if (found == result.empty() || result.size() > game_name_max || result == "_") {
        std::abort();
    }
    if (!found) {
        return 0;
    }
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (!is_kept(result[i]) || (i > 0 && result[i] == '_' && result[i - 1] == '_')) {
            std::abort();
        }
    }
    const char first = result.front();
    const char last = result.back();
    if (first == ' ' || first == '.' || last == ' ' || last == '.') {
        std::abort();
    }
    GameName again{};
    clean_game_name(result, again);
    if (result != again.data()) {
        std::abort();
    }
    // One of the arguments read, or the executable.
    std::vector<std::string> candidates = {cleaned_stem(exe)};
    if (exe.size() > 10 && exe.ends_with(" (deleted)")) {
        candidates.push_back(cleaned_stem(exe.substr(0, exe.size() - 10)));
    }
    for (std::size_t start = 0; start < line.size() && start < game_cmdline_size;) {
        const std::size_t end = std::min(line.find('\0', start), line.size());
        candidates.push_back(cleaned_stem(std::string_view(line).substr(start, end - start)));
        start = end + 1;
    }
    for (const std::string& candidate : candidates) {
        if (candidate == result) {
            return 0;
        }
    }
    std::abort();
}
