/*
 * Reads facts about a process from its entries under /proc and words a wait status for messages.
 * The helpers for state, session, status lines, umask and current system call take their text from
 * read_proc and parse it afresh on each call. Descriptors and the working directory are symbolic
 * links there, so readlink resolves them instead. Nothing is cached or shared between calls, and a
 * process that has gone shows up as an empty string, an empty list, '?' or -1 rather than as an
 * error.
 */
#include "handheld/proc.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

std::string read_proc(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string fd_target(pid_t pid, int fd)
{
    std::array<char, 4096> target{};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    // readlink adds no terminating NUL, so the returned length sets the end of the string; a
    // target longer than 4095 bytes is cut.
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
}

std::vector<std::string> open_files(pid_t pid)
{
    std::vector<std::string> targets;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) {
        return targets;
    }
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.') {
            // A descriptor closed between readdir and readlink yields an empty string in the list.
            targets.push_back(fd_target(pid, std::atoi(entry->d_name)));
        }
    }
    closedir(fds);
    return targets;
}

std::vector<std::string> stat_fields(pid_t pid)
{
    const std::string stat = read_proc(pid, "stat");
    // The command name may itself contain ')', so the search runs from the end: in "7 (a) b) S 1 7
    // 7" the fields begin at "S".
    const std::size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream after(stat.substr(close + 1));
    for (std::string field; after >> field;) {
        fields.push_back(field);
    }
    return fields;
}

char state_of(pid_t pid)
{
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.empty() || fields[0].empty() ? '?' : fields[0][0];
}

pid_t session_of(pid_t pid)
{
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.size() > 3 ? static_cast<pid_t>(std::strtol(fields[3].c_str(), nullptr, 10)) : -1;
}

std::string status_field(pid_t pid, const std::string& name)
{
    std::istringstream status(read_proc(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        // The strict size comparison keeps line[name.size()] in range, and the colon rejects
        // longer names: "Vm" does not match "VmRSS:".
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == ':') {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "";
}

long current_syscall(pid_t pid, long* first)
{
    // "running" while the process runs; else the number and the arguments
    // in hex.
    std::istringstream call(read_proc(pid, "syscall"));
    long number = -1;
    std::string argument;
    // The word "running" does not parse as a number, and neither does the empty text of a vanished
    // process, so both give -1.
    if (!(call >> number)) {
        return -1;
    }
    if (first != nullptr) {
        *first = call >> argument ? std::strtol(argument.c_str(), nullptr, 16) : -1;
    }
    return number;
}

std::string cwd_of(pid_t pid)
{
    std::array<char, 4096> target{};
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
}

int umask_of(pid_t pid)
{
    const std::string umask = status_field(pid, "Umask");
    // The kernel prints the mask in octal: "0022" becomes 18.
    return umask.empty() ? -1 : static_cast<int>(std::strtol(umask.c_str(), nullptr, 8));
}

std::string describe_status(int status)
{
    if (WIFEXITED(status)) {
        return "exited " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "wait status " + std::to_string(status);
}
