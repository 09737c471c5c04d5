#include "korvel/keyconfig.h"

#include "file/file.h"
#include "korvel/scan.h"

namespace {

// One "KEY=%d\n" pattern.
void scan_setting(std::FILE* file, std::string_view key, int* target)
{
    if (!scan_literal(file, key) || !scan_literal(file, "=") || !scan_int(file, target)) {
        return;
    }
    scan_space(file);
}

}  // namespace

void read_keyconfig(std::FILE* file, ButtonStates& Mask, int* usedatetime)
{
    for (std::size_t slot = 0; slot < buttons.size(); ++slot) {
        scan_setting(file, buttons[slot].key, &Mask[slot]);
    }
    scan_setting(file, "USEDATETIME", usedatetime);
}

void load_keyconfig(const char* path, ButtonStates& Mask, int* usedatetime)
{
    // The launcher's own directory, but not necessarily its own file: a FIFO
    // or a device there is taken as no key file rather than waited on.
    const File file = open_regular_file(AT_FDCWD, path, true);
    if (file) {
        read_keyconfig(file.get(), Mask, usedatetime);
    }
}
