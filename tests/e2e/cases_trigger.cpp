// The button combination from a key file in the launch folder, and the
// date-time names it can choose.
#include "e2e/cases.h"

#include <syslog.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

namespace {

// Batches sent as separate reads, and the screenshots there must be after
// each. With a combination set, the end of input captures nothing more.
// The trigger's rules row by row are the unit tests' (Trigger in
// tests/korvel/trigger_test.cpp); these rows show them through the whole
// program: separate reads, one read holding a whole batch, the key file.
struct TriggerRow {
    const char* name;
    Settings settings;
    std::vector<std::vector<InputEvent>> batches;
    std::vector<int> screenshots;
};

const std::vector<TriggerRow>& trigger_rows()
{
    static const std::vector<TriggerRow> rows = {
        {"lr_r_held_then_l",
         {{"L", 1}, {"R", 1}},
         {{key(button_R, 1), syn()}, {key(button_L, 1), syn()}},
         {0, 1}},
        {"lr_in_one_read",
         {{"L", 1}, {"R", 1}},
         {{key(button_L, 1), key(button_R, 1), syn()}},
         {1}},
        {"home_press_and_repeat",
         {{"HOME", 1}},
         {{key(button_HOME, 1), syn()},
          {key(button_HOME, 2), syn()},
          {key(button_HOME, 2), syn()},
          {key(button_HOME, 0), syn()}},
         {1, 2, 3, 3}},
        // After a capture every state is 0: holding does not capture again;
        // L's repeat alone is cleared before R is seen, R's alone stops at L.
        {"held_combination_after_capture",
         {{"L", 1}, {"R", 1}},
         {{key(button_R, 1), syn()},
          {key(button_L, 1), syn()},
          {syn()},
          {abs_x(12), syn()},
          {key(button_L, 2), syn()},
          {key(button_R, 2), syn()},
          {key(button_R, 2), key(button_L, 2), syn()}},
         {0, 1, 1, 1, 1, 1, 2}},
        {"press_and_release_in_one_read",
         {{"HOME", 1}},
         {{key(button_HOME, 1), key(button_HOME, 0), syn()}},
         {0}},
        // 2 counts like 1; a negative value leaves L out.
        {"mask_values_2_and_negative",
         {{"L", -1}, {"HOME", 2}},
         {{key(button_HOME, 1), syn()}},
         {1}},
        {"usedatetime_2_numbers",
         {{"HOME", 1}, {"USEDATETIME", 2}},
         {{key(button_HOME, 1), syn()}, {key(button_HOME, 1), syn()}},
         {1, 2}},
    };
    return rows;
}

void combination(Sandbox& sb, CaseEnv& env, const TriggerRow& row)
{
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text(row.settings);
    Launch launch;
    const pid_t daemon = prepare_and_start(sb, env, config, &launch);
    if (daemon < 0) {
        return;
    }
    for (std::size_t i = 0; i < row.batches.size(); ++i) {
        if (!feed(sb, daemon, row.batches[i])) {
            return;
        }
        const int count = row.screenshots[i];
        expect_equal(list_dir(photo_dir(env.depth)),
                     count > 0 ? screenshot_names(1, count) : std::vector<std::string>{},
                     "screenshots after batch " + std::to_string(i + 1));
    }
    finish(sb, daemon);
    const int count = row.screenshots.back();
    const std::vector<std::string> names =
        count > 0 ? screenshot_names(1, count) : std::vector<std::string>{};
    expect_equal(list_dir(photo_dir(env.depth)), names, "screenshots after the end of input");
    expect_pngs(env, names, expected_pixels(*config.frame, env.depth));
    expect_log(sb, run_lines(launch, daemon));
}

// The names the date-time scheme tries for one stamp, in order.
std::string candidate(const std::string& stamp, int n)
{
    return n == 1 ? stamp + ".png" : stamp + " (" + std::to_string(n) + ").png";
}

// Two captures in quick succession get date-time names. They may fall into
// one second or two, so the check is by rule: every new name carries a stamp
// of the seconds the captures ran in, and for each stamp the new names are
// the first candidates (stamp.png, "stamp (2).png", ...) not taken before.
void datetime_names(Sandbox& sb, CaseEnv& env, bool names_taken)
{
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"HOME", 1}, {"USEDATETIME", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(photo_dir(env.depth));
    plant_dir(counter_dir());
    plant_file(counter_file(env.depth), "5\n");
    const std::time_t start = std::time(nullptr);
    std::set<std::string> before;
    if (names_taken) {
        // Taken for the next minute, whatever second the captures fall in.
        for (std::time_t t = start; t < start + 60; ++t) {
            for (const int n : {1, 2}) {
                plant_file(photo_dir(env.depth) + "/" + candidate(stamp_of(t), n), "");
                before.insert(candidate(stamp_of(t), n));
            }
        }
    }
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    const std::time_t first = std::time(nullptr);
    for (const int value : {1, 2}) {
        const std::vector<InputEvent> events = {key(button_HOME, value), syn()};
        if (!feed(sb, daemon, events)) {
            return;
        }
    }
    const std::time_t last = std::time(nullptr);
    finish(sb, daemon);

    const std::vector<std::string> added = names_added(photo_dir(env.depth), before);
    expect_equal(static_cast<long>(added.size()), 2, "new screenshots");
    std::map<std::string, std::vector<std::string>> by_stamp;
    for (std::time_t t = first; t <= last; ++t) {
        by_stamp[stamp_of(t)];
    }
    for (const std::string& name : added) {
        bool known = false;
        for (auto& [stamp, names] : by_stamp) {
            if (name.compare(0, stamp.size(), stamp) == 0) {
                names.push_back(name);
                known = true;
            }
        }
        expect(known, "\"" + name + "\" carries no stamp of the capture's seconds");
    }
    for (auto& [stamp, names] : by_stamp) {
        std::vector<std::string> want;
        for (int n = 1; want.size() < names.size(); ++n) {
            if (before.count(candidate(stamp, n)) == 0) {
                want.push_back(candidate(stamp, n));
            }
        }
        std::sort(names.begin(), names.end());
        std::sort(want.begin(), want.end());
        expect_equal(names, want, "names with the stamp " + stamp);
    }
    expect_pngs(env, added, expected_pixels(*config.frame, env.depth));
    for (const std::string& name : before) {
        expect_equal(read_text(photo_dir(env.depth) + "/" + name), "",
                     name + ", which was there before");
    }
    expect_equal(read_text(counter_file(env.depth)), "5\n", "counter file");
    expect_log(sb, run_lines(launch, daemon));
}

// Numbers beyond an int in the key file saturate, as the handheld's C
// library reads them, and the settings after them still apply: R is
// 2^32 (INT_MAX, a member; cut to 32 bits it would be 0) and HOME is
// -(2^32 - 1) (INT_MIN, no member; cut it would be 1). L alone does not
// capture, L+R does, and the date-time naming set after both is used.
void keyfile_out_of_range(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config = default_config(env);
    config.keyconfig =
        "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=4294967296\nHOME=-4294967295\nJOYSTICK=0\n"
        "USEDATETIME=1\n";
    Launch launch;
    const pid_t daemon = prepare_and_start(sb, env, config, &launch);
    if (daemon < 0 || !feed(sb, daemon, {key(button_L, 1), syn()})) {
        return;
    }
    expect_equal(list_dir(photo_dir(env.depth)), {}, "screenshots after L alone");
    const std::time_t first = std::time(nullptr);
    if (!feed(sb, daemon, {key(button_L, 1), key(button_R, 1), syn()})) {
        return;
    }
    const std::time_t last = std::time(nullptr);
    finish(sb, daemon);
    const std::vector<std::string> names = list_dir(photo_dir(env.depth));
    if (expect_equal(static_cast<long>(names.size()), 1, "screenshots after L+R")) {
        bool stamped = false;
        for (std::time_t t = first; t <= last; ++t) {
            stamped = stamped || names[0] == stamp_of(t) + ".png";
        }
        expect(stamped, "\"" + names[0] + "\" is no date-time name of the capture");
        expect_pngs(env, names, expected_pixels(*config.frame, env.depth));
    }
    expect_log(sb, run_lines(launch, daemon));
}

}  // namespace

std::string stamp_of(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[80];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return text;
}

std::vector<Case> trigger_cases()
{
    std::vector<Case> cases;
    for (const TriggerRow& row : trigger_rows()) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { combination(sb, env, row); });
    }
    add_per_depth(cases, "datetime_names",
                  [](Sandbox& sb, CaseEnv& env) { datetime_names(sb, env, false); });
    add_per_depth(cases, "datetime_names_taken",
                  [](Sandbox& sb, CaseEnv& env) { datetime_names(sb, env, true); });
    add_per_depth(cases, "keyfile_out_of_range", keyfile_out_of_range);
    return cases;
}
