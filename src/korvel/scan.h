// The pieces of scanf matching that the key file and the counter file use.
#pragma once

#include <cstdio>
#include <string_view>

// Matches the characters of `literal` one by one, as a scanf format does.
// On a mismatch the matched characters stay consumed and the mismatching one
// stays unread. Whether all matched.
bool scan_literal(std::FILE* file, std::string_view literal);

// Reads an integer the way "%d" does: leading white space, an optional sign,
// decimal digits. The characters that matched stay consumed, the first one
// that did not stays unread. True with *value set when there were digits;
// false with *value untouched otherwise. A number beyond an int saturates at
// INT_MAX or INT_MIN, as "%d" does in a C library with a 32-bit long (whose
// strtol it is), and sets *clamped when that is not null.
bool scan_int(std::FILE* file, int* value, bool* clamped = nullptr);

// Consumes any run of white space, including none (a white-space directive).
void scan_space(std::FILE* file);
