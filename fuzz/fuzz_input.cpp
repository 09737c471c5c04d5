/*
 * Guards and drains the text that fuzz targets feed to stdio readers, and wraps that text as a
 * stream which reads the string's own bytes, so the string must outlive it.
 */
#include "fuzz_input.h"

#include <climits>

Stream memory_stream(std::string& bytes)
{
    // glibc (2.22 on) accepts a size of 0: the stream is at its end at once.
    return Stream(fmemopen(bytes.data(), bytes.size(), "r"));
}

int digit_runs_fit_int(std::span<const std::uint8_t> text)
{
    long long value = 0;
    bool in_run = false;
    for (const std::uint8_t byte : text) {
        if (byte >= '0' && byte <= '9') {
            value = (in_run ? value * 10 : 0) + (byte - '0');
            in_run = true;
            // Tested after each digit, so value stays far below the long long limit: 2147483647
            // passes, 2147483648 returns 0 at its tenth digit.
            if (value > INT_MAX) {
                return 0;
            }
        } else {
            in_run = false;
        }
    }
    return 1;
}

std::string rest_of(std::FILE* stream)
{
    std::string rest;
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        rest.push_back(static_cast<char>(c));
    }
    return rest;
}
