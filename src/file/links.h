// Opening entries on the storage card and in the launching folder, where
// anybody may have put a link, a FIFO or a device node: the one rule by which
// the daemon (root) follows a symbolic link, and the look before every open.
#pragma once

#include "file/file.h"

#include <cstddef>
#include <span>

// A symbolic link is followed only when it belongs to the daemon's own user,
// has a link count of 1 (nobody hard-linked it into place) and sits in a
// directory that no other user can write, or in a sticky one of the daemon's
// own user. Its target is resolved here one component at a time, never by
// the kernel, each link met on the way under the same rule, at most this
// many links in all.
inline constexpr int max_links = 8;

// Opens `path` (relative to the directory `dir`, or AT_FDCWD) as a directory
// when `directory` is true, else as a regular file for reading. Every
// component up to the last slash is left to the kernel (the system's own
// directories, such as /mnt/sd); the last one and every link from there are
// walked under the rule above, and each entry is opened as file/entry.h
// opens what it finds, so a FIFO, socket or device node is never opened.
// The descriptor (close-on-exec), or -1: when there is no such entry of that
// type or the path is longer than file/path.h allows (*refused false), or
// when a link on the way breaks the rule (*refused true).
int open_walked(int dir, const char* path, bool directory, bool* refused);

// Reads at most buffer.size() bytes of the file `fd` (closed here; -1 for no
// file) into buffer: what lies beyond is ignored. How many bytes were read.
std::size_t read_at_most(int fd, std::span<char> buffer);

// read_at_most, as a stream over the bytes read, or null when there were
// none.
File read_bounded(int fd, std::span<char> buffer);
