#include "korvel/keyconfig.h"

#include "file/links.h"
#include "korvel/scan.h"

#include <fcntl.h>

#include <array>

namespace {

// Bytes of the key file that are read; what lies beyond is ignored.
constexpr std::size_t keyconfig_read_size = std::size_t{64} * 1024;

// One "KEY=%d\n" pattern.
void scan_setting(std::FILE* file, std::string_view key, int* target)
{
    if (!scan_literal(file, key) || !scan_literal(file, "=") || !scan_int(file, target)) {
        return;
    }
    scan_space(file);
}

}  // namespace

void read_keyconfig(std::FILE* file, ButtonStates& Mask, int* usedatetime, int* gamename)
{
    for (std::size_t slot = 0; slot < buttons.size(); ++slot) {
        scan_setting(file, buttons[slot].key, &Mask[slot]);
    }
    scan_setting(file, "USEDATETIME", usedatetime);
    scan_setting(file, "GAMENAME", gamename);
}

void load_keyconfig(const char* path, ButtonStates& Mask, int* usedatetime, int* gamename)
{
    // The launcher's own folder, but not necessarily its own file: a FIFO,
    // a device or a link that breaks the rule there is taken as no key file.
    bool refused = false;
    std::array<char, keyconfig_read_size> text{};
    const File file = read_bounded(open_walked(AT_FDCWD, path, false, &refused), text);
    if (file) {
        read_keyconfig(file.get(), Mask, usedatetime, gamename);
    }
}
