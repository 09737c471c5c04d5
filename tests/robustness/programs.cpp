// The programs under test, as the build of each test program names them.
#include "robustness/robust.h"

#include <sstream>

#ifndef KORVEL_PROGRAMS_DIR
#error "KORVEL_PROGRAMS_DIR must name the directory of the built daemons"
#endif
// Words separated by spaces: a user-mode emulator and its options, or "".
#ifndef KORVEL_EMULATOR
#error "KORVEL_EMULATOR must give the emulator the programs run under, or be empty"
#endif
// native, arm or aarch64: a name of RecordLayout.
#ifndef KORVEL_RECORD_LAYOUT
#error "KORVEL_RECORD_LAYOUT must name the programs' input record layout"
#endif
#ifndef KORVEL_PRELOADABLE
#error "KORVEL_PRELOADABLE must be 1 when LD_PRELOAD reaches the programs, else 0"
#endif

Programs programs_under_test()
{
    Programs programs;
    programs.dir = KORVEL_PROGRAMS_DIR;
    std::istringstream words(KORVEL_EMULATOR);
    for (std::string word; words >> word;) {
        programs.emulator.push_back(word);
    }
    programs.layout = RecordLayout::KORVEL_RECORD_LAYOUT;
    programs.preloadable = KORVEL_PRELOADABLE != 0;
    return programs;
}
