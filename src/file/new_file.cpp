#include "file/new_file.h"

#include "log/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Removes `name` from `dir` only while it is still the file this process
// created: somebody who can write in the directory may have put another
// entry in its place since.
void remove_created(int dir, const char* name, const struct stat& created)
{
    struct stat now {};
    if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == created.st_dev &&
        now.st_ino == created.st_ino) {
        unlinkat(dir, name, 0);
    }
}

}  // namespace

int open_parent(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    std::array<char, PATH_MAX> dir{};
    const auto length = static_cast<std::size_t>(slash == nullptr ? 0 : slash - path);
    if (slash == nullptr) {
        dir[0] = '.';
    } else if (length == 0) {
        dir[0] = '/';
    } else if (length < dir.size()) {
        std::memcpy(dir.data(), path, length);
    } else {
        return -1;  // no directory name that long can be opened
    }
    return open(dir.data(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

int create_new_file(int dir, const char* path, NewFile& file, bool* taken)
{
    if (taken != nullptr) {
        *taken = false;
    }
    const char* name = last_component(path);
    // Created here or not at all: with O_EXCL the call fails on an entry of
    // any kind, and a link at the name is neither followed nor replaced, so
    // the daemon (root) never writes where somebody else points it.
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST && taken != nullptr) {
            *taken = true;
        } else {
            log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", path);
        }
        return -1;
    }
    // Identifies the new entry for its removal; should fstat fail, the
    // zeroed record matches no file and nothing is removed.
    file.created = {};
    fstat(fd, &file.created);
    file.stream.reset(fdopen(fd, "wb"));
    if (!file.stream) {
        close(fd);
        remove_created(dir, name, file.created);
        log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", path);
        return -1;
    }
    return 1;
}

int finish_new_file(int dir, const char* path, NewFile& file, bool written)
{
    // The last buffered bytes reach the card only in fclose: on a full card
    // that is where the write fails, and the file is incomplete.
    const bool closed = std::fclose(file.stream.release()) == 0;
    if (!written || !closed) {
        // Gone before the failure is told: every file under a screenshot
        // name is complete.
        remove_created(dir, last_component(path), file.created);
        if (written) {
            log_message(LOG_NOTICE, "Error: Couldn't finish writing %s.\n", path);
        }
        return -1;
    }
    sync();
    return 1;
}
