// The end-to-end cases as GoogleTest tests: every case of every table, for
// each daemon it names, against this test program's build of the programs.
#include "checks/case_name.h"
#include "e2e/cases.h"

#include <gtest/gtest.h>

namespace {

INSTANTIATE_TEST_SUITE_P(Capture, Daemon, testing::ValuesIn(capture_cases()), case_name<Case>);
INSTANTIATE_TEST_SUITE_P(Startup, Daemon, testing::ValuesIn(startup_cases()), case_name<Case>);
INSTANTIATE_TEST_SUITE_P(Trigger, Daemon, testing::ValuesIn(trigger_cases()), case_name<Case>);
INSTANTIATE_TEST_SUITE_P(Foreign, Daemon, testing::ValuesIn(foreign_cases()), case_name<Case>);
INSTANTIATE_TEST_SUITE_P(Process, Daemon, testing::ValuesIn(process_cases()), case_name<Case>);
INSTANTIATE_TEST_SUITE_P(Signals, Daemon, testing::ValuesIn(signal_cases()), case_name<Case>);
INSTANTIATE_TEST_SUITE_P(Game, Daemon, testing::ValuesIn(game_cases()), case_name<Case>);

}  // namespace
