// Preloaded into qemu-user, never into a program under test: makes every
// stream the emulator opens with fopen close-on-exec. qemu-user opens its
// log (QEMU_LOG_FILENAME) so without the flag, and the daemon closes every
// descriptor it inherited that lacks it; the emulator's own log would be
// closed, and its lines would land in whatever the daemon opened next. The
// guest's own calls reach the host kernel directly, not through this fopen,
// so only the emulator's files are marked.
//
// A set-user-ID exec (real uid not the effective one) makes ld.so ignore
// LD_PRELOAD, so for a program launched as set-user-ID root the harness
// execs the emulator as root and this library gives up the real uid, to
// KORVEL_EMULATOR_REAL_UID, before the emulator starts the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void take_real_uid()
{
    const char* uid = std::getenv("KORVEL_EMULATOR_REAL_UID");
    if (uid == nullptr) {
        return;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(uid, &end, 10);
    const uid_t effective = geteuid();
    if (end == uid || *end != '\0' ||
        setresuid(static_cast<uid_t>(value), effective, effective) != 0) {
        std::perror("emulator preload: real uid");
        _exit(126);
    }
    unsetenv("KORVEL_EMULATOR_REAL_UID");
}

using Open = FILE* (*)(const char*, const char*);

FILE* opened_close_on_exec(const char* name, const char* path, const char* mode)
{
    const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
    if (next == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    FILE* stream = next(path, mode);
    if (stream != nullptr) {
        const int fd = fileno(stream);
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    return stream;
}

}  // namespace

// glibc declares it with reserved parameter names, which are not ours to use.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" FILE* fopen(const char* path, const char* mode)
{
    return opened_close_on_exec("fopen", path, mode);
}

// glibc declares it with reserved parameter names, which are not ours to use.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" FILE* fopen64(const char* path, const char* mode)
{
    return opened_close_on_exec("fopen64", path, mode);
}
