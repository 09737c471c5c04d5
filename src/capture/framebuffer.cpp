#include "capture/framebuffer.h"

#include "log/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

int read_framebuffer(const char* device, std::size_t bytes, unsigned char* buf_p)
{
    const int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_message(LOG_NOTICE, "Error: Couldn't open %s.\n", device);
        return -1;
    }
    int status = 1;
    // One read: a framebuffer delivers the whole frame at once, and a device
    // that does not is not one this capture understands.
    if (buf_p == nullptr || read(fd, buf_p, bytes) != static_cast<ssize_t>(bytes)) {
        log_message(LOG_NOTICE, "Error: Not enough memory or data\n");
        status = -1;
    }
    close(fd);
    return status;
}
