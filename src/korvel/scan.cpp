#include "korvel/scan.h"

#include <cctype>
#include <climits>

int scan_literal(std::FILE* file, std::string_view literal)
{
    for (const char expected : literal) {
        const int c = std::getc(file);
        if (c != static_cast<unsigned char>(expected)) {
            if (c != EOF) {
                std::ungetc(c, file);
            }
            return 0;
        }
    }
    return 1;
}

void scan_space(std::FILE* file)
{
    int c = std::getc(file);
    while (c != EOF && std::isspace(c) != 0) {
        c = std::getc(file);
    }
    if (c != EOF) {
        std::ungetc(c, file);
    }
}

int scan_int(std::FILE* file, int* value)
{
    scan_space(file);
    int c = std::getc(file);
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = std::getc(file);
    }
    // Accumulate towards the negative side, which holds INT_MIN.
    long long magnitude = 0;
    bool digits = false;
    bool overflow = false;
    while (c != EOF && std::isdigit(c) != 0) {
        digits = true;
        if (!overflow) {
            magnitude = magnitude * 10 + (c - '0');
            overflow = magnitude > static_cast<long long>(INT_MAX) + 1;
        }
        c = std::getc(file);
    }
    if (c != EOF) {
        std::ungetc(c, file);
    }
    if (!digits || overflow || (!negative && magnitude > INT_MAX)) {
        return 0;
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return 1;
}
