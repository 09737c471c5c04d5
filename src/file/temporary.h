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

// Which bases a temporary name may carry to count as one of `base`.
enum class BaseMatch {
    whole,   // exactly the base given (a counter file)
    ending,  // any name that ends in the text given, ".png" for screenshots
};

// Whether `entry` is a temporary name for `base` (as `match` says), as
// create_temporary makes them, of a process that no longer runs.
bool is_stale_temporary(const char* entry, const char* base, BaseMatch match = BaseMatch::whole);

// Removes from `dir` the stale temporaries of `base` (as `match` says) that
// are regular files of the daemon's own user with one name, or with exactly
// one more, their base itself: a file cut off between its link into place and
// the removal of its temporary name. Nothing else: not a file that a link
// made elsewhere, no link (nor where it points), no other kind of entry.
void remove_stale_temporaries(int dir, const char* base, BaseMatch match = BaseMatch::whole);

// Puts the complete file `temp` of `dir` under `name` in `dir` without ever
// replacing what stands there: linked to the new name, then unlinked from
// the temporary one. Where the file system has no hard links (FAT), `name`
// is looked at once more and the file renamed: an entry that another process
// makes at `name` between that look and the rename is replaced, as no rename
// that refuses to replace exists before Linux 3.15. 1 once the file has its
// name; 0 when an entry stands at `name`; -1 (errno) when the file system
// refuses. On 0 and -1 the file keeps its temporary name.
int publish_temporary(int dir, const char* temp, const char* name);

// Writes `text` to a temporary for `base` in `dir`, flushes it to the card
// and renames it over `base`: after a crash `base` is the old file or the
// new one, never a half-written one, and nothing is written through what
// stood at `base`. 1, or -1 with the temporary removed.
int replace_with_text(int dir, const char* base, std::string_view text);
