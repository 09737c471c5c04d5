// The programs under test, as the build of each test program names them
// (korvel_build_under_test in tests/handheld/CMakeLists.txt).
#include "handheld/daemon.h"

#include <sstream>

#ifndef KORVEL_BUILD_NAME
#error "KORVEL_BUILD_NAME must name the build under test (host, armel, ...)"
#endif
#ifndef KORVEL_PROGRAMS_DIR
#error "KORVEL_PROGRAMS_DIR must name the directory of the built programs"
#endif
#ifndef KORVEL_INPUTMON
#error "KORVEL_INPUTMON must name the build's inputmon"
#endif
// Command words separated by spaces: a user-mode emulator and its options, or "".
#ifndef KORVEL_EMULATOR
#error "KORVEL_EMULATOR must give the emulator the programs run under, or be empty"
#endif
// native, arm or aarch64: a name of RecordLayout.
#ifndef KORVEL_RECORD_LAYOUT
#error "KORVEL_RECORD_LAYOUT must name the programs' input record layout"
#endif
// The library preloaded into the emulator (tests/handheld/emulator_preload.cpp), or "".
#ifndef KORVEL_EMULATOR_PRELOAD
#error "KORVEL_EMULATOR_PRELOAD must name the emulator's preload library, or be empty"
#endif
// The host's stand-in game (tests/handheld/stand_in_game.cpp).
#ifndef KORVEL_STAND_IN_GAME
#error "KORVEL_STAND_IN_GAME must name the stand-in game program"
#endif
#ifndef KORVEL_PRELOADABLE
#error "KORVEL_PRELOADABLE must be 1 when LD_PRELOAD reaches the programs, else 0"
#endif

Build build_under_test()
{
    Build build;
    build.name = KORVEL_BUILD_NAME;
    build.programs_dir = KORVEL_PROGRAMS_DIR;
    build.inputmon = KORVEL_INPUTMON;
    std::istringstream words(KORVEL_EMULATOR);
    for (std::string word; words >> word;) {
        build.emulator.push_back(word);
    }
    build.layout = RecordLayout::KORVEL_RECORD_LAYOUT;
    build.preloadable = KORVEL_PRELOADABLE != 0;
    build.emulator_preload = KORVEL_EMULATOR_PRELOAD;
    build.stand_in_game = KORVEL_STAND_IN_GAME;
    return build;
}
