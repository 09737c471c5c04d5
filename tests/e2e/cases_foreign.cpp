// Foreign entries: another user (the account "nobody") has put a link, a
// FIFO, a socket, a device node or a directory where the daemon (root) looks:
// on the card, at the lock path in /tmp, at ./keyconfig. Each row of the
// table says what the daemon then logs, which screenshot it writes and what
// the counter file holds; every row also checks that nothing outside the
// card is created or changed, that the daemon neither hangs nor crashes and
// that the planted entry stays as it was unless the row says it is replaced.
#include "checks/tools.h"
#include "e2e/cases.h"
#include "support/entries.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Outside the card: a file and a directory that links on the card point
// at, and a name a dangling link points at.
constexpr const char* canary_file = "/tmp/canary";
constexpr const char* canary_dir = "/tmp/outside";
constexpr const char* nowhere = "/tmp/nowhere";

// Where the entry is planted.
enum class Where {
    next_number,    // screenshot1.png
    next_datetime,  // "<stamp>.png" for every second of the next minute
    counter_file,   // lastscreenshotN
    output_dir,     // screenshotsN
    root,           // /mnt/sd/photo
    counter_dir,    // /mnt/sd/photo/screenshots
    lock_file,      // /tmp/Korvel.daemon
    keyconfig,      // /mnt/launch/keyconfig, a link to /dev/null (root's own)
    // root's own link photo/screenshotsN points at /mnt/sd/shotsN, on a card
    // whose root anybody can write: the entry is planted at shotsN
    linked_target,
    // root's own link photo/screenshotsN points into nobody's folder
    // /mnt/sd/nobody: the entry is planted at /mnt/sd/nobody/shots
    foreign_folder,
    // root's own link at photo/screenshotsN, hard-linked from elsewhere on
    // the card (a link count of 2), points at /tmp/outside
    hard_linked,
};

// What becomes of the planted entry.
enum class Kept {
    as_planted,    // still nobody's, of its kind, pointing where it pointed
    replaced,      // a regular file of root's took its place
    own_directory  // root's own directory, not planted by nobody
};

struct ForeignRow {
    const char* name;
    Where where;
    Entry entry;
    // The one notice logged at start-up, before "starting" (nullptr: none);
    // "<N>" stands for the capture depth.
    const char* startup_notice = nullptr;
    // The one notice logged by the capture, which then ends the daemon
    // (nullptr: the capture succeeds and the daemon ends with its input).
    const char* capture_notice = nullptr;
    // The screenshots written, relative to /mnt/sd, in the order of their
    // names; "<stamp> (2)" stands for the second date-time name of the
    // capture's second.
    std::vector<const char*> screenshots = {};
    // The counter file afterwards: a regular file of root's with this text
    // (nullptr: no regular file at its name).
    const char* counter = nullptr;
    Kept kept = Kept::as_planted;
};

constexpr const char* refused_output =
    "Error: /mnt/sd/photo/screenshots<N> is a link of another user, not followed.\n";
constexpr const char* refused_root =
    "Error: /mnt/sd/photo is a link of another user, not followed.\n";
constexpr const char* refused_counter_dir =
    "/mnt/sd/photo/screenshots is a link of another user, not followed.\n";
constexpr const char* no_output_dir =
    "Error: Couldn't fopen /mnt/sd/photo/screenshots<N>/screenshot1.png.\n";
constexpr const char* shot1 = "photo/screenshots<N>/screenshot1.png";
constexpr const char* shot2 = "photo/screenshots<N>/screenshot2.png";
constexpr const char* shot_dt = "photo/screenshots<N>/<stamp> (2).png";

using E = Entry;
using W = Where;
using K = Kept;

