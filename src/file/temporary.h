// Files that are whole or not there: written under a temporary name in the
// directory of the file they stand for, then put in its place. A temporary
// name is ".<base>.<pid>.<hex>": of the writing process and the moment, so a
// name planted by somebody else costs at most one write, and a daemon that
// stopped mid-write leaves a name its next start knows as a leftover.
#pragma once

#include "file/path.h"

#include <string_view>

// Creates a new file (mode 0666 less the umask, open for writing) under a
// temporary name for `base` in the directory `dir`, stepping over a few
// names that something else holds. The descriptor (close-on-exec) with the
// name in `temp`, or -1 (errno) when none could be created.
int create_temporary(int dir, const char* base, NameText& temp);

// Whether `entry` is a temporary name for `base`, as create_temporary makes
// them, of a process that no longer runs.
bool is_stale_temporary(const char* entry, const char* base);

// Removes from `dir` the stale temporaries of `base` that are regular files
// of the daemon's own user, and nothing else.
void remove_stale_temporaries(int dir, const char* base);

// Writes `text` to a temporary for `base` in `dir`, flushes it to the card
// and renames it over `base`: after a crash `base` is the old file or the
// new one, never a half-written one, and nothing is written through what
// stood at `base`. 1, or -1 with the temporary removed.
int replace_with_text(int dir, const char* base, std::string_view text);
