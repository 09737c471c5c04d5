// A standard I/O stream that is closed on every path out of its scope, for
// the image pipeline and the daemon alike.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;