// clang-format off
const ForeignRow rows[] = {
    // The next name: taken, whatever it is; numbering steps past it.
    {.name = "next_number_dangling_link", .where = W::next_number, .entry = E::dangling_link, .screenshots = {shot2}, .counter = "2\n"},
    {.name = "next_number_link_to_outside_file", .where = W::next_number, .entry = E::link_outside, .screenshots = {shot2}, .counter = "2\n"},
    {.name = "next_number_link_to_outside_dir", .where = W::next_number, .entry = E::link_to_dir, .screenshots = {shot2}, .counter = "2\n"},
    {.name = "next_number_fifo", .where = W::next_number, .entry = E::fifo, .screenshots = {shot2}, .counter = "2\n"},
    {.name = "next_number_socket", .where = W::next_number, .entry = E::socket, .screenshots = {shot2}, .counter = "2\n"},
    {.name = "next_number_directory", .where = W::next_number, .entry = E::directory, .screenshots = {shot2}, .counter = "2\n"},
    {.name = "next_datetime_dangling_link", .where = W::next_datetime, .entry = E::dangling_link, .screenshots = {shot_dt}},
    {.name = "next_datetime_link_to_outside_file", .where = W::next_datetime, .entry = E::link_outside, .screenshots = {shot_dt}},
    {.name = "next_datetime_link_to_outside_dir", .where = W::next_datetime, .entry = E::link_to_dir, .screenshots = {shot_dt}},
    {.name = "next_datetime_fifo", .where = W::next_datetime, .entry = E::fifo, .screenshots = {shot_dt}},
    {.name = "next_datetime_socket", .where = W::next_datetime, .entry = E::socket, .screenshots = {shot_dt}},
    {.name = "next_datetime_directory", .where = W::next_datetime, .entry = E::directory, .screenshots = {shot_dt}},
    // The counter file: never read through, never written into; a new file
    // is renamed over it, but over a directory the save fails.
    {.name = "counter_file_dangling_link", .where = W::counter_file, .entry = E::dangling_link, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "counter_file_link_to_outside_file", .where = W::counter_file, .entry = E::link_outside, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "counter_file_link_to_outside_dir", .where = W::counter_file, .entry = E::link_to_dir, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "counter_file_fifo", .where = W::counter_file, .entry = E::fifo, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "counter_file_socket", .where = W::counter_file, .entry = E::socket, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "counter_file_directory", .where = W::counter_file, .entry = E::directory, .screenshots = {shot1}},
    // The output directory: another user's link is refused, a FIFO or a
    // socket is no directory, another user's directory is written into.
    {.name = "output_dir_dangling_link", .where = W::output_dir, .entry = E::dangling_link, .capture_notice = refused_output},
    {.name = "output_dir_link_to_outside_file", .where = W::output_dir, .entry = E::link_outside, .capture_notice = refused_output},
    {.name = "output_dir_link_to_outside_dir", .where = W::output_dir, .entry = E::link_to_dir, .capture_notice = refused_output},
    {.name = "output_dir_fifo", .where = W::output_dir, .entry = E::fifo, .capture_notice = no_output_dir, .counter = "1\n"},
    {.name = "output_dir_socket", .where = W::output_dir, .entry = E::socket, .capture_notice = no_output_dir, .counter = "1\n"},
    {.name = "output_dir_directory", .where = W::output_dir, .entry = E::directory, .screenshots = {shot1}, .counter = "1\n"},
    // The root and the counter directory: a refused link is logged once,
    // with "Error" only where the capture fails on it.
    {.name = "root_link_to_outside_dir", .where = W::root, .entry = E::link_to_dir, .capture_notice = refused_root},
    {.name = "counter_dir_link_to_outside_dir", .where = W::counter_dir, .entry = E::link_to_dir, .startup_notice = refused_counter_dir, .screenshots = {shot1}},
    // The lock path: whatever is there is replaced by root's own lock
    // file, unopened, and the start goes on.
    {.name = "lock_file_dangling_link", .where = W::lock_file, .entry = E::dangling_link, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "lock_file_link_to_outside_file", .where = W::lock_file, .entry = E::link_outside, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "lock_file_fifo", .where = W::lock_file, .entry = E::fifo, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "lock_file_socket", .where = W::lock_file, .entry = E::socket, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "lock_file_file_of_another_user", .where = W::lock_file, .entry = E::file, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    {.name = "lock_file_null_device", .where = W::lock_file, .entry = E::device, .screenshots = {shot1}, .counter = "1\n", .kept = K::replaced},
    // ./keyconfig, root's own link to the null device: no key file, so
    // every batch captures: HOME alone, and the last pass at the end of input.
    {.name = "keyconfig_link_to_null_device", .where = W::keyconfig, .entry = E::link_to_device, .screenshots = {shot1, shot2}, .counter = "2\n"},
    // A link to the output directory that root made itself, with nobody's
    // entry on the way to where it points: refused, nothing written there.
    {.name = "linked_target_replaced_by_a_link", .where = W::linked_target, .entry = E::link_to_dir, .capture_notice = refused_output},
    {.name = "linked_target_directory_of_root", .where = W::linked_target, .entry = E::directory, .screenshots = {"shots<N>/screenshot1.png"}, .counter = "1\n", .kept = K::own_directory},
    {.name = "foreign_folder_swapped_for_a_link", .where = W::foreign_folder, .entry = E::link_to_dir, .capture_notice = refused_output},
    {.name = "hard_linked_root_link", .where = W::hard_linked, .entry = E::link_to_dir, .capture_notice = refused_output},
};
// clang-format on

std::string with_depth(std::string text, int depth)
{
    for (std::size_t at = text.find("<N>"); at != std::string::npos; at = text.find("<N>")) {
        text.replace(at, 3, std::to_string(depth));
    }
    return text;
}

std::string link_target(const std::string& path)
{
    std::string target(256, '\0');
    const ssize_t got = readlink(path.c_str(), target.data(), target.size());
    target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return target;
}

// Where plant() points a link of `entry`.
const char* outside_of(Entry entry)
{
    switch (entry) {
    case Entry::link_outside: return canary_file;
    case Entry::link_to_dir: return canary_dir;
    case Entry::link_to_device: return "/dev/null";
    default: return nowhere;
    }
}

// The entry is still nobody's, of its kind, pointing where it pointed, and
// a directory still empty unless the screenshot went into it.
void expect_entry_kept(const std::string& path, Entry entry, uid_t owner, bool empty)
{
    struct stat info {};
    if (!expect(lstat(path.c_str(), &info) == 0, path + " was removed")) {
        return;
    }
    expect_equal(static_cast<long>(info.st_mode & S_IFMT), static_cast<long>(planted_type(entry)),
                 "the type of " + path);
    expect_equal(static_cast<long>(info.st_uid), static_cast<long>(owner), "the owner of " + path);
    if (is_link(entry)) {
        expect_equal(link_target(path), outside_of(entry), "where " + path + " points");
    }
    if (entry == Entry::directory && empty) {
        expect_equal(list_dir(path), {}, "what " + path + " holds");
    }
}

struct Outside {
    struct stat canary {};
};

Outside plant_outside()
{
    plant_file(canary_file, planted_text, 0644);
    plant_dir(canary_dir);
    Outside outside;
    expect(stat(canary_file, &outside.canary) == 0, "cannot stat the canary");
    return outside;
}

// Byte for byte, by mode and by its times, the file outside the card is as
// it was; the directory outside is empty, and nothing was made where the
// dangling link points.
void expect_outside_untouched(const Outside& before)
{
    expect_equal(read_text(canary_file), planted_text, "the file outside the card");
    struct stat now {};
    if (expect(stat(canary_file, &now) == 0, "the file outside the card is gone")) {
        expect(now.st_mtim.tv_sec == before.canary.st_mtim.tv_sec &&
                   now.st_mtim.tv_nsec == before.canary.st_mtim.tv_nsec &&
                   now.st_ctim.tv_sec == before.canary.st_ctim.tv_sec &&
                   now.st_ctim.tv_nsec == before.canary.st_ctim.tv_nsec &&
                   now.st_size == before.canary.st_size && now.st_mode == before.canary.st_mode,
               "the file outside the card was written or changed");
    }
    expect_equal(list_dir(canary_dir), {}, "the directory outside the card");
    struct stat none {};
    expect(lstat(nowhere, &none) != 0, std::string("something was created at ") + nowhere);
}

// The counter directory holds the counter file at most: no temporary copy.
void expect_counter_dir_clean(int depth)
{
    const std::string counter_name = "lastscreenshot" + std::to_string(depth);
    for (const std::string& name : list_dir(counter_dir())) {
        expect_equal(name, counter_name, "an entry in the counter directory");
    }
}

// Seconds for which the date-time names are planted: the capture falls
// into one of them.
constexpr std::time_t datetime_window = 60;

const passwd* planting_account(CaseEnv& env)
{
    const passwd* account = getpwnam("nobody");
    if (in_user_namespace() == 1 || account == nullptr) {
        env.skip_reason = "no account \"nobody\" to plant the entries as";
        return nullptr;
    }
    return account;
}

void plant_owned(Entry entry, const std::string& path, uid_t owner)
{
    expect(plant_as(entry, path, outside_of(entry), owner),
           "cannot plant an entry of nobody's at " + path);
}

// The paths the row plants its entry at; sets the card up around them.
std::vector<std::string> plant_row(const ForeignRow& row, int depth, uid_t nobody)
{
    const std::string card = sandbox_card;
    const std::string output = photo_dir(depth);
    std::vector<std::string> planted;
    if (row.where != Where::root) {
        plant_dir(card + "/photo");
    }
    if (row.where != Where::counter_dir && row.where != Where::root) {
        plant_dir(counter_dir());
    }
    switch (row.where) {
    case Where::next_number: planted.push_back(screenshot_path(depth, 1)); break;
    case Where::next_datetime: {
        const std::time_t start = std::time(nullptr);
        for (std::time_t t = start; t < start + datetime_window; ++t) {
            planted.push_back(output + "/" + stamp_of(t) + ".png");
        }
        break;
    }
    case Where::counter_file: planted.push_back(counter_file(depth)); break;
    case Where::output_dir: planted.push_back(output); break;
    case Where::root: planted.push_back(card + "/photo"); break;
    case Where::counter_dir: planted.push_back(counter_dir()); break;
    case Where::lock_file: planted.push_back(sandbox_lock_file); break;
    case Where::keyconfig: planted.push_back(std::string(sandbox_launch_dir) + "/keyconfig"); break;
    case Where::linked_target: {
        const std::string target = card + "/shots" + std::to_string(depth);
        expect(symlink(target.c_str(), output.c_str()) == 0, "link the output directory");
        planted.push_back(target);
        break;
    }
    case Where::foreign_folder: {
        const std::string folder = card + "/nobody";
        plant_dir(folder);
        expect(symlink((folder + "/shots").c_str(), output.c_str()) == 0 &&
                   give_away(folder, nobody),
               "link the output directory into nobody's folder");
        planted.push_back(folder + "/shots");
        break;
    }
    case Where::hard_linked: {
        // An unpacked program's library link, say, of root's.
        plant_dir(card + "/lib");
        const std::string library = card + "/lib/libgame.so";
        expect(symlink(canary_dir, library.c_str()) == 0 &&
                   link(library.c_str(), output.c_str()) == 0,
               "hard-link root's link into place");
        planted.push_back(output);
        break;
    }
    }
    if (row.where != Where::output_dir && row.where != Where::root &&
        row.where != Where::linked_target && row.where != Where::foreign_folder &&
        row.where != Where::hard_linked) {
        plant_dir(output);
    }
    for (const std::string& path : planted) {
        if (row.kept == Kept::own_directory) {
            plant_dir(path);
        } else if (row.where == Where::keyconfig) {
            // root's own link: the rule allows it, the device stops it.
            expect(plant(row.entry, path, outside_of(row.entry)), "plant the key file link");
        } else if (row.where != Where::hard_linked) {
            plant_owned(row.entry, path, nobody);
        }
    }
    return planted;
}

void foreign_entry(Sandbox& sb, CaseEnv& env, const ForeignRow& row)
{
    const passwd* account = planting_account(env);
    if (account == nullptr) {
        return;
    }
    const uid_t nobody = account->pw_uid;
    SandboxConfig config = default_config(env);
    if (row.where != Where::keyconfig) {
        config.keyconfig = row.where == Where::next_datetime
                               ? keyconfig_text({{"L", 1}, {"R", 1}, {"USEDATETIME", 1}})
                               : keyconfig_text({{"L", 1}, {"R", 1}});
    }
    if (!prepare(sb, env, config)) {
        return;
    }
    const Outside outside = plant_outside();
    const std::vector<std::string> planted = plant_row(row, env.depth, nobody);

    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    if (row.where == Where::lock_file) {
        // The lock the daemon holds is the file that replaced the entry.
        struct stat held {};
        bool holds = false;
        for (int fd = 3; fd < 64 && !holds; ++fd) {
            holds = fd_target(daemon, fd) == sandbox_lock_file &&
                    stat(("/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)).c_str(),
                         &held) == 0 &&
                    S_ISREG(held.st_mode) && held.st_uid == 0 && held.st_nlink == 1;
        }
        expect(holds, "the daemon holds a regular lock file of root's, not the planted entry");
    }
    const std::vector<InputEvent> batch =
        row.where == Where::keyconfig
            ? std::vector<InputEvent>{key(button_HOME, 1), syn()}
            : std::vector<InputEvent>{key(button_L, 1), key(button_R, 1), syn()};
    const std::time_t first = std::time(nullptr);
    if (row.capture_notice != nullptr) {
        if (!send_batch(sb, daemon, batch)) {
            return;
        }
        int status = 0;
        if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1, "the daemon did not end")) {
            expect_status(status, "exited 0", "the daemon");
        }
    } else {
        if (!feed(sb, daemon, batch)) {
            return;
        }
        finish(sb, daemon);
    }
    const std::time_t last = std::time(nullptr);

    std::vector<ExpectedLine> lines;
    if (row.startup_notice != nullptr) {
        lines.push_back({LOG_NOTICE, launch.launcher, with_depth(row.startup_notice, env.depth)});
    }
    for (const ExpectedLine& line : startup_lines(launch.launcher)) {
        lines.push_back(line);
    }
    if (row.capture_notice != nullptr) {
        lines.push_back({LOG_NOTICE, daemon, with_depth(row.capture_notice, env.depth)});
    }
    lines.push_back({LOG_NOTICE, daemon, "terminated"});
    expect_log(sb, lines);

    expect_outside_untouched(outside);
    for (const std::string& path : planted) {
        if (row.kept == Kept::as_planted) {
            const bool own = row.where == Where::hard_linked || row.where == Where::keyconfig;
            expect_entry_kept(path, row.entry, own ? 0 : nobody,
                              row.screenshots.empty() || row.where != Where::output_dir);
        } else if (row.kept == Kept::replaced) {
            struct stat info {};
            expect(lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0,
                   path + " is a regular file of root's");
        }
    }
    if (row.where == Where::lock_file) {
        expect_mode(sandbox_lock_file, 0640);
        expect_equal(read_text(sandbox_lock_file), "", "the lock file");
    }

    // The screenshots: exactly the row's, beside what was planted.
    std::vector<std::string> shots;
    for (const std::string& dir :
         {photo_dir(env.depth), std::string(sandbox_card) + "/shots" + std::to_string(env.depth)}) {
        struct stat info {};
        if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        for (const std::string& name : list_dir(dir)) {
            const std::string path = dir + "/" + name;
            if (std::find(planted.begin(), planted.end(), path) == planted.end()) {
                shots.push_back(path.substr(std::string(sandbox_card).size() + 1));
            }
        }
    }
    const std::vector<Rgba> pixels = expected_pixels(*config.frame, env.depth);
    if (expect_equal(static_cast<long>(shots.size()), static_cast<long>(row.screenshots.size()),
                     "the screenshots")) {
        for (std::size_t n = 0; n < shots.size(); ++n) {
            std::string want = with_depth(row.screenshots[n], env.depth);
            const std::size_t stamp = want.find("<stamp>");
            bool named = stamp == std::string::npos && shots[n] == want;
            for (std::time_t t = first; stamp != std::string::npos && t <= last; ++t) {
                std::string of_second = want;
                of_second.replace(stamp, 7, stamp_of(t));
                named = named || shots[n] == of_second;
            }
            expect(named, "\"" + shots[n] + "\" is not " + want);
            expect_png(std::string(sandbox_card) + "/" + shots[n], pixels);
        }
    }
    const std::string counter = counter_file(env.depth);
    struct stat info {};
    const bool regular = lstat(counter.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (row.counter == nullptr) {
        expect(!regular, "a counter file was written");
    } else if (expect(regular && info.st_uid == 0, "the counter is a regular file of root's")) {
        expect_equal(read_text(counter), row.counter, "the counter file");
    }
    if (row.where != Where::counter_dir && row.where != Where::root) {
        expect_counter_dir_clean(env.depth);
    }
}

// The next number after 2147483647 is 1: the counter read at its largest
// value names one screenshot, and numbering goes on from 1.
void counter_at_int_max(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"L", 1}, {"R", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    plant_file(counter_file(env.depth), "2147483647\n", 0666);
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    const std::vector<InputEvent> press = {key(button_L, 1), key(button_R, 1), syn()};
    const std::vector<InputEvent> release = {key(button_L, 0), key(button_R, 0), syn()};
    if (daemon < 0 || !feed(sb, daemon, press)) {
        return;
    }
    expect_equal(read_text(counter_file(env.depth)), "2147483647\n", "the counter after one");
    if (!feed(sb, daemon, release) || !feed(sb, daemon, press)) {
        return;
    }
    finish(sb, daemon);
    expect_log(sb, run_lines(launch, daemon));
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1, 2147483647}), "screenshots");
    expect_equal(read_text(counter_file(env.depth)), "1\n", "the counter after two");
}

