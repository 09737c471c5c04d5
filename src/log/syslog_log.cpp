/*
 * Forwards the log calls to syslog(3).
 */
#include "log/log.h"

#include <syslog.h>

#include <cstdarg>

void log_open(const char* ident, int option, int facility)
{
    // openlog may keep the pointer itself, so ident must stay valid while messages are logged.
    openlog(ident, option, facility);
}

void log_message(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void log_close()
{
    closelog();
}
