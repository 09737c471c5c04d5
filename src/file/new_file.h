// The output file of a capture: created anew or not at all, and complete
// under its name or gone.
#pragma once

#include "file/file.h"
#include "file/path.h"

#include <sys/stat.h>

// A file this process created under a temporary name, and what identifies
// it for its removal.
struct NewFile {
    File stream;
    struct stat created;
    NameText temp;
};

// The directory that holds `path` ("." for a bare name) opened for the
// calls below, or -1.
int open_parent(const char* path);

// Creates a new file (mode 0666 less the umask) in the directory `dir`
// under a temporary name for the last component of `path` (see
// file/temporary.h), never opening or replacing an entry that stands
// anywhere, and opens it as `file.stream`. 1 on success; -1 (logged with
// `path`) when it cannot be created.
int create_new_file(int dir, const char* path, NewFile& file);

// Closes `file` with its errors checked. When `written` and the close
// succeeded: syncs the file systems, puts the file under the last component
// of `path` without replacing anything there (see publish_temporary), and
// syncs again, so the card holds the name as well as the data; 1. Otherwise
// the file is removed (while its temporary name is still the file created),
// and nothing stands under `path` for it: 0 when an entry stood at `path`
// already (not logged, so the caller can choose another name); -1 for a
// failure, of which a close or a rename that fails after a complete write is
// logged, and a failed write is the caller's to report.
int finish_new_file(int dir, const char* path, NewFile& file, bool written);