// A 64 MB key file and counter: only their first bytes are read. The key
// file's last setting (date-time names) and the counter's number lie beyond
// them, so the screenshot is numbered, and numbered 1.
void huge_keyfile_and_counter(Sandbox& sb, CaseEnv& env)
{
    constexpr std::size_t size = 64 << 20;
    SandboxConfig config = default_config(env);
    std::string keyfile = keyconfig_text({{"L", 1}, {"R", 1}});
    keyfile.resize(keyfile.rfind("USEDATETIME"));
    keyfile.append(size, '\n');
    keyfile += "USEDATETIME=1\n";
    config.keyconfig = keyfile;
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    plant_file(counter_file(env.depth), std::string(size, ' ') + "7\n", 0666);
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0 || !feed(sb, daemon, {key(button_L, 1), key(button_R, 1), syn()})) {
        return;
    }
    finish(sb, daemon);
    expect_log(sb, run_lines(launch, daemon));
    expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1}), "screenshots");
    expect_equal(read_text(counter_file(env.depth)), "1\n", "the counter file");
}

// The temporary counter files that a daemon stopped during a save left: at
// the next start the daemon removes those that are root's regular files,
// and leaves nobody's entries of the same names and another depth's, and
// one named after a process that runs (pid 1 here): a second daemon may be
// saving its counter right now.
void stale_counter_temps(Sandbox& sb, CaseEnv& env)
{
    const passwd* account = planting_account(env);
    if (account == nullptr || !prepare(sb, env, default_config(env))) {
        return;
    }
    const Outside outside = plant_outside();
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    const std::string counter = "lastscreenshot" + std::to_string(env.depth);
    const int other_depth = env.depth == 16 ? 24 : 16;
    // Process ids above the kernel's largest (2^22): no process has them.
    const std::string stale = "." + counter + ".4194305.1f";
    const std::string nobodys = "." + counter + ".4194306.2e";
    const std::string nobodys_link = "." + counter + ".4194307.3d";
    const std::string other = ".lastscreenshot" + std::to_string(other_depth) + ".4194305.1f";
    const std::string running = "." + counter + ".1.4a";
    plant_file(counter_dir() + "/" + stale, "5\n", 0666);
    plant_file(counter_dir() + "/" + other, "5\n", 0666);
    plant_file(counter_dir() + "/" + running, "6\n", 0666);
    plant_owned(Entry::file, counter_dir() + "/" + nobodys, account->pw_uid);
    plant_owned(Entry::link_outside, counter_dir() + "/" + nobodys_link, account->pw_uid);
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    std::vector<std::string> left = {nobodys, nobodys_link, other, running};
    std::sort(left.begin(), left.end());
    expect_equal(list_dir(counter_dir()), left, "the counter directory after the start");
    expect_equal(read_text(counter_dir() + "/" + running), "6\n",
                 "the temporary file of the running process");
    finish(sb, daemon);
    expect_log(sb, run_lines(launch, daemon));
    expect_outside_untouched(outside);
}

