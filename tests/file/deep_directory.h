// Directories whose path has an exact length, for the path-length rule of
// file/path.h.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// Makes directories below `base` (which exists) whose path is exactly
// `length` bytes long, each component short enough for the kernel. The
// path, or "" when it cannot be made.
inline std::string directory_of_length(const std::string& base, std::size_t length)
{
    std::string path = base;
    while (path.size() < length) {
        const std::size_t left = length - path.size() - 1;  // after the slash
        // Leave room for one more component of at least one byte.
        const std::size_t part = left > 200 ? 100 : left;
        path += '/';
        path.append(part, 'd');
        if (mkdir(path.c_str(), 0700) != 0) {
            return "";
        }
    }
    return path.size() == length ? path : "";
}
