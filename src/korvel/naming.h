// Screenshot names and the counter file on the storage card.
//
// `root` is the output root (/mnt/sd/photo on the handheld) and `depth` the
// capture depth of the build; both are parameters so the schemes can run
// against any directory.
#pragma once

#include <cstddef>
#include <ctime>
#include <span>

// 1 when FileName can be opened for reading, else 0.
int FileExists(const char* FileName);

// Creates root and root/screenshots<depth> (failures ignored: an existing
// directory is the normal case) and restores *Teller from the counter file
// root/screenshots/lastscreenshot<depth>. A missing or unreadable counter
// file leaves *Teller as it is.
void prepare_output(const char* root, int depth, int* Teller);

// Counter scheme: the first free root/screenshots<depth>/screenshot<n>.png
// with n counting up from *Teller; saves n in the counter file. 1 with the
// name in `name`; -1 (logged) when no free name fits the buffer or the int.
int name_by_counter(std::span<char> name, const char* root, int depth, int* Teller);

// Date-time scheme: root/screenshots<depth>/<local time>.png, or the first
// free "<local time> (n).png" with n from 2. The counter is not touched.
// 1 with the name in `name`; -1 (logged) when no free name fits.
int name_by_datetime(std::span<char> name, const char* root, int depth, std::time_t now);
