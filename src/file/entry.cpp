/*
 * Opens and removes directory entries by comparing two looks at them: one by name, and a later one
 * by descriptor for an open or by name for a removal. open_looked takes the first look and passes
 * it to open_seen, which tests the type before the open and the identity after it. No state is
 * kept here; the caller's stat record links the steps.
 */
#include "file/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool is_own(const struct stat& seen)
{
    return seen.st_uid == geteuid();
}

bool others_may_rename(const struct stat& holder)
{
    // Mode 0775 gives true here and has no sticky bit, so the answer is true; mode 1777 is
    // writable too, but its sticky bit makes the answer false.
    const bool others_write = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (holder.st_mode & S_ISVTX) != 0;
    return others_write && !sticky;
}

bool is_wanted(const struct stat& seen, Want want)
{
    switch (want) {
    case Want::directory: return S_ISDIR(seen.st_mode);
    case Want::file: return S_ISREG(seen.st_mode);
    case Want::own_file: return S_ISREG(seen.st_mode) && is_own(seen) && seen.st_nlink == 1;
    }
    return false;
}

bool same_entry(const struct stat& a, const struct stat& b)
{
    // A freed inode number can be given to a new entry, so the type is compared as well.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

bool entry_exists(int dir, const char* name)
{
    struct stat seen {};
    return fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 || errno == EOVERFLOW;
}

int open_seen(int dir, const char* name, const struct stat& seen, Want want, int access)
{
    if (!is_wanted(seen, want)) {
        return -1;
    }
    const int kind = want == Want::directory ? O_DIRECTORY : O_NOCTTY;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has replaced the entry since
    // the look.
    const int fd = openat(dir, name, access | kind | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Still the entry looked at, not one put in its place since.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !same_entry(opened, seen)) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_looked(int dir, const char* name, Want want, int access, struct stat* seen)
{
    if (fstatat(dir, name, seen, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    return open_seen(dir, name, *seen, want, access);
}

int create_exclusive(int dir, const char* name, int flags, mode_t mode)
{
    return openat(dir, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

void remove_if_same(int dir, const char* name, const struct stat& created)
{
    struct stat now {};
    if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(now, created)) {
        unlinkat(dir, name, 0);
    }
}
