// The one runner of the tables of end-to-end cases. A test program's table
// is one line,
//
//     INSTANTIATE_TEST_SUITE_P(Table, Daemon, testing::ValuesIn(table_cases()), case_name<Case>);
//
// and each of its cases runs in a fresh simulated handheld as the test
// Table/Daemon.Runs/<program>_<case>. korvel_handheld_tests() compiles this
// file into every test program it makes.
#include "checks/case.h"
#include "checks/case_name.h"

#include <gtest/gtest.h>

#ifndef KORVEL_CASE_SECONDS
#error "KORVEL_CASE_SECONDS must bound a case's pid 1 (korvel_handheld_tests)"
#endif

TEST_P(Daemon, Runs)
{
    const Case& c = GetParam();
    expect_case_passes(build_under_test(), c.program, c.depth, c.run, KORVEL_CASE_SECONDS);
}

// The harness's own tests and inputmon's have no table of daemon cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Daemon);
