// A standard I/O stream over a test's own text (or a fuzzer's bytes), closed
// when it goes out of scope.
#pragma once

#include "file/file.h"

#include <cstdio>
#include <string>

// The text must outlive the stream. glibc's fmemopen reads a read-mode
// buffer to its size, NUL bytes included, like a file, and (from 2.22 on)
// accepts a size of 0: the stream is at its end at once.
inline File stream_of(std::string& text)
{
    return File(fmemopen(text.data(), text.size(), "r"));
}

// Everything the stream has not handed out yet.
inline std::string rest_of(std::FILE* file)
{
    std::string rest;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        rest.push_back(static_cast<char>(c));
    }
    return rest;
}
