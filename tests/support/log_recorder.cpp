/*
 * Supplies the log functions at link time: log_message formats its arguments and appends them to
 * the one list that logged_lines shares.
 */
#include "support/log_recorder.h"

#include "log/log.h"

#include <cstdarg>
#include <cstdio>

std::vector<LoggedLine>& logged_lines()
{
    static std::vector<LoggedLine> lines;
    return lines;
}

void log_open(const char* /*ident*/, int /*option*/, int /*facility*/) {}

void log_message(int priority, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut, leaving room for the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logged_lines().push_back({priority, text});
}

void log_close() {}
