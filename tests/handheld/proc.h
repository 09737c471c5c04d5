// Facts about processes in the simulated handheld, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The whole of /proc/PID/NAME, "" if it cannot be read.
std::string read_proc(pid_t pid, const char* name);

// The fields of /proc/PID/stat from the third, the state, on: [0] is the
// state, [3] the session, [11] and [12] utime and stime, [16] the nice
// value (field N of proc(5) is [N - 3]). Empty when pid is gone. The command
// name before them may hold spaces and parentheses.
std::vector<std::string> stat_fields(pid_t pid);

// The state letter of pid (R, S, T, Z, ...), or '?' when it is gone.
char state_of(pid_t pid);

// The value of the line "NAME:" of /proc/PID/status, without the tab after
// the colon ("" when there is none): status_field(pid, "VmRSS") is
// "1234 kB".
std::string status_field(pid_t pid, const std::string& name);

// The system call pid is in, as a number of the host's <sys/syscall.h>, with
// *first its first argument when not null; -1 while it runs (or is gone).
// For an emulated program these are its emulator's host calls.
long current_syscall(pid_t pid, long* first = nullptr);

// Facts about a running process, from /proc.
std::string fd_target(pid_t pid, int fd);        // readlink of /proc/PID/fd/FD, "" if none
std::vector<std::string> open_files(pid_t pid);  // readlink of every descriptor
pid_t session_of(pid_t pid);                     // -1 if unknown
std::string cwd_of(pid_t pid);                   // "" if unknown
int umask_of(pid_t pid);                         // -1 if unknown

// "exited 0", "killed by signal 15 (Terminated)", ...
std::string describe_status(int status);
