// A standard I/O stream that is closed on every path out of its scope, for
// the image pipeline and the daemon alike, and the one way the daemon opens a
// file that somebody else may have put in place.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `name` in `dir` (a descriptor or AT_FDCWD) for reading, but only a
// regular file: the open does not block, so a FIFO there cannot hang the
// caller, and a FIFO, device, socket or directory gives no stream. With
// `follow` false a link at `name` gives no stream either. Null when there is
// no such regular file.
inline File open_regular_file(int dir, const char* name, bool follow)
{
    const int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    File file;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        file.reset(fdopen(fd, "r"));
    }
    if (!file) {
        close(fd);
    }
    return file;
}

// The part of `path` after its last slash: the name that a call relative to
// the directory's descriptor takes.
inline const char* last_component(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}
