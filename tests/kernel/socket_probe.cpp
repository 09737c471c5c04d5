// Opens a socket of the kind the system log uses, as the C library's
// syslog() does, and checks that it came back close-on-exec. Run by
// fallback_socket.sh with the kernel's first refusal of SOCK_CLOEXEC
// injected, to exercise the C library's retry without the flag.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    const int flags = fcntl(fd, F_GETFD);
    close(fd);
    if (flags < 0 || (flags & FD_CLOEXEC) == 0) {
        std::fprintf(stderr, "socket: not close-on-exec (descriptor flags %d)\n", flags);
        return 1;
    }
    return 0;
}
