// The key configuration file: which buttons form the capture combination,
// which naming scheme to use, and whether the game's name goes in front.
#pragma once

#include "korvel/buttons.h"

#include <cstdio>

// Applies the settings of the key file, "I=%d\n" to "JOYSTICK=%d\n" into
// Mask by slot, then "USEDATETIME=%d\n" into *usedatetime and the optional
// twelfth, "GAMENAME=%d\n", into *gamename, each matched once and in this
// order with scanf's rules: a setting that does not match keeps its value
// and the next one starts where matching stopped. A number beyond an int
// counts as INT_MAX or INT_MIN (see scan_int). Nothing is reported.
void read_keyconfig(std::FILE* file, ButtonStates& Mask, int* usedatetime, int* gamename);

// Opens `path` and applies its first 64 KiB with read_keyconfig; a path that
// is missing, unreadable or not a regular file, or a link that the rule of
// file/links.h refuses, changes nothing.
void load_keyconfig(const char* path, ButtonStates& Mask, int* usedatetime, int* gamename);
