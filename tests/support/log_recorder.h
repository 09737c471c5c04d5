// The unit tests' system log: every log_message() lands in a list that a test
// can read and clear.
#pragma once

#include <string>
#include <vector>

struct LoggedLine {
    int priority;
    std::string text;

    bool operator==(const LoggedLine&) const = default;
};

std::vector<LoggedLine>& logged_lines();