// A menu holds its single-instance lock (flock) on descriptor 9 and starts
// the daemon (a shell in front of it, as a menu's script would be): once the
// launcher is gone the lock is free again, while the daemon runs on.
void launcher_lock_released(Sandbox& sb, CaseEnv& env)
{
    const std::string menu_lock = "/tmp/menu.lock";
    use_tool(env, "sh\n-c\nexec 9>>" + menu_lock + " && flock -n 9 && exec \"$@\"\nmenu");
    if (!prepare(sb, env, default_config(env))) {
        return;
    }
    Launch launch;
    const pid_t daemon = start_traced_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    expect_equal(fd_target(daemon, 9), "", "descriptor 9 of the daemon");
    for (const std::string& file : open_files(daemon)) {
        expect(file != menu_lock, "the daemon holds the menu's lock file");
    }
    const int again = open(menu_lock.c_str(), O_RDWR | O_CLOEXEC);
    expect(again >= 0 && flock(again, LOCK_EX | LOCK_NB) == 0,
           "the menu's lock is still held after the launcher ended");
    if (again >= 0) {
        close(again);
    }
    finish(sb, daemon);
    expect_log(sb, run_lines(launch, daemon));
}

// The exchange-swap race, made deterministic: root's link photo/screenshotsN
// points at /mnt/sd/deep/shotsN, in a folder anybody can write. The daemon
// is held right after it looked at shotsN (a directory) until nobody has
// swapped it for a link to /tmp/outside (renameat2 RENAME_EXCHANGE); the
// open that follows does not follow the link, and nothing lands outside.
void swapped_after_the_look(Sandbox& sb, CaseEnv& env)
{
    const passwd* account = planting_account(env);
    if (account == nullptr) {
        return;
    }
    const std::string deep = std::string(sandbox_card) + "/deep";
    const std::string shots = deep + "/shots" + std::to_string(env.depth);
    // The calls on deep's descriptor: the fstat of the directory just
    // opened, then the look at shotsN in it. The trace tells the held look
    // from the fstat that passes before it.
    const std::string trace = "/tmp/trace";
    use_tool(env, hold_after_stat_words(deep, 2, trace));
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"L", 1}, {"R", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }
    const Outside outside = plant_outside();
    const std::string swap = deep + "/swap";
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    plant_dir(deep);
    plant_dir(shots);
    expect(chmod(deep.c_str(), 0777) == 0 &&
               symlink(shots.c_str(), photo_dir(env.depth).c_str()) == 0,
           "link the output directory into a folder anybody can write");
    plant_owned(Entry::link_to_dir, swap, account->pw_uid);
    Launch launch;
    const pid_t daemon = start_traced_daemon(sb, env, &launch);
    if (daemon < 0 || !send_batch(sb, daemon, {key(button_L, 1), key(button_R, 1), syn()}) ||
        !expect(wait_for(sb, wait_ms,
                         [&] {
                             return in_stat_call(daemon) &&
                                    read_text(trace).find("(DELAYED)") != std::string::npos;
                         }),
                "the daemon was never seen held after its look at " + shots)) {
        return;
    }
    expect(syscall(SYS_renameat2, AT_FDCWD, swap.c_str(), AT_FDCWD, shots.c_str(),
                   RENAME_EXCHANGE) == 0,
           "exchange " + shots + " with nobody's link");
    const pid_t tracer = tracer_of(daemon);
    if (!expect(tracer > 0 && kill(tracer, SIGKILL) == 0, "end the daemon's tracer")) {
        return;
    }
    int status = 0;
    if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1, "the daemon did not end")) {
        expect_status(status, "exited 0", "the daemon");
    }
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);
    lines.push_back(
        {LOG_NOTICE, daemon, "Error: Couldn't fopen " + screenshot_path(env.depth, 1) + ".\n"});
    lines.push_back({LOG_NOTICE, daemon, "terminated"});
    expect_log(sb, lines);
    expect_outside_untouched(outside);
    expect_equal(link_target(shots), canary_dir, "the swapped-in link");
    expect_equal(list_dir(swap), {}, "the swapped-out directory");
}

}  // namespace

std::vector<Case> foreign_cases()
{
    std::vector<Case> cases;
    for (const ForeignRow& row : rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { foreign_entry(sb, env, row); });
    }
    add_per_depth(cases, "counter_at_int_max", counter_at_int_max);
    add_per_depth(cases, "huge_keyfile_and_counter", huge_keyfile_and_counter);
    add_per_depth(cases, "launcher_lock_released", launcher_lock_released);
    add_per_depth(cases, "stale_counter_temps", stale_counter_temps);
    add_per_depth(cases, "swapped_after_the_look", swapped_after_the_look);
    return cases;
}
