// The output file of a capture: created anew or not at all, and complete
// under its name or gone.
#pragma once

#include "file/file.h"

#include <sys/stat.h>

// Where a new file goes: a directory the caller opened, the path messages
// show for it, and the file's name in it.
struct FilePlace {
    int dir = -1;
    const char* dir_path = "";
    const char* leaf = "";
};

// A file this process created, and what identifies it for its removal.
struct NewFile {
    File stream;
    struct stat created;
};

// Logs "Error: Couldn't fopen <dir_path>/<leaf>.\n" at notice level: a new
// file that cannot be created there.
void log_not_created(const char* dir_path, const char* leaf);

// Creates place.leaf in place.dir as a new file (mode 0666 less the umask;
// an entry of that name in any form, a link included, is never opened or
// replaced) and opens it as `file.stream`. 1 on success; 0 when an entry of
// that name exists already, not logged, so the caller can choose another
// name; -1 (logged) when it cannot be created otherwise.
int create_new_file(const FilePlace& place, NewFile& file);

// Closes `file` with its errors checked. When `written` and the close
// succeeded, syncs the file systems and gives 1. Otherwise removes the file
// (while that name is still the file created) and gives -1; a close that
// fails after a complete write is logged, a failed write is the caller's to
// report.
int finish_new_file(const FilePlace& place, NewFile& file, bool written);
