#include "file/temporary.h"

#include "file/entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* temporary_format = ".%s.%ld.%lx";
// Temporary names tried for one write; the next write tries other names.
constexpr int temporary_tries = 8;

// Writes all of `text` to `fd`.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int create_temporary(int dir, const char* base, NameText& temp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (int attempt = 0; attempt < temporary_tries; ++attempt) {
        const int length = std::snprintf(
            temp.data(), temp.size(), temporary_format, base, static_cast<long>(getpid()),
            static_cast<unsigned long>(now.tv_nsec) + static_cast<unsigned long>(attempt));
        if (length < 0 || static_cast<std::size_t>(length) >= temp.size()) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = create_exclusive(dir, temp.data(), O_WRONLY, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool is_stale_temporary(const char* entry, const char* base)
{
    const std::size_t length = std::strlen(base);
    if (entry[0] != '.' || std::strncmp(entry + 1, base, length) != 0 || entry[length + 1] != '.') {
        return false;
    }
    // strtol and strtoul skip white space and take a sign: each field must
    // start with a digit of its own, as create_temporary writes them.
    const char* digits = entry + length + 2;
    if (std::isdigit(static_cast<unsigned char>(*digits)) == 0) {
        return false;
    }
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (*end != '.' || pid <= 0 || pid > INT_MAX) {
        return false;
    }
    const char* hex = end + 1;
    if (std::isxdigit(static_cast<unsigned char>(*hex)) == 0) {
        return false;
    }
    std::strtoul(hex, &end, 16);
    if (*end != '\0') {
        return false;
    }
    // Another daemon may be writing under that name right now.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_stale_temporaries(int dir, const char* base)
{
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        struct stat seen {};
        if (is_stale_temporary(entry->d_name, base) &&
            fstatat(dir, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            is_wanted(seen, Want::file) && is_own(seen)) {
            unlinkat(dir, entry->d_name, 0);
        }
    }
    closedir(entries);
}

int replace_with_text(int dir, const char* base, std::string_view text)
{
    NameText temp{};
    const int fd = create_temporary(dir, base, temp);
    if (fd < 0) {
        return -1;
    }
    // fsync before the rename: after a crash the file is the old one or the
    // new one, never an empty one.
    const bool written = write_all(fd, text) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || renameat(dir, temp.data(), dir, base) != 0) {
        unlinkat(dir, temp.data(), 0);
        return -1;
    }
    return 1;
}
