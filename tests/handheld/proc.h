// Facts about processes in the simulated handheld, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The whole of /proc/PID/NAME, "" if it cannot be read.
std::string read_proc(pid_t pid, const char* name);

// Facts about a running process, from /proc.
std::string fd_target(pid_t pid, int fd);        // readlink of /proc/PID/fd/FD, "" if none
std::vector<std::string> open_files(pid_t pid);  // readlink of every descriptor
pid_t session_of(pid_t pid);                     // -1 if unknown
std::string cwd_of(pid_t pid);                   // "" if unknown
int umask_of(pid_t pid);                         // -1 if unknown

// "exited 0", "killed by signal 15 (Terminated)", ...
std::string describe_status(int status);
