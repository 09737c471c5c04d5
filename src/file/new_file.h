// The output file of a capture: created anew or not at all, and complete
// under its name or gone, also when the daemon is cut off while writing it.
#pragma once

#include "file/file.h"
#include "file/path.h"

#include <sys/stat.h>

// Where a new file goes: a directory the caller opened, the path messages
// show for it, and the file's name in it.
struct FilePlace {
    int dir = -1;
    const char* dir_path = "";
    const char* leaf = "";
};

// A file this process created under a temporary name, and what identifies
// it for its removal.
struct NewFile {
    File stream;
    struct stat created;
    NameText temp;
};

// Logs "Error: Couldn't fopen <dir_path>/<leaf>.\n" at notice level: a new
// file that cannot be created there.
void log_not_created(const char* dir_path, const char* leaf);

// Creates a new file (mode 0666 less the umask) in place.dir under a
// temporary name for place.leaf (see file/temporary.h), never opening or
// replacing an entry that stands anywhere, and opens it as `file.stream`.
// 1 on success; -1 (logged with place.leaf's path) when it cannot be created.
int create_new_file(const FilePlace& place, NewFile& file);

// Closes `file` with its errors checked. When `written` and the close
// succeeded: syncs the file systems, puts the file under place.leaf without
// replacing anything there (see publish_temporary), and syncs again, so the
// card holds the name as well as the data; 1. Otherwise the file is removed
// (while its temporary name is still the file created) and nothing stands
// under place.leaf for it: 0 when an entry stood there already (not logged,
// so the caller can choose another name); -1 for a failure, of which a
// close or a rename that fails after a complete write is logged, and a
// failed write is the caller's to report.
int finish_new_file(const FilePlace& place, NewFile& file, bool written);
