#include "file/path.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* split_path(const char* path, PathText& dir)
{
    dir[0] = '\0';
    if (std::strlen(path) >= dir.size()) {
        return nullptr;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(dir.data(), ".");
        return path;
    }
    // "/name": the root itself is the directory.
    const auto length = slash == path ? std::size_t{1} : static_cast<std::size_t>(slash - path);
    std::memcpy(dir.data(), path, length);
    dir[length] = '\0';
    return slash + 1;
}

int open_holder(int dir, const char* path, const char** leaf)
{
    PathText holder{};
    *leaf = split_path(path, holder);
    if (*leaf == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return openat(dir, holder.data(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

bool join_path(PathText& path, const char* dir, const char* leaf)
{
    const int length = std::snprintf(path.data(), path.size(), "%s/%s", dir, leaf);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        path[0] = '\0';
        return false;
    }
    return true;
}
