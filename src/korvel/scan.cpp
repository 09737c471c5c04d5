/*
 * Parses a stdio stream with one character of lookahead: each function stops at the first
 * character that does not fit and puts it back, so the next call starts exactly there. The stream
 * position is the only state carried from call to call.
 */
#include "korvel/scan.h"

#include <algorithm>
#include <cctype>
#include <climits>

bool scan_literal(std::FILE* file, std::string_view literal)
{
    return std::ranges::all_of(literal, [file](char expected) {
        const int c = std::getc(file);
        if (c != static_cast<unsigned char>(expected) && c != EOF) {
            std::ungetc(c, file);
        }
        return c == static_cast<unsigned char>(expected);
    });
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

bool scan_int(std::FILE* file, int* value, bool* clamped)
{
    scan_space(file);
    int c = std::getc(file);
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = std::getc(file);
    }
    // The magnitude stops growing once it is past INT_MIN's; every digit is
    // consumed all the same.
    constexpr long long limit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    bool digits = false;
    while (c != EOF && std::isdigit(c) != 0) {
        digits = true;
        // Before the last step the magnitude is at most 2147483648, so the product fits a long
        // long; 99999999999 stays at 9999999999, which is already out of range.
        magnitude = magnitude > limit ? magnitude : magnitude * 10 + (c - '0');
        c = std::getc(file);
    }
    if (c != EOF) {
        std::ungetc(c, file);
    }
    // A sign without digits is already consumed here: "-x" fails with only the x unread.
    if (!digits) {
        return false;
    }
    const long long signed_value = negative ? -magnitude : magnitude;
    const bool out_of_range = signed_value > INT_MAX || signed_value < INT_MIN;
    if (clamped != nullptr) {
        *clamped = out_of_range;
    }
    *value = !out_of_range ? static_cast<int>(signed_value) : negative ? INT_MIN : INT_MAX;
    return true;
}
