#include "korvel/naming.h"

#include "file/entry.h"
#include "file/file.h"
#include "file/links.h"
#include "file/new_file.h"
#include "file/path.h"
#include "file/temporary.h"
#include "korvel/game.h"
#include "korvel/scan.h"
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <ctime>
#include <span>

namespace {

constexpr const char* counter_dir_name = "screenshots";
constexpr const char* output_dir_format = "screenshots%d";
constexpr const char* counter_format = "lastscreenshot%d";

// The longest name either scheme makes, a game's name of the most bytes in
// front, fits a name with room to spare: what limits a name is the path.
static_assert(game_name_max + sizeof(" 9999-12-31 23-59-59 (2147483647).png") <= name_bytes,
              "the longest screenshot name must fit NameText");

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

// The output directory root/screenshots<depth>, its path in `dir_path`. The
// descriptor, or -1: missing or no directory (nothing logged), or a link to
// it or to the root refused (*refused set, logged with "Error").
int open_output_dir(const char* root, int depth, const PathText& dir_path, bool* refused)
{
    *refused = false;
    const int photo = open_directory(AT_FDCWD, root, root, refused);
    if (photo < 0) {
        return -1;
    }
    const int dir = open_directory(photo, output_dir_name(depth).data(), dir_path.data(), refused);
    close(photo);
    return dir;
}

// The local time `now`, year-month-day hours-minutes-seconds, into `stamp`. 1, or -1
// (logged).
int local_stamp(std::time_t now, std::span<char> stamp)
{
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H-%M-%S", &local) == 0) {
        log_message(LOG_NOTICE, "Error: Couldn't format the local time.\n");
        return -1;
    }
    return 1;
}

// Every screenshot name is made here: "screenshot<number>.png" by counter
// (no stamp), "<stamp>.png" by date and time, "<stamp> (<number>).png" for a
// number from 2; with a game's name, that name and a space in front. Whether
// it fits, as a name and with `dir_path` in front of it as a path; logged
// when not.
bool compose_leaf(NameText& leaf, const char* dir_path, const char* game, const char* stamp,
                  int number)
{
    const char* space = game[0] != '\0' ? " " : "";
    const int length =
        stamp == nullptr
            ? std::snprintf(leaf.data(), leaf.size(), "%s%sscreenshot%d.png", game, space, number)
        : number < 2 ? std::snprintf(leaf.data(), leaf.size(), "%s%s%s.png", game, space, stamp)
                     : std::snprintf(leaf.data(), leaf.size(), "%s%s%s (%d).png", game, space,
                                     stamp, number);
    PathText path{};
    if (length < 0 || static_cast<std::size_t>(length) >= leaf.size() ||
        !join_path(path, dir_path, leaf.data())) {
        log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
        return false;
    }
    return true;
}

// The first free [<game> ]screenshot<n>.png in `dir`, n from *Teller, which
// keeps n. 1, or -1 (logged).
int leaf_by_counter(int dir, const char* dir_path, const char* game, int* Teller, NameText& leaf)
{
    const int start = *Teller;
    bool wrapped = false;
    for (;;) {
        if (!compose_leaf(leaf, dir_path, game, nullptr, *Teller)) {
            return -1;
        }
        if (!FileExists(dir, leaf.data())) {
            return 1;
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
}

// The first free "[<game> ]<stamp>.png", "[<game> ]<stamp> (2).png", ... in
// `dir`. 1, or -1 (logged).
int leaf_by_datetime(int dir, const char* dir_path, const char* game, const char* stamp,
                     NameText& leaf)
{
    bool fit = compose_leaf(leaf, dir_path, game, stamp, 1);
    for (int n = 2; fit && FileExists(dir, leaf.data()); ++n) {
        fit = compose_leaf(leaf, dir_path, game, stamp, n);
    }
    return fit ? 1 : -1;
}

}  // namespace

bool FileExists(int dir, const char* FileName)
{
    return entry_exists(dir, FileName);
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
    const std::array<char, 32> output = output_dir_name(depth);
    mkdirat(photo, output.data(), 0777);
    // What a capture cut off by SIGKILL or a power cut left: its PNG under
    // a temporary name. A refused link is the capture's to report.
    const int shots = open_directory(photo, output.data(), nullptr, &refused);
    close(photo);
    if (shots >= 0) {
        remove_stale_temporaries(shots, ".png", BaseMatch::ending);
        close(shots);
    }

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

int choose_name(const char* root, int depth, bool by_datetime, const char* game, std::time_t now,
                int* Teller, ShotName* shot)
{
    shot->dir = -1;
    if (!join_path(shot->dir_path, root, output_dir_name(depth).data())) {
        log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
        return -1;
    }
    bool refused = false;
    const int dir = open_output_dir(root, depth, shot->dir_path, &refused);
    if (refused) {
        return -1;
    }
    std::array<char, 80> stamp{};
    int status = by_datetime ? local_stamp(now, stamp) : 1;
    if (status == 1) {
        status = by_datetime
                     ? leaf_by_datetime(dir, shot->dir_path.data(), game, stamp.data(), shot->leaf)
                     : leaf_by_counter(dir, shot->dir_path.data(), game, Teller, shot->leaf);
    }
    if (status == 1 && !by_datetime) {
        // A counter that cannot be saved costs nothing but the restart
        // position: the probe never lets a screenshot be overwritten.
        save_counter(root, depth, *Teller);
    }
    if (status == 1 && dir < 0) {
        // No output directory to create the PNG in: where it would have been
        // created, its name says what went missing.
        log_not_created(shot->dir_path.data(), shot->leaf.data());
        status = -1;
    }
    if (status != 1) {
        if (dir >= 0) {
            close(dir);
        }
        return -1;
    }
    shot->dir = dir;
    return 1;
}
