/* Preloaded into qemu-user when it writes its log to a file
 * (QEMU_LOG_FILENAME, as the kernel-call traces do). qemu-user does not
 * guard its own descriptors from the guest: a guest that closes every
 * descriptor it inherited, as the daemon does at start-up, closes qemu's log,
 * and qemu's later lines land in whatever the guest opens next under that
 * number (its log socket). Here the close of the log's descriptor leaves it
 * open and reports success, as if qemu kept it out of the guest's reach. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int log_fd = -1;

/* Whether path is QEMU_LOG_FILENAME, its "%d" standing for this process. */
static int is_log(const char *path)
{
    const char *want = getenv("QEMU_LOG_FILENAME");
    if (want == NULL || path == NULL) {
        return 0;
    }
    const char *pid_at = strstr(want, "%d");
    if (pid_at == NULL) {
        return strcmp(path, want) == 0;
    }
    char name[4096];
    int written = snprintf(name, sizeof name, "%.*s%ld%s", (int)(pid_at - want), want,
                           (long)getpid(), pid_at + 2);
    return written > 0 && (size_t)written < sizeof name && strcmp(path, name) == 0;
}

static FILE *opened(FILE *file, const char *path, const char *mode)
{
    if (file != NULL && mode[0] != 'r' && is_log(path)) {
        log_fd = fileno(file);
    }
    return file;
}

FILE *fopen(const char *path, const char *mode)
{
    FILE *(*real)(const char *, const char *) =
        (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    return opened(real(path, mode), path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    FILE *(*real)(const char *, const char *) =
        (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen64");
    return opened(real(path, mode), path, mode);
}

int close(int fd)
{
    if (fd >= 0 && fd == log_fd) {
        return 0;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    return real(fd);
}
