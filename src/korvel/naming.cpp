#include "korvel/naming.h"

#include "file/file.h"
#include "korvel/links.h"
#include "korvel/scan.h"
#include "log/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr std::size_t path_size = 512;
constexpr const char* counter_dir_name = "screenshots";
constexpr const char* output_dir_format = "screenshots%d";
constexpr const char* counter_format = "lastscreenshot%d";
// The counter's temporary names: ".<counter name>.<pid>.<hex>".
constexpr const char* counter_temp_format = ".%s.%ld.%lx";
// Temporary names tried for one save of the counter; a name somebody else
// holds is stepped over, and the next save tries other names.
constexpr int counter_temp_tries = 8;

// Whether snprintf's result says the whole text fit into buffer.
bool fits(int length, std::span<char> buffer)
{
    return length >= 0 && static_cast<std::size_t>(length) < buffer.size();
}

// The counter directory root/screenshots, or -1. A link refused there is
// logged with `report` (the capture goes on without the counter).
int open_counter_dir(const char* root, bool report)
{
    bool refused = false;
    const int photo = open_directory(AT_FDCWD, root, nullptr, &refused);
    if (photo < 0) {
        return -1;
    }
    std::array<char, path_size> shown{};
    std::snprintf(shown.data(), shown.size(), "%s/%s", root, counter_dir_name);
    const int dir = open_directory(photo, counter_dir_name, nullptr, &refused);
    close(photo);
    if (refused && report) {
        log_message(LOG_NOTICE, "%s is a link of another user, not followed.\n", shown.data());
    }
    return dir;
}

std::array<char, 32> output_dir_name(int depth)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), output_dir_format, depth);
    return name;
}

std::array<char, 32> counter_name(int depth)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), counter_format, depth);
    return name;
}

// Whether `entry` is one of the counter's temporary names whose process no
// longer runs (a daemon stopped during a save).
bool stale_temp_name(const char* entry, const char* counter)
{
    const std::size_t length = std::strlen(counter);
    if (entry[0] != '.' || std::strncmp(entry + 1, counter, length) != 0 ||
        entry[length + 1] != '.') {
        return false;
    }
    // strtol and strtoul skip white space and take a sign: each field must
    // start with a digit of its own, as the daemon writes them.
    const char* digits = entry + length + 2;
    if (std::isdigit(static_cast<unsigned char>(*digits)) == 0) {
        return false;
    }
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (*end != '.' || pid <= 0 || pid > INT_MAX) {
        return false;
    }
    const char* hex = end + 1;
    if (std::isxdigit(static_cast<unsigned char>(*hex)) == 0) {
        return false;
    }
    std::strtoul(hex, &end, 16);
    if (*end != '\0') {
        return false;
    }
    // A second daemon of the same depth may be saving its counter right now.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the stale temporary files of the counter from the counter
// directory `dir`: regular files of the daemon's own user only.
void remove_stale_temps(int dir, const char* counter)
{
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        struct stat info {};
        if (stale_temp_name(entry->d_name, counter) &&
            fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == geteuid()) {
            unlinkat(dir, entry->d_name, 0);
        }
    }
    closedir(entries);
}

// Writes "<Teller>\n" into the new file `fd` and flushes it to the card;
// closes fd. Whether all of it got there.
bool write_counter_file(int fd, int Teller)
{
    File file(fdopen(fd, "w"));
    if (!file) {
        close(fd);
        return false;
    }
    // fsync before the rename: after a crash the counter file is the old
    // one or the new one, never an empty one.
    const bool written = std::fprintf(file.get(), "%d\n", Teller) > 0 &&
                         std::fflush(file.get()) == 0 && fsync(fd) == 0;
    return std::fclose(file.release()) == 0 && written;
}

}  // namespace

