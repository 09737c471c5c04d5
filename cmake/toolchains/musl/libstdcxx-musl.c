/* The two glibc names that the cross compiler's libstdc++.a refers to and
 * musl lacks. Linked after musl's libc.a (the specs file's lib entry), so a
 * program pulls them in only when it pulls in the libstdc++ code that needs
 * them: the unit tests do, the shipped programs do not. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/random.h>
#include <unistd.h>

/* glibc sets this while the process has one thread, letting libstdc++ skip
 * atomic reference counts. 0 always takes the atomic path, which is right
 * whatever the number of threads. */
char __libc_single_threaded = 0;

/* std::random_device's default source (glibc 2.36). Kernels before 3.17
 * have no getrandom: /dev/urandom then. */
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
