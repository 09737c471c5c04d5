// A standard I/O stream that is closed on every path out of its scope, for
// the image pipeline and the daemon alike.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

// The part of `path` after its last slash: the name that a call relative to
// the directory's descriptor takes.
inline const char* last_component(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}
