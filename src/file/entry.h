// Opening what stands on the card, in the launching folder or in /tmp, where
// anybody may have put a link, a FIFO, a device node or a file of their own:
// the one way the daemon (root) opens such an entry. It looks at the entry
// without following a link, opens it only when it is of the type wanted, and
// keeps the descriptor only when what it opened is still what it looked at,
// so a FIFO, socket or device node swapped in between is never kept open.
#pragma once

#include <sys/stat.h>

// What an entry must be to be opened.
enum class Want {
    directory,
    file,      // a regular file
    own_file,  // a regular file of the daemon's own user with a single name:
               // nobody else made it or linked it into place
};

// Whether `seen` belongs to the daemon's own (effective) user.
bool is_own(const struct stat& seen);

// Whether users other than its owner may rename or remove entries in the
// directory looked at as `holder`: its group or others may write it, and it
// is not sticky.
bool others_may_rename(const struct stat& holder);

// Whether `seen`, a look at an entry that does not follow a link, is what
// `want` asks for.
bool is_wanted(const struct stat& seen, Want want);

// Whether `a` and `b` are looks at one entry: same device, inode and type.
bool same_entry(const struct stat& a, const struct stat& b);

// Whether an entry of any kind, a link or a FIFO included, stands at `name`
// in `dir`: looked at without following a link or opening anything; one too
// large for this stat (EOVERFLOW) exists all the same. false, with errno set
// by the look (ENOENT: nothing there), otherwise.
bool entry_exists(int dir, const char* name);

// Opens `name` in the directory `dir` (a descriptor, or AT_FDCWD), looked at
// as `seen`, when `seen` is what `want` asks for: with `access` (O_RDONLY,
// O_RDWR) and O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, a directory with
// O_DIRECTORY, a file with O_NOCTTY. The descriptor when the entry opened is
// still the one looked at; -1 otherwise.
int open_seen(int dir, const char* name, const struct stat& seen, Want want, int access);

// Looks at `name` in `dir` into *seen, never through a link, then
// open_seen. -1 as there, or with errno ENOENT when nothing is there.
int open_looked(int dir, const char* name, Want want, int access, struct stat* seen);

// Creates `name` in `dir` as a new file with `flags` (O_WRONLY, O_RDWR, ...)
// and `mode` (less the umask), O_CREAT, O_EXCL, O_NOFOLLOW and O_CLOEXEC
// added: an entry of that name in any form, a link included, is never opened
// or replaced, and the call fails with EEXIST. The descriptor, or -1.
int create_exclusive(int dir, const char* name, int flags, mode_t mode);

// Removes `name` from `dir` only while it is still the entry `created`:
// somebody who can write in the directory may have put another in its place.
void remove_if_same(int dir, const char* name, const struct stat& created);
