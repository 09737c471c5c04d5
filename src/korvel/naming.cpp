#include "korvel/naming.h"

#include "file/entry.h"
#include "file/file.h"
#include "file/links.h"
#include "file/path.h"
#include "file/temporary.h"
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

constexpr const char* counter_dir_name = "screenshots";
constexpr const char* output_dir_format = "screenshots%d";
constexpr const char* counter_format = "lastscreenshot%d";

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
    PathText shown{};
    join_path(shown, root, counter_dir_name);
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
    remove_stale_temporaries(dir, name.data());
    std::array<char, counter_read_size> text{};
    struct stat seen {};
    const File counter =
        read_bounded(open_looked(dir, name.data(), Want::file, O_RDONLY, &seen), text);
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
    PathText shown{};
    join_path(shown, root, name.data());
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
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%d\n", Teller);
    replace_with_text(dir, counter_name(depth).data(), text.data());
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
