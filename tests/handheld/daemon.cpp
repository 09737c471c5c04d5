/*
 * Builds the plain values that describe a daemon and its surroundings: program names, input
 * events, the key file's text and the paths on the card. The depth list comes from the build, and
 * only daemon_name checks a depth against it; the path functions put whatever number they get into
 * the name. Paths are composed from sandbox_card upwards, and no state is kept between calls.
 */
#include "handheld/daemon.h"

#include <linux/input.h>

#include <algorithm>
#include <stdexcept>

#ifndef KORVEL_DEPTHS
#error "KORVEL_DEPTHS must list the capture depths (korvel_depths_definition)"
#endif

std::vector<int> capture_depths()
{
    // The macro expands to a comma-separated list inside the braces, so 16, 24 becomes a vector of
    // two.
    return {KORVEL_DEPTHS};
}

std::string daemon_name(int depth)
{
    const std::vector<int> depths = capture_depths();
    if (std::find(depths.begin(), depths.end(), depth) == depths.end()) {
        throw std::invalid_argument("no daemon is built for capture depth " +
                                    std::to_string(depth));
    }
    return "korveld" + std::to_string(depth);
}

InputEvent key(std::uint16_t code, std::int32_t value)
{
    return {EV_KEY, code, value};
}

// Closes a group of events: evdev readers treat what came before it as one report.
InputEvent syn()
{
    return {EV_SYN, SYN_REPORT, 0};
}

InputEvent abs_x(std::int32_t value)
{
    return {EV_ABS, ABS_X, value};
}

std::string keyconfig_text(const Settings& settings)
{
    std::string text;
    // The loop does not stop at a match, so the last of duplicate settings wins: L given as 1 and
    // then 0 writes L=0.
    const auto line = [&](std::string_view name, bool given_only) {
        int value = 0;
        bool given = false;
        for (const auto& [key_name, setting] : settings) {
            if (key_name == name) {
                value = setting;
                given = true;
            }
        }
        if (given || !given_only) {
            text += std::string(name) + "=" + std::to_string(value) + "\n";
        }
    };
    // A setting whose name is neither here nor GAMENAME is dropped without an error.
    for (const std::string_view name :
         {"I", "II", "Y", "A", "B", "X", "L", "R", "HOME", "JOYSTICK", "USEDATETIME"}) {
        line(name, false);
    }
    line("GAMENAME", true);
    return text;
}

std::string photo_dir(int depth)
{
    return std::string(sandbox_card) + "/photo/screenshots" + std::to_string(depth);
}

std::string screenshot_path(int depth, int n)
{
    return photo_dir(depth) + "/screenshot" + std::to_string(n) + ".png";
}

std::string counter_dir()
{
    return std::string(sandbox_card) + "/photo/screenshots";
}

std::string counter_file(int depth)
{
    return counter_dir() + "/lastscreenshot" + std::to_string(depth);
}

std::vector<std::string> screenshot_names(std::initializer_list<int> numbers)
{
    std::vector<std::string> names;
    for (const int n : numbers) {
        names.push_back("screenshot" + std::to_string(n) + ".png");
    }
    // Sorted as text, not by number: 2 and 10 give screenshot10.png before screenshot2.png.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> screenshot_names(int first, int last)
{
    std::vector<std::string> names;
    // Both ends are included; a first above last gives an empty list.
    for (int n = first; n <= last; ++n) {
        names.push_back("screenshot" + std::to_string(n) + ".png");
    }
    std::sort(names.begin(), names.end());
    return names;
}
