#include "file/new_file.h"

#include "file/entry.h"
#include "file/path.h"
#include "file/temporary.h"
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

int create_new_file(int dir, const char* path, NewFile& file)
{
    // Created here or not at all: with O_EXCL the call fails on an entry of
    // any kind, and a link at the name is neither followed nor replaced, so
    // the daemon (root) never writes where somebody else points it. Under
    // its temporary name until it is complete: a reader of the card, or a
    // daemon cut off by SIGKILL or a power cut, never leaves a screenshot
    // name on a file cut short.
    const int fd = create_temporary(dir, last_component(path), file.temp);
    if (fd < 0) {
        log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", path);
        return -1;
    }
    // Identifies the new entry for its removal; should fstat fail, the
    // zeroed record matches no file and nothing is removed.
    file.created = {};
    fstat(fd, &file.created);
    file.stream.reset(fdopen(fd, "wb"));
    if (!file.stream) {
        close(fd);
        remove_if_same(dir, file.temp.data(), file.created);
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
    int status = written && closed ? 1 : -1;
    if (status == 1) {
        // The data on the card before the name: a cut between the two leaves
        // a temporary file, which the next start removes.
        sync();
        status = publish_temporary(dir, file.temp.data(), last_component(path));
    }
    if (status == 1) {
        sync();
        return 1;
    }
    remove_if_same(dir, file.temp.data(), file.created);
    if (written && status == -1) {
        log_message(LOG_NOTICE, "Error: Couldn't finish writing %s.\n", path);
    }
    return status;
}
