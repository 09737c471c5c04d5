// Whole-file and directory helpers for tests and drivers.
#pragma once

#include <set>
#include <string>
#include <vector>

// Writes content as the whole file (created or truncated); throws
// std::runtime_error if it cannot.
void write_file(const std::string& path, const std::string& content);

// The whole file; throws std::runtime_error if it cannot be read.
std::string read_file(const std::string& path);

// The whole file, or "<missing>".
std::string read_text(const std::string& path);

// Whether anything, a dangling link included, is at path.
bool exists(const std::string& path);

// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> list_dir(const std::string& path);

// The names in a directory that are not among `before`, sorted.
std::vector<std::string> names_added(const std::string& path, const std::set<std::string>& before);

// Every path below a directory, recursively and relative to it (a link is
// listed, not followed), sorted; empty when it does not exist.
std::vector<std::string> list_tree(const std::string& path);
