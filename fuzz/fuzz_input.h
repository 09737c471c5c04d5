// Helpers shared by the fuzz targets: numbers that standard scanf matching
// would read without overflow, and a stream over the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A read-only stream over `bytes`. glibc's fmemopen reads a read-mode
// buffer to its size, NUL bytes included, like a file.
Stream memory_stream(std::string& bytes);

// 1 when every run of decimal digits in `text` has a value that fits an int
// (INT_MIN's magnitude excluded), so no "%d" conversion over the text can
// overflow; scanf's result is undefined for those that do.
int digit_runs_fit_int(std::span<const std::uint8_t> text);

// The bytes left unread in `stream`, read to its end.
std::string rest_of(std::FILE* stream);
