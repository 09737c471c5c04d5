#include "file/new_file.h"

#include "file/entry.h"
#include "file/temporary.h"
#include "log/log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>

void log_not_created(const char* dir_path, const char* leaf)
{
    log_message(LOG_NOTICE, "Error: Couldn't fopen %s/%s.\n", dir_path, leaf);
}

int create_new_file(const FilePlace& place, NewFile& file)
{
    // Created here or not at all: with O_EXCL the call fails on an entry of
    // any kind, and a link at the name is neither followed nor replaced, so
    // the daemon (root) never writes where somebody else points it. Under a
    // temporary name until it is complete: neither a reader of the card nor
    // a daemon cut off by SIGKILL or a power cut ever leaves a screenshot
    // name on a file cut short.
    const int fd = create_temporary(place.dir, place.leaf, file.temp);
    if (fd < 0) {
        log_not_created(place.dir_path, place.leaf);
        return -1;
    }
    // Identifies the new entry for its removal; should fstat fail, the
    // zeroed record matches no file and nothing is removed.
    file.created = {};
    fstat(fd, &file.created);
    file.stream.reset(fdopen(fd, "wb"));
    if (!file.stream) {
        close(fd);
        remove_if_same(place.dir, file.temp.data(), file.created);
        log_not_created(place.dir_path, place.leaf);
        return -1;
    }
    return 1;
}

int finish_new_file(const FilePlace& place, NewFile& file, bool written)
{
    // The last buffered bytes reach the card only in fclose: on a full card
    // that is where the write fails, and the file is incomplete.
    const bool closed = std::fclose(file.stream.release()) == 0;
    int status = written && closed ? 1 : -1;
    if (status == 1) {
        // The data on the card before the name: a cut between the two
        // leaves a temporary file, which the next start removes.
        sync();
        status = publish_temporary(place.dir, file.temp.data(), place.leaf);
    }
    if (status == 1) {
        sync();
        return 1;
    }
    // Every file under a screenshot name is complete.
    remove_if_same(place.dir, file.temp.data(), file.created);
    if (written && status == -1) {
        log_message(LOG_NOTICE, "Error: Couldn't finish writing %s/%s.\n", place.dir_path,
                    place.leaf);
    }
    return status;
}
