#include "korvel/game.h"

#include "file/entry.h"
#include "file/links.h"
#include "file/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

namespace {

// Bytes of <proc>/PID/stat that are read: the process name is at most 16
// bytes, and the start time comes 20 numbers after it.
constexpr std::size_t stat_size = 1024;
// What the kernel appends to the link of an executable that was removed.
constexpr std::string_view deleted_suffix = " (deleted)";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A descriptor closed on every path out of its scope; -1 for none.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            if (fd >= 0) {
                close(fd);
            }
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~Descriptor()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// The directory `name` in `dir`, opened as the file unit opens what others
// may have put there, or -1.
int open_directory_entry(int dir, const char* name)
{
    struct stat seen {};
    return open_looked(dir, name, Want::directory, O_RDONLY, &seen);
}

// The entries of the directory `name` in `dir`, or null.
Dir list_entries(int dir, const char* name)
{
    const int fd = open_directory_entry(dir, name);
    if (fd < 0) {
        return nullptr;
    }
    Dir entries(fdopendir(fd));
    if (!entries) {
        close(fd);
    }
    return entries;
}

// Reads at most buffer.size() bytes of the regular file `name` in `dir`.
// How many bytes were read (0 for none or no such file).
std::size_t read_entry(int dir, const char* name, std::span<char> buffer)
{
    struct stat seen {};
    return read_at_most(open_looked(dir, name, Want::file, O_RDONLY, &seen), buffer);
}

// The text of the link `name` in `dir`, or an empty view; in `buffer`. A
// text too long for a path is refused, as everywhere in the daemon.
std::string_view read_link(int dir, const char* name, PathText& buffer)
{
    const ssize_t n = readlinkat(dir, name, buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return {};
    }
    return {buffer.data(), static_cast<std::size_t>(n)};
}

// The pid that a /proc entry's name is, or 0 for any other name.
pid_t pid_of(const char* name)
{
    if (name[0] < '1' || name[0] > '9' || std::strlen(name) > 10) {
        return 0;
    }
    char* end = nullptr;
    const long long value = std::strtoll(name, &end, 10);
    return *end == '\0' && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
}

// Whether one of the first game_max_descriptors links in the process's fd
// folder reads `device`.
bool has_open(int process, std::string_view device)
{
    const Dir fds = list_entries(process, "fd");
    if (!fds) {
        return false;
    }
    PathText target{};
    int looked = 0;
    while (const dirent* entry = readdir(fds.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (read_link(dirfd(fds.get()), entry->d_name, target) == device) {
            return true;
        }
        if (++looked == game_max_descriptors) {
            break;
        }
    }
    return false;
}

// The start time in field 22 of the process's stat file: 1 with *start set,
// or -1 when there is none (the process has ended).
int start_time(int process, unsigned long long* start)
{
    std::array<char, stat_size + 1> text{};
    const std::size_t got = read_entry(process, "stat", std::span(text.data(), stat_size));
    text[got] = '\0';
    // The process name in parentheses may hold anything, ')' and spaces too;
    // the fields after it are numbers and the state letter.
    const char* field = std::strrchr(text.data(), ')');
    if (field == nullptr) {
        return -1;
    }
    ++field;
    for (int n = 3; n <= 22; ++n) {
        while (*field == ' ') {
            ++field;
        }
        if (*field == '\0') {
            return -1;
        }
        if (n == 22) {
            break;
        }
        while (*field != ' ' && *field != '\0') {
            ++field;
        }
    }
    if (*field < '0' || *field > '9') {
        return -1;
    }
    char* end = nullptr;
    *start = std::strtoull(field, &end, 10);
    return *end == ' ' || *end == '\n' || *end == '\0' ? 1 : -1;
}

// A file's name without its folder and its last extension (a dot that
// begins the name starts none).
std::string_view stem(std::string_view path)
{
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) {
        path = path.substr(0, dot);
    }
    return path;
}

// Whether `argument` of the process names an existing regular file: looked
// at with a stat only, which opens nothing and so cannot be held by a FIFO or
// a device; a relative one from the process's working directory.
bool names_regular_file(int process, const char* argument)
{
    const bool absolute = argument[0] == '/';
    PathText path{};
    if (!join_path(path, absolute ? "" : "cwd", absolute ? argument + 1 : argument)) {
        return false;
    }
    struct stat info {};
    return fstatat(absolute ? AT_FDCWD : process, path.data(), &info, 0) == 0 &&
           S_ISREG(info.st_mode);
}

// The game's name from its command line and its executable, uncleaned; in
// `line` or `link`.
std::string_view raw_name(int process, std::array<char, game_cmdline_size + 1>& line,
                          PathText& link)
{
    std::size_t got = read_entry(process, "cmdline", std::span(line.data(), game_cmdline_size));
    if (got == game_cmdline_size) {
        // Cut short: the last argument read may be only the start of one.
        while (got > 0 && line[got - 1] != '\0') {
            --got;
        }
    }
    line[got] = '\0';
    // The last game_max_arguments arguments after the program's own that are
    // not empty, in a ring; then looked at from the last one back.
    std::array<const char*, game_max_arguments> arguments{};
    std::size_t count = 0;
    const char* const end = line.data() + got;
    for (const char* argument = line.data() + std::strlen(line.data()) + 1; argument < end;
         argument += std::strlen(argument) + 1) {
        if (argument[0] != '\0') {
            arguments[count++ % arguments.size()] = argument;
        }
    }
    for (std::size_t n = 0; n < count && n < arguments.size(); ++n) {
        const char* argument = arguments[(count - 1 - n) % arguments.size()];
        if (names_regular_file(process, argument)) {
            return stem(argument);
        }
    }
    std::string_view exe = read_link(process, "exe", link);
    if (exe.size() > deleted_suffix.size() && exe.ends_with(deleted_suffix)) {
        exe.remove_suffix(deleted_suffix.size());
    }
    return stem(exe);
}

// Bytes a name keeps; every other one becomes '_'.
bool kept(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr(" ._-()+',", c) != nullptr);
}

}  // namespace

