/*
 * Resolves a path's last component and the links behind it by hand, holding a descriptor for each
 * directory reached. open_walked gets the holding directory and calls open_entry, which opens a
 * plain entry or passes a link's text to open_target; that splits the text and calls open_entry
 * again for each piece. The two recurse with one shared link budget and one refused flag. The read
 * functions then take over the resulting descriptor, close it, and accept -1 as an empty file.
 */
#include "file/links.h"

#include "file/entry.h"
#include "file/path.h"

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

// Whether the link `link`, found in the directory `dir`, may be followed.
bool may_follow(int dir, const struct stat& link)
{
    struct stat holder {};
    if (fstat(dir, &holder) != 0) {
        return false;
    }
    return is_own(link) && link.st_nlink == 1 && is_own(holder) && !others_may_rename(holder);
}

int open_entry(int dir, const char* name, bool directory, int* links_left, bool* refused);

// Resolves the link target `target`, found in `dir`, component by component.
int open_target(int dir, const char* target, bool directory, int* links_left, bool* refused)
{
    // A relative target starts from a fresh descriptor of the same directory, because the loop
    // closes current at each step while dir stays the caller's to close.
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
        NameText name{};
        // A name as long as the array is rejected too: the copy adds no terminator, so the last
        // zero of the cleared array has to survive.
        if (end >= name.size()) {
            break;
        }
        std::memcpy(name.data(), rest.data(), end);
        rest.remove_prefix(end);
        // For "a/b/", more is true at "a", which must then be a directory, and false at "b", where
        // the rest is "/".
        const bool more = rest.find_first_not_of('/') != std::string_view::npos;
        const int next = open_entry(current, name.data(), more || directory, links_left, refused);
        close(current);
        if (more) {
            // A failed step leaves -1 here, which ends the loop with nothing left to close.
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
        PathText target{};
        const ssize_t length = readlinkat(dir, name, target.data(), target.size());
        // readlinkat cuts a long target short without an error and writes no terminator, so a
        // completely filled buffer counts as too long.
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || *links_left == 0) {
            return -1;
        }
        // The count is not given back on return, so links in the middle of a target and nested
        // ones draw on the same budget, which also bounds the recursion.
        --*links_left;
        return open_target(dir, target.data(), directory, links_left, refused);
    }
    return open_seen(dir, name, seen, directory ? Want::directory : Want::file, O_RDONLY);
}

}  // namespace

int open_walked(int dir, const char* path, bool directory, bool* refused)
{
    *refused = false;
    // The components up to the last slash are the kernel's to resolve.
    const char* name = nullptr;
    const int holder = open_holder(dir, path, &name);
    if (holder < 0) {
        return -1;
    }
    int links_left = max_links;
    const int fd = name[0] == '\0' ? -1 : open_entry(holder, name, directory, &links_left, refused);
    close(holder);
    return fd;
}

std::size_t read_at_most(int fd, std::span<char> buffer)
{
    std::size_t got = 0;
    // One read may return less than asked, so reading goes on until the buffer is full, the file
    // ends or a read fails; the bytes gathered before a failure still count.
    while (fd >= 0 && got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
        close(fd);
    }
    return got;
}

File read_bounded(int fd, std::span<char> buffer)
{
    // The stream reads straight from the caller's buffer, which must therefore outlive it, and
    // ends after got bytes, not at the buffer's size.
    const std::size_t got = read_at_most(fd, buffer);
    // fmemopen refuses an empty buffer (musl): no text, no stream.
    return got == 0 ? nullptr : File(fmemopen(buffer.data(), got, "r"));
}
