// What the shipped programs expect of the simulated handheld, without any
// test framework: the build under test, the daemons per capture depth, the
// buttons and the key file, and the card's paths.
#pragma once

#include "handheld/sandbox.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Bound of every single wait in a case; generous for emulated programs.
constexpr int wait_ms = 10000;

// The build of this program's programs under test (KORVEL_BUILD_NAME,
// KORVEL_PROGRAMS_DIR, KORVEL_EMULATOR, KORVEL_RECORD_LAYOUT and
// KORVEL_PRELOADABLE, compiled into build.cpp by korvel_build_under_test).
Build build_under_test();

// The capture depths the daemons are built for (16, 24), in order.
std::vector<int> capture_depths();

// The daemon built for depth: "korveld16". A depth that is not built is an
// error (std::invalid_argument).
std::string daemon_name(int depth);

// Gamepad codes of the buttons the cases press.
constexpr std::uint16_t button_L = 0x124;
constexpr std::uint16_t button_R = 0x125;
constexpr std::uint16_t button_HOME = 0x126;
constexpr std::uint16_t code_unmapped = 0x127;

InputEvent key(std::uint16_t code, std::int32_t value);
InputEvent syn();
InputEvent abs_x(std::int32_t value);

// Key file settings by name, e.g. {{"L", 1}, {"R", 1}}.
using Settings = std::vector<std::pair<std::string_view, int>>;

// A complete key file: all eleven lines in order, each setting 0 unless
// given, e.g. keyconfig_text({{"L", 1}, {"R", 1}}); the twelfth line,
// GAMENAME, only when it is given.
std::string keyconfig_text(const Settings& settings);

std::string photo_dir(int depth);               // /mnt/sd/photo/screenshotsN
std::string screenshot_path(int depth, int n);  // .../screenshotsN/screenshotK.png
std::string counter_dir();                      // /mnt/sd/photo/screenshots
std::string counter_file(int depth);            // .../lastscreenshotN
std::vector<std::string> screenshot_names(std::initializer_list<int> numbers);
std::vector<std::string> screenshot_names(int first, int last);
