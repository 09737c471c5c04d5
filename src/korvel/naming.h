// Screenshot names and the counter file on the storage card.
//
// `root` is the output root (/mnt/sd/photo on the handheld) and `depth` the
// capture depth of the build; both are parameters so the schemes can run
// against any directory. The daemon runs as root while anybody may be able
// to write on the card, so every entry there is taken as it is found: no
// link is followed but by the rule of file/links.h, nothing is opened that
// could block, and nothing is overwritten.
#pragma once

#include <cstddef>
#include <ctime>
#include <span>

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

// The output directory root/screenshots<depth> for one capture: 1 with its
// descriptor in *dir (the caller closes it), or with -1 there when it does
// not exist (creating the PNG then fails and says so); -1 (logged, with
// "Error") when a link to the root or the output directory was refused.
int open_output_dir(const char* root, int depth, int* dir);

// Counter scheme: the first free root/screenshots<depth>/screenshot<n>.png
// with n counting up from *Teller, probed in `dir` (see open_output_dir),
// going on at 1 after INT_MAX; saves n in the counter file. 1 with the name
// in `name`; -1 (logged) when the name does not fit the buffer or no number
// is free.
int name_by_counter(std::span<char> name, int dir, const char* root, int depth, int* Teller);

// Saves Teller in the counter file: written to a new file of a temporary name
// in the counter directory and renamed over the old one, so the counter file
// is never half-written, never written through a link or into anything but
// a new regular file. A counter that cannot be saved is not reported (see
// name_by_counter).
void save_counter(const char* root, int depth, int Teller);

// Date-time scheme: root/screenshots<depth>/<local time>.png, or the first
// free "<local time> (n).png" with n from 2, probed in `dir`. The counter is
// not touched. 1 with the name in `name`; -1 (logged) when no free name fits.
int name_by_datetime(std::span<char> name, int dir, const char* root, int depth, std::time_t now);
