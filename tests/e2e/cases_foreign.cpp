// Foreign entries on the card: another user (the account "nobody") has put
// a link, a FIFO, a socket or a directory at a path the daemon (root) opens
// there: the next numbered name, the next date-time name, the counter file
// or the output directory. Whatever is there, nothing outside the card is
// created or changed, the daemon neither hangs nor crashes, the entry stays
// as it was (a counter file, which is only ever replaced whole, excepted),
// and where a free name exists the screenshot lands under it.
#include "e2e/cases.h"
#include "support/entries.h"

#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

// Outside the card: a file and a directory that links on the card point
// at, and a name a dangling link points at.
constexpr const char* canary_file = "/tmp/canary";
// A number, so that a counter read through a link would show in the naming.
constexpr const char* canary_content = "7\n";
constexpr const char* canary_dir = "/tmp/outside";
constexpr const char* nowhere = "/tmp/nowhere";

enum class Kind { dangling_link, link_to_file, link_to_dir, fifo, socket, directory };

struct KindRow {
    const char* name;
    Kind kind;
};

const std::vector<KindRow> kinds = {
    {"dangling_link", Kind::dangling_link},
    {"link_to_outside_file", Kind::link_to_file},
    {"link_to_outside_dir", Kind::link_to_dir},
    {"fifo", Kind::fifo},
    {"socket", Kind::socket},
    {"directory", Kind::directory},
};

bool is_link(Kind kind)
{
    return kind == Kind::dangling_link || kind == Kind::link_to_file || kind == Kind::link_to_dir;
}

// Plants an entry of `kind` at path, owned by nobody.
void plant(const std::string& path, Kind kind, const passwd& nobody)
{
    bool made = false;
    switch (kind) {
    case Kind::dangling_link: made = plant(Entry::dangling_link, path, nowhere); break;
    case Kind::link_to_file: made = symlink(canary_file, path.c_str()) == 0; break;
    case Kind::link_to_dir: made = symlink(canary_dir, path.c_str()) == 0; break;
    case Kind::fifo: made = plant(Entry::fifo, path, ""); break;
    case Kind::socket: made = plant(Entry::socket, path, ""); break;
    case Kind::directory: made = plant(Entry::directory, path, ""); break;
    }
    expect(made && lchown(path.c_str(), nobody.pw_uid, nobody.pw_gid) == 0,
           "cannot plant an entry of nobody's at " + path);
}

mode_t type_of(Kind kind)
{
    switch (kind) {
    case Kind::fifo: return S_IFIFO;
    case Kind::socket: return S_IFSOCK;
    case Kind::directory: return S_IFDIR;
    default: return S_IFLNK;
    }
}

std::string link_target(const std::string& path)
{
    std::string target(256, '\0');
    const ssize_t got = readlink(path.c_str(), target.data(), target.size());
    target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return target;
}

// The entry is still nobody's, of its kind, pointing where it pointed, and
// a directory still empty unless it is the output directory itself.
void expect_entry_kept(const std::string& path, Kind kind, const passwd& nobody, bool empty)
{
    struct stat info {};
    if (!expect(lstat(path.c_str(), &info) == 0, path + " was removed")) {
        return;
    }
    expect_equal(static_cast<long>(info.st_mode & S_IFMT), static_cast<long>(type_of(kind)),
                 "the type of " + path);
    expect_equal(static_cast<long>(info.st_uid), static_cast<long>(nobody.pw_uid),
                 "the owner of " + path);
    if (is_link(kind)) {
        const char* want = kind == Kind::dangling_link  ? nowhere
                           : kind == Kind::link_to_file ? canary_file
                                                        : canary_dir;
        expect_equal(link_target(path), want, "where " + path + " points");
    }
    if (kind == Kind::directory && empty) {
        expect_equal(list_dir(path), {}, "what " + path + " holds");
    }
}

struct Outside {
    struct stat canary {};
};

Outside plant_outside()
{
    plant_file(canary_file, canary_content, 0644);
    plant_dir(canary_dir);
    Outside outside;
    expect(stat(canary_file, &outside.canary) == 0, "cannot stat the canary");
    return outside;
}

