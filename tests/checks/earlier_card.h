// The card of the fault and signal rows: one earlier capture on it, the L+R
// key file, so that the next capture is screenshot2.png; and the checks of
// what a capture that met a fault left on it.
#pragma once

#include "checks/case.h"

#include <sys/types.h>

#include <string>
#include <vector>

// screenshot1.png's content: not a PNG, and never to change.
inline constexpr const char* earlier_content = "screenshot 1, taken before\n";

// The combination of the L+R key file, in one batch.
inline const std::vector<InputEvent> press_LR = {key(button_L, 1), key(button_R, 1), syn()};

// Prepares the handheld of config with the L+R key file, the tools in
// place, and a card that already holds screenshot1.png and a counter of 1.
// False after a recorded failure.
inline bool prepare_earlier_card(Sandbox& sb, CaseEnv& env, SandboxConfig config)
{
    config.keyconfig = keyconfig_text({{"L", 1}, {"R", 1}});
    if (!prepare(sb, env, config)) {
        return false;
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(photo_dir(env.depth));
    plant_dir(counter_dir());
    plant_file(screenshot_path(env.depth, 1), earlier_content);
    plant_file(counter_file(env.depth), "1\n");
    return true;
}

// The same on the default handheld, its card mounted with card_options.
inline bool prepare_earlier_card(Sandbox& sb, CaseEnv& env, const std::string& card_options = "")
{
    SandboxConfig config = default_config(env);
    config.card_options = card_options;
    return prepare_earlier_card(sb, env, config);
}

// screenshot1.png in dir is as planted.
inline void expect_earlier_unchanged(const std::string& dir)
{
    expect_equal(read_text(dir + "/screenshot1.png"), earlier_content, "the earlier screenshot");
}

// The name of the capture after the earlier one.
inline std::string png2(const CaseEnv& env)
{
    return screenshot_path(env.depth, 2);
}

// What a capture leaves under its name.
enum class Left { nothing, complete };

// complete: the default frame of env's depth.
inline void expect_file_left(CaseEnv& env, const std::string& path, Left left)
{
    switch (left) {
    case Left::nothing: expect(!exists(path), path + " must not exist"); break;
    case Left::complete:
        expect_png(path, expected_pixels(*default_config(env).frame, env.depth));
        break;
    }
}

// The counter directory holds the counter file and nothing else: no copy
// of it left behind by a failed save.
inline void expect_counter_dir_clean(const CaseEnv& env)
{
    expect_equal(list_dir(counter_dir()), {"lastscreenshot" + std::to_string(env.depth)},
                 "the counter directory");
}

// The daemon ends, with the wait status want ("exited 0").
inline void expect_daemon_end(Sandbox& sb, pid_t daemon, const std::string& want)
{
    int status = 0;
    if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1, "the daemon did not end")) {
        expect_status(status, want, "the daemon");
    }
}

// A message with its "%s" replaced by path.
inline std::string format_path(const char* format, const std::string& path)
{
    std::string text = format;
    const std::size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, path);
}

// lines, then more.
inline std::vector<ExpectedLine> with(std::vector<ExpectedLine> lines,
                                      const std::vector<ExpectedLine>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}
