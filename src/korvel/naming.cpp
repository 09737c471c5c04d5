#include "korvel/naming.h"

#include "file/file.h"
#include "korvel/scan.h"
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr std::size_t path_size = 512;
constexpr const char* counter_dir_name = "screenshots";
// Temporary names tried for one save of the counter; a name somebody else
// holds is stepped over, and the next save tries other names.
constexpr int counter_temp_tries = 8;

// Whether snprintf's result says the whole text fit into buffer.
bool fits(int length, std::span<char> buffer)
{
    return length >= 0 && static_cast<std::size_t>(length) < buffer.size();
}

// The counter directory root/screenshots, or -1 (a foreign link there is
// logged by open_directory).
int open_counter_dir(const char* root)
{
    bool refused = false;
    const int photo = open_directory(AT_FDCWD, root, root, &refused);
    if (photo < 0) {
        return -1;
    }
    std::array<char, path_size> shown{};
    std::snprintf(shown.data(), shown.size(), "%s/%s", root, counter_dir_name);
    const int dir = open_directory(photo, counter_dir_name, shown.data(), &refused);
    close(photo);
    return dir;
}

std::array<char, 32> output_dir_name(int depth)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "screenshots%d", depth);
    return name;
}

std::array<char, 32> counter_name(int depth)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "lastscreenshot%d", depth);
    return name;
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
    *refused = false;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    const int dir = openat(parent, name, flags | O_NOFOLLOW);
    if (dir >= 0) {
        return dir;
    }
    struct stat link {};
    if (fstatat(parent, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
        return -1;
    }
    if (link.st_uid == geteuid()) {
        const int followed = openat(parent, name, flags);
        if (followed < 0) {
            return -1;  // a link of the daemon's own user to no directory
        }
        // Still the link that was checked, not one put in its place meanwhile.
        struct stat again {};
        if (fstatat(parent, name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            again.st_dev == link.st_dev && again.st_ino == link.st_ino &&
            again.st_uid == link.st_uid) {
            return followed;
        }
        close(followed);
    }
    log_message(LOG_NOTICE, "Error: %s is a link of another user, not followed.\n", shown);
    *refused = true;
    return -1;
}

void prepare_output(const char* root, int depth, int* Teller)
{
    mkdir(root, 0777);
    bool refused = false;
    const int photo = open_directory(AT_FDCWD, root, root, &refused);
    if (photo >= 0) {
        mkdirat(photo, output_dir_name(depth).data(), 0777);
        close(photo);
    }

    const int dir = open_counter_dir(root);
    if (dir < 0) {
        return;
    }
    const File counter = open_regular_file(dir, counter_name(depth).data(), false);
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
    const int dir = open_counter_dir(root);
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
            temp.data(), temp.size(), ".%s.%ld.%lx", name.data(), static_cast<long>(getpid()),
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
    for (;;) {
        if (!fits(std::snprintf(name.data(), name.size(), "%s/screenshots%d/screenshot%d.png", root,
                                depth, *Teller),
                  name)) {
            log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
            return -1;
        }
        if (!FileExists(dir, last_component(name.data()))) {
            break;
        }
        if (*Teller == INT_MAX) {
            log_message(LOG_NOTICE, "Error: No free screenshot number.\n");
            return -1;
        }
        ++*Teller;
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
    bool fit = fits(std::snprintf(name.data(), name.size(), "%s/screenshots%d/%s.png", root, depth,
                                  stamp.data()),
                    name);
    for (int n = 2; fit && FileExists(dir, last_component(name.data())); ++n) {
        fit = fits(std::snprintf(name.data(), name.size(), "%s/screenshots%d/%s (%d).png", root,
                                 depth, stamp.data(), n),
                   name);
    }
    if (!fit) {
        log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
        return -1;
    }
    return 1;
}
