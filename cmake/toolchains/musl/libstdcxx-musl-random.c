/* std::random_device's default source (glibc 2.36), for the unit tests'
 * C++ library (see libstdcxx-musl.c). Kernels before 3.17 have no getrandom:
 * /dev/urandom then. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/random.h>
#include <unistd.h>

uint32_t arc4random(void);

uint32_t arc4random(void)
{
    uint32_t value = 0;
    long got;
    do {
        got = getrandom(&value, sizeof value, 0);
    } while (got < 0 && errno == EINTR);
    if (got != (long)sizeof value) {
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, &value, sizeof value) != (ssize_t)sizeof value) {
                value = 0;
            }
            close(fd);
        }
    }
    return value;
}
