// A standard I/O stream over a test's own text, closed when it goes out of
// scope.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The text must outlive the stream.
inline Stream stream_of(std::string& text)
{
    return Stream(fmemopen(text.data(), text.size(), "r"));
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
