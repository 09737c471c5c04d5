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
#include <string_view>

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

// The parts of a temporary name ".<base>.<pid>.<hex>".
struct TemporaryName {
    std::string_view base;
    long pid;
};

// Whether `text` is one or more decimal digits, or hexadecimal ones.
bool only_digits(std::string_view text, bool hex)
{
    for (const char c : text) {
        const int ch = static_cast<unsigned char>(c);
        if ((hex ? std::isxdigit(ch) : std::isdigit(ch)) == 0) {
            return false;
        }
    }
    return !text.empty();
}

// Whether `entry` has the form of a temporary name, every number field of
// nothing but its digits (as create_temporary writes them); its parts into
// *name. Read from the end, so a base may hold dots of its own. (No
// string_view::substr here: its range check would pull the C++ library's
// exceptions into programs built without them.)
bool parse_temporary(const char* entry, TemporaryName* name)
{
    const std::string_view text(entry);
    const std::size_t hex_dot = text.rfind('.');
    if (text.size() < 2 || text[0] != '.' || hex_dot == std::string_view::npos || hex_dot == 0) {
        return false;
    }
    const std::size_t pid_dot = text.rfind('.', hex_dot - 1);
    if (pid_dot == std::string_view::npos || pid_dot < 2) {
        return false;
    }
    const std::string_view digits(entry + pid_dot + 1, hex_dot - pid_dot - 1);
    if (!only_digits(digits, false) || !only_digits(std::string_view(entry + hex_dot + 1), true)) {
        return false;
    }
    // The digits end at the next dot. A number beyond a long saturates, with
    // ERANGE: no pid of this or a 32-bit system.
    errno = 0;
    const long pid = std::strtol(digits.data(), nullptr, 10);
    if (errno == ERANGE || pid <= 0 || pid > INT_MAX) {
        return false;
    }
    name->base = std::string_view(entry + 1, pid_dot - 1);
    name->pid = pid;
    return true;
}

bool base_matches(std::string_view base, std::string_view wanted, BaseMatch match)
{
    switch (match) {
    case BaseMatch::whole: return base == wanted;
    case BaseMatch::ending: return base.size() > wanted.size() && base.ends_with(wanted);
    }
    return false;
}

// Whether process `pid` no longer runs: another daemon may be writing under
// a name of its own right now.
bool is_dead(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether `seen`, the temporary `entry` in `dir`, is the very file at the
// base its name carries.
bool is_second_name(int dir, const char* entry, const struct stat& seen)
{
    TemporaryName parsed{};
    if (!parse_temporary(entry, &parsed)) {
        return false;
    }
    const std::string_view base = parsed.base;
    NameText name{};
    if (base.size() >= name.size()) {
        return false;
    }
    std::memcpy(name.data(), base.data(), base.size());
    struct stat at_base {};
    return fstatat(dir, name.data(), &at_base, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_entry(at_base, seen);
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

bool is_stale_temporary(const char* entry, const char* base, BaseMatch match)
{
    TemporaryName name{};
    return parse_temporary(entry, &name) && base_matches(name.base, base, match) &&
           is_dead(name.pid);
}

void remove_stale_temporaries(int dir, const char* base, BaseMatch match)
{
    // A descriptor of its own for the listing, which closedir closes.
    const int listed = dup(dir);
    if (listed >= 0) {
        fcntl(listed, F_SETFD, FD_CLOEXEC);
    }
    DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (!is_stale_temporary(entry->d_name, base, match)) {
            continue;
        }
        struct stat seen {};
        if (fstatat(dir, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !is_wanted(seen, Want::file) || !is_own(seen)) {
            continue;
        }
        if (seen.st_nlink == 1 ||
            (seen.st_nlink == 2 && is_second_name(dir, entry->d_name, seen))) {
            unlinkat(dir, entry->d_name, 0);
        }
    }
    closedir(entries);
}

int publish_temporary(int dir, const char* temp, const char* name)
{
    // linkat fails on an entry of any kind at `name`, a dangling link
    // included; rename would replace it.
    if (linkat(dir, temp, dir, name, 0) == 0) {
        // Should the removal fail, or the daemon be cut off before it, the
        // file is whole under `name` and its second name a leftover that
        // the next start removes.
        unlinkat(dir, temp, 0);
        return 1;
    }
    if (errno == EEXIST) {
        return 0;
    }
    // EPERM: the file system has no hard links (FAT, the handheld's card).
    if (errno != EPERM && errno != EOPNOTSUPP) {
        return -1;
    }
    if (entry_exists(dir, name)) {
        return 0;
    }
    if (errno != ENOENT) {
        return -1;
    }
    return renameat(dir, temp, dir, name) == 0 ? 1 : -1;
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
