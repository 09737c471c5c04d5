// The pieces of scanf matching that the key file and the counter file use,
// with a defined result where "%d" has none.
#pragma once

#include <cstdio>
#include <string_view>

// Matches the characters of `literal` one by one, as a scanf format does.
// On a mismatch the matched characters stay consumed and the mismatching one
// stays unread. 1 when all matched, 0 otherwise.
int scan_literal(std::FILE* file, std::string_view literal);

// Reads an integer the way "%d" does: leading white space, an optional sign,
// decimal digits. The characters that matched stay consumed, the first one
// that did not stays unread. 1 and *value set on success; 0 with *value
// untouched when there are no digits, or when the number does not fit an int
// (where scanf's behaviour is undefined).
int scan_int(std::FILE* file, int* value);

// Consumes any run of white space, including none (a white-space directive).
void scan_space(std::FILE* file);
