// The daemon's one door to the system log.
//
// Every message of the daemon and of the image pipeline goes through these
// three calls. Programs link syslog_log.cpp, which hands them to syslog(3);
// the unit tests link a recorder in its place, so the exact texts and levels
// can be checked without a log daemon.
#pragma once

void log_open(const char* ident, int option, int facility);

// priority is a syslog level (LOG_ERR, LOG_NOTICE, LOG_INFO, ...).
void log_message(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

void log_close();