// Byte for byte and by its times, the file outside the card is as it was;
// the directory outside is empty, and nothing was made where the dangling
// link points.
void expect_outside_untouched(const Outside& before)
{
    expect_equal(read_text(canary_file), canary_content, "the file outside the card");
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

enum class Where { next_number, next_datetime, counter_file, output_dir };

struct WhereRow {
    const char* name;
    Where where;
};

const std::vector<WhereRow> wheres = {
    {"next_number", Where::next_number},
    {"next_datetime", Where::next_datetime},
    {"counter_file", Where::counter_file},
    {"output_dir", Where::output_dir},
};

// Seconds for which the date-time names are planted: the capture falls
// into one of them.
constexpr std::time_t datetime_window = 60;

void foreign_entry(Sandbox& sb, CaseEnv& env, Where where, Kind kind)
{
    const passwd* account = getpwnam("nobody");
    if (in_user_namespace() == 1 || account == nullptr) {
        env.skip_reason = "no account \"nobody\" to plant the entries as";
        return;
    }
    const passwd nobody = *account;
    SandboxConfig config = default_config(env);
    config.keyconfig = where == Where::next_datetime
                           ? keyconfig_text({{"L", 1}, {"R", 1}, {"USEDATETIME", 1}})
                           : keyconfig_text({{"L", 1}, {"R", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }
    const Outside outside = plant_outside();
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    if (where != Where::output_dir) {
        plant_dir(photo_dir(env.depth));
    }
    const std::string counter = counter_file(env.depth);
    std::vector<std::string> planted;
    const std::time_t start = std::time(nullptr);
    switch (where) {
    case Where::next_number: planted.push_back(screenshot_path(env.depth, 1)); break;
    case Where::next_datetime:
        for (std::time_t t = start; t < start + datetime_window; ++t) {
            planted.push_back(photo_dir(env.depth) + "/" + stamp_of(t) + ".png");
        }
        break;
    case Where::counter_file: planted.push_back(counter); break;
    case Where::output_dir: planted.push_back(photo_dir(env.depth)); break;
    }
    for (const std::string& path : planted) {
        plant(path, kind, nobody);
    }

    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    const std::vector<InputEvent> press_LR = {key(button_L, 1), key(button_R, 1), syn()};
    const std::time_t first = std::time(nullptr);
    const bool refused = where == Where::output_dir && kind != Kind::directory;
    if (refused) {
        if (!send_batch(sb, daemon, press_LR)) {
            return;
        }
        int status = 0;
        if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1, "the daemon did not end")) {
            expect_status(status, "exited 0", "the daemon");
        }
    } else {
        if (!feed(sb, daemon, press_LR)) {
            return;
        }
        finish(sb, daemon);
    }
    const std::time_t last = std::time(nullptr);

    for (const std::string& path : planted) {
        if (where != Where::counter_file || kind == Kind::directory) {
            expect_entry_kept(path, kind, nobody, where != Where::output_dir);
        }
    }
    expect_outside_untouched(outside);
    const std::vector<Rgba> pixels = expected_pixels(*config.frame, env.depth);
    const std::string shown_dir = photo_dir(env.depth);
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);
    if (refused) {
        lines.push_back({LOG_NOTICE, daemon,
                         is_link(kind)
                             ? "Error: " + shown_dir + " is a link of another user, not followed.\n"
                             : "Error: Couldn't fopen " + screenshot_path(env.depth, 1) + ".\n"});
    }
    lines.push_back({LOG_NOTICE, daemon, "terminated"});
    expect_log(sb, lines);

    // The counter directory never keeps a copy of the counter.
    const std::string counter_name = "lastscreenshot" + std::to_string(env.depth);
    for (const std::string& name : list_dir(counter_dir())) {
        expect_equal(name, counter_name, "an entry in the counter directory");
    }
    switch (where) {
    case Where::next_number:
        expect_png(screenshot_path(env.depth, 2), pixels);
        expect_equal(read_text(counter), "2\n", "the counter file");
        break;
    case Where::next_datetime: {
        std::vector<std::string> added;
        for (const std::string& name : list_dir(shown_dir)) {
            if (name.find(" (") != std::string::npos) {
                added.push_back(name);
            }
        }
        expect_equal(static_cast<long>(list_dir(shown_dir).size()),
                     static_cast<long>(planted.size() + 1), "entries in " + shown_dir);
        if (expect_equal(static_cast<long>(added.size()), 1, "new screenshots")) {
            bool of_capture = false;
            for (std::time_t t = first; t <= last; ++t) {
                of_capture = of_capture || added[0] == stamp_of(t) + " (2).png";
            }
            expect(of_capture, "\"" + added[0] + "\" is not the capture's second name");
            expect_png(shown_dir + "/" + added[0], pixels);
        }
        break;
    }
    case Where::counter_file:
        expect_png(screenshot_path(env.depth, 1), pixels);
        if (kind != Kind::directory) {
            // Replaced whole by a regular file of the daemon's.
            struct stat info {};
            expect(lstat(counter.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0,
                   "the counter is a regular file of root's again");
            expect_equal(read_text(counter), "1\n", "the counter file");
        }
        break;
    case Where::output_dir:
        if (kind == Kind::directory) {
            expect_png(screenshot_path(env.depth, 1), pixels);
        }
        break;
    }
}

}  // namespace

std::vector<Case> foreign_cases()
{
    std::vector<Case> cases;
    for (const WhereRow& where : wheres) {
        for (const KindRow& kind : kinds) {
            add_per_depth(cases, std::string(where.name) + "_" + kind.name,
                          [where = where.where, kind = kind.kind](Sandbox& sb, CaseEnv& env) {
                              foreign_entry(sb, env, where, kind);
                          });
        }
    }
    return cases;
}
