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
            targets.push_back(fd_target(pid, std::atoi(entry->d_name)));
        }
    }
    closedir(fds);
    return targets;
}

pid_t session_of(pid_t pid)
{
    // The command name may hold spaces and parentheses: fields start after
    // the last ')'.
    const std::string stat = read_proc(pid, "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = -1;
    fields >> state >> parent >> group >> session;
    return fields ? static_cast<pid_t>(session) : -1;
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
    std::istringstream status(read_proc(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
        }
    }
    return -1;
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
