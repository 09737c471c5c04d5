/*
 * Opens files and directories while deciding itself which symbolic links to follow at the end of a
 * path, and turns a descriptor's content into an in-memory stream. open_walked opens the directory
 * part and hands the last component to open_entry. A link that may_follow accepts goes on to
 * open_target, which calls open_entry again for each component of the target; anything else goes
 * to open_seen. The link budget and the refused flag are passed by pointer through this recursion,
 * so they cover the whole walk.
 */
#include "korvel/links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// O_NONBLOCK keeps the open from hanging on a FIFO swapped in after the look, and O_NOCTTY keeps a
// terminal from becoming the controlling one.
constexpr int file_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether the link `link`, found in the directory `dir`, may be followed.
bool may_follow(int dir, const struct stat& link)
{
    struct stat holder {};
    if (fstat(dir, &holder) != 0) {
        return false;
    }
    const uid_t self = geteuid();
    const bool own_holder = holder.st_uid == self;
    const bool others_write = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (holder.st_mode & S_ISVTX) != 0;
    // In a sticky directory other users cannot rename or remove this user's link, so shared write
    // access is tolerated there: with the right owner, mode 1777 passes and 0775 does not.
    return link.st_uid == self && link.st_nlink == 1 && own_holder && (!others_write || sticky);
}

// Opens `name` of `dir`, looked at as `seen`, when it is of the type asked
// for; compared after the open with what was looked at.
int open_seen(int dir, const char* name, const struct stat& seen, bool directory)
{
    // A link is neither type, so it always ends here.
    if (directory ? !S_ISDIR(seen.st_mode) : !S_ISREG(seen.st_mode)) {
        return -1;
    }
    const int fd = openat(dir, name, directory ? directory_flags : file_flags);
    if (fd < 0) {
        return -1;
    }
    // Still the entry looked at, not one put in its place since.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
        (opened.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_entry(int dir, const char* name, bool directory, int* links_left, bool* refused);

// Resolves the link target `target`, found in `dir`, component by component.
int open_target(int dir, const char* target, bool directory, int* links_left, bool* refused)
{
    // Opening "." gives the loop a descriptor of its own to close, leaving `dir` to the caller.
    int current = target[0] == '/' ? open("/", directory_flags) : openat(dir, ".", directory_flags);
    std::string_view rest(target);
    while (current >= 0) {
        while (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
        }
        if (rest.empty()) {
            // A target such as "/" or "dir/": a directory by its form.
            if (directory) {
                return current;
            }
            break;
        }
        const std::size_t end = std::min(rest.find('/'), rest.size());
        std::array<char, 256> name{};
        if (end >= name.size()) {
            break;
        }
        std::memcpy(name.data(), rest.data(), end);
        rest.remove_prefix(end);
        // For "a/b" the rest is now "/b" and more is true, so "a" must open as a directory; for
        // "a/" the rest is "/" and more is false.
        const bool more = rest.find_first_not_of('/') != std::string_view::npos;
        const int next = open_entry(current, name.data(), more || directory, links_left, refused);
        // `next` no longer depends on `current`, so one directory at most stays open per level of
        // recursion.
        close(current);
        if (more) {
            current = next;
            continue;
        }
        // "file/" names no file.
        if (next >= 0 && !rest.empty() && !directory) {
            close(next);
            return -1;
        }
        return next;
    }
    if (current >= 0) {
        close(current);
    }
    return -1;
}

// Opens the single component `name` of `dir`; see open_walked.
int open_entry(int dir, const char* name, bool directory, int* links_left, bool* refused)
{
    struct stat seen {};
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (S_ISLNK(seen.st_mode)) {
        if (!may_follow(dir, seen)) {
            *refused = true;
            return -1;
        }
        std::array<char, 512> target{};
        const ssize_t length = readlinkat(dir, name, target.data(), target.size());
        // readlinkat adds no terminator: the zeroed array supplies it as long as the length stays
        // below 512, and a full array may hold a cut-off target. The spent budget is what ends a
        // cycle of links.
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || *links_left == 0) {
            return -1;
        }
        --*links_left;
        return open_target(dir, target.data(), directory, links_left, refused);
    }
    return open_seen(dir, name, seen, directory);
}

}  // namespace

int open_walked(int dir, const char* path, bool directory, bool* refused)
{
    *refused = false;
    const char* slash = std::strrchr(path, '/');
    int holder = -1;
    const char* name = path;
    if (slash == nullptr) {
        holder = openat(dir, ".", directory_flags);
    } else {
        std::array<char, 512> prefix{};
        // "a/b/c" gives the prefix "a/b"; "/c" keeps its slash and gives "/".
        const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= prefix.size()) {
            return -1;
        }
        std::memcpy(prefix.data(), path, length);
        // The system resolves this prefix, links included; may_follow judges only the last
        // component and what its target leads through.
        holder = openat(dir, prefix.data(), (directory_flags & ~O_NOFOLLOW));
        name = slash + 1;
    }
    if (holder < 0) {
        return -1;
    }
    int links_left = max_links;
    // A path ending in a slash leaves an empty name and fails, even when a directory is wanted.
    const int fd = name[0] == '\0' ? -1 : open_entry(holder, name, directory, &links_left, refused);
    close(holder);
    return fd;
}

int open_looked(int dir, const char* name, bool directory)
{
    struct stat seen {};
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    return open_seen(dir, name, seen, directory);
}

// Takes over `fd` and closes it; a negative one yields null, so an open call can be passed in
// directly. The stream reads from `buffer` itself, which must outlive it.
File read_bounded(int fd, std::span<char> buffer)
{
    std::size_t got = 0;
    while (fd >= 0 && got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        // End of file and a read error both stop here, and the bytes already read are kept.
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
        close(fd);
    }
    // fmemopen refuses an empty buffer (musl): no text, no stream.
    return got == 0 ? nullptr : File(fmemopen(buffer.data(), got, "r"));
}
