#include "korvel/keyconfig.h"

#include "korvel/file.h"
#include "korvel/scan.h"

namespace {

// One "KEY=%d\n" pattern.
void scan_setting(std::FILE* file, std::string_view key, int* target)
{
    if (scan_literal(file, key) == 0 || scan_literal(file, "=") == 0 ||
        scan_int(file, target) == 0) {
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
    const File file(std::fopen(path, "r"));
    if (file) {
        read_keyconfig(file.get(), Mask, usedatetime);
    }
}
