// The tables of end-to-end cases, one per part of the daemon's behaviour;
// e2e_test.cpp runs each case in a fresh simulated handheld.
#pragma once

#include "checks/case.h"

#include <ctime>
#include <string>
#include <vector>

std::vector<Case> capture_cases();
std::vector<Case> startup_cases();
std::vector<Case> trigger_cases();
std::vector<Case> foreign_cases();
std::vector<Case> signal_cases();
std::vector<Case> process_cases();
std::vector<Case> game_cases();

// A user-mode emulator or a tool in front (valgrind) keeps signal
// dispositions and descriptors of its own: the /proc view of a process is
// the program's only when the build's programs run directly.
bool runs_directly(const Build& build);

// The local time as the daemon stamps a date-time name: "2026-12-22 11-03-45".
std::string stamp_of(std::time_t when);
