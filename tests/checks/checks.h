// Checks of what a program left behind in the simulated handheld: log lines,
// PNG files, file names, contents and modes, exit statuses. A failed check is
// a GoogleTest failure of the running test that says what was expected and
// what was found; each returns whether it held, for the checks that the rest
// of a case depends on.
#pragma once

#include "handheld/sandbox.h"
#include "support/files.h"
#include "support/png_reader.h"

#include <sys/types.h>

#include <string>
#include <vector>

void fail(const std::string& message);

// Records a failure unless ok; returns ok.
bool expect(bool ok, const std::string& what);

bool expect_equal(const std::string& got, const std::string& want, const std::string& what);
bool expect_equal(long got, long want, const std::string& what);
bool expect_equal(const std::vector<std::string>& got, const std::vector<std::string>& want,
                  const std::string& what);

// A wait status: "exited N" or "killed by signal N (...)".
bool expect_status(int status, const std::string& want, const std::string& what);

// One line the daemon must have logged: facility LOG_LOCAL5, identity
// "Korvel.daemon", the level, the pid of the process that sent it (in the
// line's header and in the socket credentials alike) and the exact text.
struct ExpectedLine {
    int level;
    pid_t pid;
    std::string text;
};

// The whole log, line by line, in order.
bool expect_log(const Sandbox& sb, const std::vector<ExpectedLine>& want);

// png_mismatch (support/png_reader.h) as a check.
bool expect_png(const std::string& path, const std::vector<Rgba>& want);

// The permission bits of path (the file must exist).
bool expect_mode(const std::string& path, mode_t want);

// Creates a file with content and mode; reports a failure if it cannot.
void plant_file(const std::string& path, const std::string& content, mode_t mode = 0644);
void plant_dir(const std::string& path);

// Prints the log, the programs' output and the reaped processes.
void dump_sandbox(const Sandbox& sb);
