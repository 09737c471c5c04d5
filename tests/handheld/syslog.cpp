/*
 * Receives what the programs send to the system log and turns each datagram into a LogLine. The
 * socket is bound while /dev is still being staged; later drains empty its queue without blocking
 * and append to the sandbox's log in arrival order. Parsing keeps the sender pid vouched for by
 * the kernel apart from the pid written in the text, so the two can be compared.
 */
#include "handheld/syslog.h"

#include "handheld/internal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sandbox_detail {

int open_log_socket(const std::string& path, std::string* error)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno_text("socket");
        return -1;
    }
    // Credential passing is switched on before bind, so no datagram can arrive without it. The
    // chmod is needed because connecting takes write permission, which the umask would deny to
    // other users.
    const int on = 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // The credentials tell which process sent each line, whatever its text
    // claims.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0666) != 0) {
        *error = errno_text("log socket " + path);
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until recvmsg fails, normally because the queue is empty. A datagram of length zero does
// not end the loop; it adds an empty line.
void drain_log(Sandbox& sb)
{
    if (sb.log_fd < 0) {
        return;
    }
    for (;;) {
        std::array<char, 4096> buffer{};
        iovec io{buffer.data(), buffer.size()};
        // Set up anew on each pass because recvmsg overwrites the control length.
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t got = recvmsg(sb.log_fd, &message, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Stays -1 if no credentials came along. The kernel translates the pid into the reader's
        // pid namespace.
        pid_t sender = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                sender = credentials.pid;
            }
        }
        sb.log.push_back(
            parse_log_line(std::string(buffer.data(), static_cast<std::size_t>(got)), sender));
    }
}

}  // namespace sandbox_detail

LogLine parse_log_line(std::string raw, pid_t sender)
{
    LogLine line;
    line.sender = sender;
    while (!raw.empty() && raw.back() == '\0') {
        raw.pop_back();
    }
    line.raw = raw;
    const std::size_t close = raw.find('>');
    // Without a leading "<...>" the whole line becomes the text, and facility and level stay -1.
    if (raw.empty() || raw[0] != '<' || close == std::string::npos) {
        line.text = raw;
        return line;
    }
    // For "<174>", 174 splits into facility 168 (LOG_LOCAL5) and level 6 (LOG_INFO).
    const int priority = std::atoi(raw.substr(1, close - 1).c_str());
    line.facility = priority & LOG_FACMASK;
    line.level = priority & LOG_PRIMASK;
    // "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT"
    const std::size_t end = raw.find("]: ", close);
    // The first "]: " ends the header, so later ones stay in the text. A missing one carries npos
    // through to the fallback below.
    const std::size_t open = end == std::string::npos ? end : raw.rfind('[', end);
    if (open == std::string::npos || open < close) {
        line.text = raw.substr(close + 1);
        return line;
    }
    // In "<174>Jan  2 03:04:05 korveld16[7]: ready" the last space before the bracket is at 20, so
    // the identity is the 9 characters from 21. With no timestamp it starts right after ">".
    const std::size_t space = raw.rfind(' ', open);
    const std::size_t ident_start =
        space == std::string::npos || space < close ? close + 1 : space + 1;
    line.ident = raw.substr(ident_start, open - ident_start);
    line.header_pid = std::atol(raw.substr(open + 1, end - open - 1).c_str());
    line.text = raw.substr(end + 3);
    return line;
}
