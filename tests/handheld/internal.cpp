/*
 * Small helpers for descriptors and error texts, which report failure through their return values.
 */
#include "handheld/internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace sandbox_detail {

std::string errno_text(const std::string& what)
{
    // Call this before anything else can change errno.
    return what + ": " + std::strerror(errno);
}

int write_whole(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that makes no progress counts as an error, or the loop might never end. Part of
        // the data may already be written by then.
        if (written <= 0) {
            return -1;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 1;
}

int make_pipe(int* read_end, int* write_end, std::string* error)
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        *error = errno_text("pipe");
        return -1;
    }
    *read_end = ends[0];
    *write_end = ends[1];
    return 1;
}

void set_nonblocking(int fd)
{
    // The flags already set are read back first, so that only O_NONBLOCK is added.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace sandbox_detail
