// korvel_e2e: runs one end-to-end case against the shipped daemon in a fresh
// simulated handheld.
//
//   korvel_e2e --list
//   korvel_e2e --programs DIR [--emulator PATH] [--layout native|arm|aarch64] --case ID
//
// Exit status 0 pass, 1 fail, 77 skipped (namespaces unavailable; a failure
// under CI=true).
#include "e2e/cases.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The pid 1 of a case's sandbox gives up after this; each wait inside has
// its own, shorter bound.
constexpr int case_timeout_seconds = 120;

std::vector<Case> all_cases()
{
    std::vector<Case> cases = capture_cases();
    for (auto&& more : {startup_cases(), trigger_cases()}) {
        cases.insert(cases.end(), more.begin(), more.end());
    }
    return cases;
}

int usage()
{
    std::fprintf(stderr, "usage: korvel_e2e --list\n"
                         "       korvel_e2e --programs DIR [--emulator PATH] "
                         "[--layout native|arm|aarch64] --case ID\n");
    return 2;
}

int run_case(const Case& c, const Target& target)
{
    const int result = run_in_sandbox(target, c.program, c.depth, c.run, case_timeout_seconds);
    std::printf("%s %s\n",
                result == sandbox_pass   ? "PASS"
                : result == sandbox_skip ? "SKIP"
                                         : "FAIL",
                c.id.c_str());
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    Target target;
    std::string id;
    bool list = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--list") {
            list = true;
        } else if (args[i] == "--programs" && has_value) {
            target.programs_dir = args[++i];
        } else if (args[i] == "--emulator" && has_value) {
            target.emulator = args[++i];
        } else if (args[i] == "--layout" && has_value) {
            if (parse_layout(args[++i], &target.layout) != 1) {
                return usage();
            }
        } else if (args[i] == "--case" && has_value) {
            id = args[++i];
        } else {
            return usage();
        }
    }
    const std::vector<Case> cases = all_cases();
    if (list) {
        for (const Case& c : cases) {
            std::printf("%s\n", c.id.c_str());
        }
        return 0;
    }
    if (target.programs_dir.empty() || id.empty()) {
        return usage();
    }
    for (const Case& c : cases) {
        if (c.id == id) {
            return run_case(c, target);
        }
    }
    std::fprintf(stderr, "korvel_e2e: no case %s (see --list)\n", id.c_str());
    return 2;
}
