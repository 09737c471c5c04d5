// The card of the fault and signal rows: one earlier capture on it, the L+R
// key file, so that the next capture is screenshot2.png.
#pragma once

#include "checks/case.h"

#include <string>
#include <vector>

// screenshot1.png's content: not a PNG, and never to change.
inline constexpr const char* earlier_content = "screenshot 1, taken before\n";

// The combination of the L+R key file, in one batch.
inline const std::vector<InputEvent> press_LR = {key(button_L, 1), key(button_R, 1), syn()};

// Prepares the handheld with the L+R key file, the tools in place, and a
// card (with card_options) that already holds screenshot1.png and a counter
// of 1. False after a recorded failure.
inline bool prepare_earlier_card(Sandbox& sb, CaseEnv& env, const std::string& card_options = "")
{
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"L", 1}, {"R", 1}});
    config.card_options = card_options;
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

// screenshot1.png in dir is as planted.
inline void expect_earlier_unchanged(const std::string& dir)
{
    expect_equal(read_text(dir + "/screenshot1.png"), earlier_content, "the earlier screenshot");
}
