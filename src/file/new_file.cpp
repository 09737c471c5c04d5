#include "file/new_file.h"

#include "file/entry.h"
#include "file/path.h"
#include "log/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int open_parent(const char* path)
{
    PathText dir{};
    if (split_path(path, dir) == nullptr) {
        return -1;  // no path that long is opened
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
    const int fd = create_exclusive(dir, name, O_WRONLY, 0666);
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
        remove_if_same(dir, name, file.created);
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
        remove_if_same(dir, last_component(path), file.created);
        if (written) {
            log_message(LOG_NOTICE, "Error: Couldn't finish writing %s.\n", path);
        }
        return -1;
    }
    sync();
    return 1;
}