bool clean_game_name(std::string_view raw, GameName& name)
{
    std::size_t length = 0;
    for (const char byte : raw) {
        const char c = kept(byte) ? byte : '_';
        if (length == 0 && (c == ' ' || c == '.')) {
            continue;
        }
        if (c == '_' && length > 0 && name[length - 1] == '_') {
            continue;
        }
        if (length == game_name_max) {
            break;
        }
        name[length++] = c;
    }
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.')) {
        --length;
    }
    if (length == 1 && name[0] == '_') {
        length = 0;
    }
    name[length] = '\0';
    return length > 0;
}

bool find_game(const char* proc, const char* device, pid_t self, GameName& name)
{
    name[0] = '\0';
    const Dir processes = list_entries(AT_FDCWD, proc);
    if (!processes) {
        return false;
    }
    // The newest process so far, held open so that it stays the same
    // process: once it has ended, its entries can no longer be read.
    Descriptor game;
    unsigned long long game_start = 0;
    pid_t game_pid = 0;
    int looked = 0;
    while (const dirent* entry = readdir(processes.get())) {
        const pid_t pid = pid_of(entry->d_name);
        if (pid == 0 || pid == self) {
            continue;
        }
        Descriptor process(open_directory_entry(dirfd(processes.get()), entry->d_name));
        unsigned long long start = 0;
        if (process.fd >= 0 && has_open(process.fd, device) &&
            start_time(process.fd, &start) == 1 &&
            (game.fd < 0 || start > game_start || (start == game_start && pid > game_pid))) {
            game = std::move(process);
            game_start = start;
            game_pid = pid;
        }
        if (++looked == game_max_processes) {
            break;
        }
    }
    if (game.fd < 0) {
        return false;
    }
    std::array<char, game_cmdline_size + 1> line{};
    PathText link{};
    return clean_game_name(raw_name(game.fd, line, link), name);
}
