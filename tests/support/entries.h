// Entries that somebody else may have put where the daemon writes: every
// kind a directory can hold, planted at a path for a test.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

enum class Entry {
    file,
    dangling_link,
    link_outside,
    link_to_dir,
    fifo,
    socket,
    directory,
    device,          // the null device's node (needs root and a file system without nodev)
    link_to_device,  // a link to the device node `outside`
};

struct EntryKind {
    const char* name;
    Entry entry;
};

// Every kind but the device node and the link to one, which the tables
// that need them (root's own) plant by name.
inline constexpr EntryKind entry_kinds[] = {
    {"file", Entry::file},
    {"dangling_link", Entry::dangling_link},
    {"link_to_a_file_outside", Entry::link_outside},
    {"link_to_a_directory_outside", Entry::link_to_dir},
    {"fifo", Entry::fifo},
    {"socket", Entry::socket},
    {"directory", Entry::directory},
};

// The planted file's content, and that of the file a link points to: a
// number, so that a counter or key file read through a link would show.
inline constexpr const char* planted_text = "7\n";

// The file type that `entry` leaves at its path.
inline constexpr mode_t planted_type(Entry entry)
{
    switch (entry) {
    case Entry::file: return S_IFREG;
    case Entry::dangling_link:
    case Entry::link_outside:
    case Entry::link_to_dir:
    case Entry::link_to_device: return S_IFLNK;
    case Entry::device: return S_IFCHR;
    case Entry::fifo: return S_IFIFO;
    case Entry::socket: return S_IFSOCK;
    case Entry::directory: return S_IFDIR;
    }
    return 0;
}

// The file type that plant leaves at `outside`, where the links point.
inline constexpr mode_t target_type(Entry entry)
{
    return entry == Entry::link_outside     ? S_IFREG
           : entry == Entry::link_to_dir    ? S_IFDIR
           : entry == Entry::link_to_device ? S_IFCHR
                                            : 0;
}

// Whether `entry` is a symbolic link.
inline constexpr bool is_link(Entry entry)
{
    return planted_type(entry) == S_IFLNK;
}

// Plants `entry` at `path`. The links point to `outside`: a file holding
// planted_text for link_outside (created here unless it exists), a directory
// for link_to_dir (likewise), a device node for link_to_device, nothing for
// dangling_link. Whether it worked.
inline bool plant(Entry entry, const std::string& path, const std::string& outside)
{
    switch (entry) {
    case Entry::link_to_dir:
        return (mkdir(outside.c_str(), 0777) == 0 || errno == EEXIST) &&
               symlink(outside.c_str(), path.c_str()) == 0;
    case Entry::file:
    case Entry::link_outside: {
        const std::string& file = entry == Entry::file ? path : outside;
        if (entry == Entry::link_outside && access(file.c_str(), F_OK) == 0) {
            return symlink(outside.c_str(), path.c_str()) == 0;
        }
        std::FILE* out = std::fopen(file.c_str(), "wbx");
        if (out == nullptr) {
            return false;
        }
        const bool written = std::fputs(planted_text, out) >= 0;
        if (std::fclose(out) != 0 || !written) {
            return false;
        }
        return entry == Entry::file || symlink(outside.c_str(), path.c_str()) == 0;
    }
    case Entry::dangling_link:
    case Entry::link_to_device: return symlink(outside.c_str(), path.c_str()) == 0;
    case Entry::device: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Entry::fifo: return mkfifo(path.c_str(), 0666) == 0;
    case Entry::directory: return mkdir(path.c_str(), 0777) == 0;
    case Entry::socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound =
            fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return bound;
    }
    }
    return false;
}

// Opens the FIFO at `path` at both ends and puts `text` into it, as a writer
// that stays would: a reader that opened it would read the text and then
// find the FIFO empty but not ended. The descriptor (close it at the end), or
// -1.
inline int fill_fifo(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0 && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// The file type bits of the entry at `path` itself (0 when there is none).
inline mode_t entry_type(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// The account that plants entries as an unprivileged user would: nobody.
inline constexpr uid_t other_user = 65534;

// Makes the entry at `path` itself (a link is not followed) another user's,
// as one planted by an unprivileged user on the card would be. Needs root;
// whether it worked.
inline bool give_away(const std::string& path, uid_t owner = other_user)
{
    return lchown(path.c_str(), owner, owner) == 0;
}

// plant, then give_away to `owner`: an entry planted by that user.
inline bool plant_as(Entry entry, const std::string& path, const std::string& outside, uid_t owner)
{
    return plant(entry, path, outside) && give_away(path, owner);
}
