// The output file of a capture: created anew or not at all, and complete
// under its name or gone.
#pragma once

#include "file/file.h"

#include <sys/stat.h>

// A file this process created, and what identifies it for its removal.
struct NewFile {
    File stream;
    struct stat created;
};

// The directory that holds `path` ("." for a bare name) opened for the
// calls below, or -1.
int open_parent(const char* path);

// Creates the last component of `path` in the directory `dir` as a new file
// (mode 0666 less the umask; an entry of that name in any form, a link
// included, is never opened or replaced) and opens it as `file.stream`. 1 on
// success. -1 when it cannot be created, logged unless the name exists
// already and `taken` is not null: then *taken is set, so the caller can
// choose another name.
int create_new_file(int dir, const char* path, NewFile& file, bool* taken);

// Closes `file` with its errors checked. When `written` and the close
// succeeded, syncs the file systems and gives 1. Otherwise removes the file
// (while that name is still the file created) and gives -1; a close that
// fails after a complete write is logged, a failed write is the caller's to
// report.
int finish_new_file(int dir, const char* path, NewFile& file, bool written);