bool FileExists(int dir, const char* FileName)
{
    struct stat info {};
    // EOVERFLOW: an entry too large for this stat, which exists all the same.
    return fstatat(dir, FileName, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno == EOVERFLOW;
}

int open_directory(int parent, const char* name, const char* shown, bool* refused)
{
    const int dir = open_walked(parent, name, true, refused);
    if (*refused && shown != nullptr) {
        log_message(LOG_NOTICE, "Error: %s is a link of another user, not followed.\n", shown);
    }
    return dir;
}

void prepare_output(const char* root, int depth, int* Teller)
{
    mkdir(root, 0777);
    // A refused root is reported by the capture that fails on it.
    bool refused = false;
    const int photo = open_directory(AT_FDCWD, root, nullptr, &refused);
    if (photo < 0) {
        return;
    }
    mkdirat(photo, output_dir_name(depth).data(), 0777);
    close(photo);

    const int dir = open_counter_dir(root, true);
    if (dir < 0) {
        return;
    }
    const std::array<char, 32> name = counter_name(depth);
    remove_stale_temps(dir, name.data());
    std::array<char, counter_read_size> text{};
    const File counter = read_bounded(open_looked(dir, name.data(), false), text);
    close(dir);
    if (!counter) {
        return;
    }
    // A number beyond an int is no counter this daemon wrote: numbering
    // starts again at *Teller, and the probe steps over what is taken.
    int value = 0;
    bool clamped = false;
    if (scan_int(counter.get(), &value, &clamped) && !clamped) {
        *Teller = value;
    }
}

int open_output_dir(const char* root, int depth, int* dir)
{
    *dir = -1;
    bool refused = false;
    const int photo = open_directory(AT_FDCWD, root, root, &refused);
    if (photo < 0) {
        return refused ? -1 : 1;
    }
    const std::array<char, 32> name = output_dir_name(depth);
    std::array<char, path_size> shown{};
    std::snprintf(shown.data(), shown.size(), "%s/%s", root, name.data());
    *dir = open_directory(photo, name.data(), shown.data(), &refused);
    close(photo);
    return refused ? -1 : 1;
}

void save_counter(const char* root, int depth, int Teller)
{
    const int dir = open_counter_dir(root, false);
    if (dir < 0) {
        return;
    }
    const std::array<char, 32> name = counter_name(depth);
    // Names of this process and this moment, so that a file planted at one
    // of them costs at most this one save.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (int attempt = 0; attempt < counter_temp_tries; ++attempt) {
        std::array<char, 64> temp{};
        std::snprintf(
            temp.data(), temp.size(), counter_temp_format, name.data(), static_cast<long>(getpid()),
            static_cast<unsigned long>(now.tv_nsec) + static_cast<unsigned long>(attempt));
        const int fd =
            openat(dir, temp.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        if (!write_counter_file(fd, Teller) || renameat(dir, temp.data(), dir, name.data()) != 0) {
            unlinkat(dir, temp.data(), 0);
        }
        break;
    }
    close(dir);
}

int name_by_counter(std::span<char> name, int dir, const char* root, int depth, int* Teller)
{
    const std::array<char, 32> output = output_dir_name(depth);
    const int start = *Teller;
    bool wrapped = false;
    for (;;) {
        if (!fits(std::snprintf(name.data(), name.size(), "%s/%s/screenshot%d.png", root,
                                output.data(), *Teller),
                  name)) {
            log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
            return -1;
        }
        if (!FileExists(dir, last_component(name.data()))) {
            break;
        }
        // After INT_MAX numbering goes on at 1; only a full round of taken
        // names is the end.
        const bool again = *Teller == INT_MAX && wrapped;
        if (*Teller == INT_MAX) {
            wrapped = true;
            *Teller = 1;
        } else {
            ++*Teller;
        }
        if (again || (wrapped && *Teller == start)) {
            log_message(LOG_NOTICE, "Error: No free screenshot number.\n");
            return -1;
        }
    }
    // A counter that cannot be saved costs nothing but the restart
    // position: the probe above never lets a screenshot be overwritten.
    save_counter(root, depth, *Teller);
    return 1;
}

int name_by_datetime(std::span<char> name, int dir, const char* root, int depth, std::time_t now)
{
    std::array<char, 80> stamp{};
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H-%M-%S", &local) == 0) {
        log_message(LOG_NOTICE, "Error: Couldn't format the local time.\n");
        return -1;
    }
    const std::array<char, 32> output = output_dir_name(depth);
    bool fit = fits(
        std::snprintf(name.data(), name.size(), "%s/%s/%s.png", root, output.data(), stamp.data()),
        name);
    for (int n = 2; fit && FileExists(dir, last_component(name.data())); ++n) {
        fit = fits(std::snprintf(name.data(), name.size(), "%s/%s/%s (%d).png", root, output.data(),
                                 stamp.data(), n),
                   name);
    }
    if (!fit) {
        log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
        return -1;
    }
    return 1;
}
