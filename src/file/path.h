// Paths the daemon opens, follows or names: one rule for how long they may
// be, and the one place where a path is cut at its last slash.
#pragma once

#include <climits>

#include <array>
#include <cstddef>

// Room for a path and its terminating NUL: at most 511 bytes of text. The
// daemon has always built its screenshot names in a buffer of this size,
// so no name that fitted is refused; the kernel's PATH_MAX would only admit
// paths the daemon never makes. A longer path, a link target included, is
// refused, never cut short.
inline constexpr std::size_t path_bytes = 512;

// Room for one component of a path and its NUL: the kernel's NAME_MAX.
inline constexpr std::size_t name_bytes = NAME_MAX + 1;

using PathText = std::array<char, path_bytes>;
using NameText = std::array<char, name_bytes>;

// Cuts `path` at its last slash: the part before it goes into `dir` ("."
// when there is no slash, "/" for a name right under the root), and the
// part after it, the leaf, is returned (empty when the path ends in a
// slash). nullptr, with `dir` empty, when the path is longer than
// path_bytes allows.
const char* split_path(const char* path, PathText& dir);

// Opens the directory that holds `path`, relative to the directory `dir` (a
// descriptor, or AT_FDCWD): the part before its last slash, resolved by the
// kernel, read-only, without blocking, close-on-exec. *leaf points at the
// part after the slash, the name to take in it. The descriptor, or -1
// (errno; ENAMETOOLONG for a path longer than path_bytes allows).
int open_holder(int dir, const char* path, const char** leaf);

// "<dir>/<leaf>" into `path`. false, with `path` empty, when it does not
// fit path_bytes.
bool join_path(PathText& path, const char* dir, const char* leaf);
