// The handheld's screen, which the daemon captures whole. The one place its
// size is written: the daemon, the tests, the virtual handheld and the bench
// (through the build) take it from here.
#pragma once

constexpr int screen_width = 320;
constexpr int screen_height = 240;
