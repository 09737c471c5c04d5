// The game on the screen: the process that has the framebuffer open, and
// the name its command line gives it, put in front of a screenshot's name.
//
// Every process can choose its command line and its /proc entries are read
// by root, so all of it is taken as hostile: only files of the /proc tree are
// opened (never blocking, never through a link), each read is bounded, an
// argument is only looked at with a stat, and what becomes part of a file
// name is cleaned first.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>

// Bytes of a game's name at the most, without the terminating NUL.
inline constexpr std::size_t game_name_max = 48;

// A game's name, NUL-terminated; empty for none.
using GameName = std::array<char, game_name_max + 1>;

// The key file's GAMENAME: exactly 1 puts the game's name in front of the
// screenshots' names; anything else leaves them as they are.
constexpr bool names_with_game(int gamename)
{
    return gamename == 1;
}

// Processes, and descriptors of each, looked at in one search at the most.
inline constexpr int game_max_processes = 512;
inline constexpr int game_max_descriptors = 128;
// Bytes of a command line that are read, and its arguments looked at from
// the last one back.
inline constexpr std::size_t game_cmdline_size = 4096;
inline constexpr std::size_t game_max_arguments = 64;

// Makes `raw` fit to stand at the start of a file name on a FAT card:
// letters, digits, space and . _ - ( ) + ' , stay; every other byte (a
// slash, a control byte, every byte from 0x80) becomes '_'; a run of '_' is
// one; leading and trailing spaces and dots go; at most game_name_max bytes
// are kept. The result is in `name`. Whether a name is left: false, with
// `name` empty, when nothing or only "_" remains.
bool clean_game_name(std::string_view raw, GameName& name);

// Finds the game in the /proc tree at `proc`: the process other than `self`
// that has `device` open (a link in <proc>/PID/fd reads `device`) and
// started last (field 22 of <proc>/PID/stat; on a tie the higher pid). Its
// name is the last argument after the program's own that names an existing
// regular file (relative to the process's working directory unless it starts
// with '/'), without folder and last extension; else the file name of its
// executable without extension; cleaned by clean_game_name. A process that
// ends during the search is passed over. Whether a name was found; false,
// with `name` empty, when no process has the device open or no name is left.
bool find_game(const char* proc, const char* device, pid_t self, GameName& name);
