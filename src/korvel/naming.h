// Screenshot names and the counter file on the storage card.
//
// `root` is the output root (/mnt/sd/photo on the handheld) and `depth` the
// capture depth of the build; both are parameters so the schemes can run
// against any directory. The daemon runs as root while anybody may be able
// to write on the card, so every entry there is taken as it is found: no
// link is followed but by the rule of file/links.h, nothing is opened that
// could block, and nothing is overwritten.
#pragma once

#include "file/path.h"

#include <cstddef>
#include <ctime>

// Bytes of the counter file that are read: a number with its sign and some
// white space; what lies beyond is ignored.
inline constexpr std::size_t counter_read_size = 32;

// Whether an entry called FileName exists in the directory `dir` (a
// descriptor, or AT_FDCWD) in any form: a file, a link (dangling or not), a
// FIFO, a socket, a directory. Nothing is opened. With a `dir` of -1 (a
// directory that could not be opened) no name exists.
bool FileExists(int dir, const char* FileName);

// Opens the directory `name` in `parent` (AT_FDCWD for a path), a link on
// the way followed only by the rule of file/links.h. The descriptor, or -1:
// when there is no directory of that name (nothing logged), or when a link
// was refused (*refused set, and logged at notice level with `shown` unless
// that is null).
int open_directory(int parent, const char* name, const char* shown, bool* refused);

// Creates root and root/screenshots<depth> (failures ignored: an existing
// directory is the normal case) and restores *Teller from the counter file
// root/screenshots/lastscreenshot<depth>, of which only the first few dozen
// bytes are read. A counter file that is missing, not a regular file,
// unreadable, or without a number that fits an int leaves *Teller as it is.
// Removes the temporary counter files that a stopped daemon of this depth
// left (regular files of the daemon's own user). A refused link at the
// counter directory is logged here, once, without "Error" (the captures go
// on without the counter); a refused root is left to the capture.
void prepare_output(const char* root, int depth, int* Teller);

// Where the next screenshot goes: the output directory, open, and a name in
// it that no entry has.
struct ShotName {
    int dir = -1;         // root/screenshots<depth> (the caller closes it)
    PathText dir_path{};  // its path, which messages show
    NameText leaf{};      // the screenshot's name in it
};

// The naming schemes of the key file's USEDATETIME: exactly 1 names by date
// and time, anything else by counter.
constexpr bool names_by_datetime(int usedatetime)
{
    return usedatetime == 1;
}

// Opens root/screenshots<depth> and chooses a free name in it, probed
// without opening anything. By counter: screenshot<n>.png with n counting
// up from *Teller, going on at 1 after INT_MAX, and n saved as *Teller and
// in the counter file (see save_counter). By date and time (`by_datetime`):
// "<local time of now>.png", or the first free "<local time> (n).png" with
// n from 2; the counter is not touched. A `game` other than "" (a name
// cleaned by clean_game_name, korvel/game.h) and a space stand in front of
// either: "<game> screenshot<n>.png", "<game> <local time>.png"; a name is
// free or taken as the whole of it. 1 with `shot` filled. -1 (logged at
// notice level, with "Error") when the path does not fit path_bytes or no
// name is free, the local time cannot be formatted, a link to the root or
// the output directory was refused, or the output directory is missing or
// no directory: that is told as the PNG that cannot be created ("Couldn't
// fopen" and the path of the first name the scheme tries), the counter
// saved all the same.
int choose_name(const char* root, int depth, bool by_datetime, const char* game, std::time_t now,
                int* Teller, ShotName* shot);

// Saves Teller in the counter file: written to a new file of a temporary name
// in the counter directory and renamed over the old one, so the counter file
// is never half-written, never written through a link or into anything but
// a new regular file. A counter that cannot be saved is not reported: the
// probe never lets a screenshot be overwritten.
void save_counter(const char* root, int depth, int Teller);
