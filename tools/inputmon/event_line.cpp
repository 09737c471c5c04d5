#include "event_line.h"

#include <cstdio>

namespace {

// snprintf's result as this unit's status: the length, or -1 when the line
// did not fit.
int fitted(int length, std::span<char> out)
{
    return length >= 0 && static_cast<std::size_t>(length) < out.size() ? length : -1;
}

}  // namespace

int format_event(const input_event& event, std::span<char> out)
{
    // Values are shown as their 32-bit pattern: -1 prints as ffffffff.
    const auto type = static_cast<unsigned int>(event.type);
    const auto code = static_cast<unsigned int>(event.code);
    const auto value = static_cast<unsigned int>(event.value);

    if (event.type == EV_SYN) {
        return 0;
    }
    if (out.empty()) {
        return -1;
    }
    if (event.type == EV_KEY) {
        // A value of 2 is the kernel's autorepeat: shown as a press.
        return fitted(event.value != 0
                          ? std::snprintf(out.data(), out.size(), "button 0x%x pressed\n", code)
                          : std::snprintf(out.data(), out.size(), "button 0x%x released\n", code),
                      out);
    }
    if (event.type == EV_ABS && event.code == ABS_X) {
        return fitted(std::snprintf(out.data(), out.size(), "x = 0x%x\n", value), out);
    }
    if (event.type == EV_ABS && event.code == ABS_Y) {
        return fitted(std::snprintf(out.data(), out.size(), "y = 0x%x\n", value), out);
    }
    return fitted(std::snprintf(out.data(), out.size(), "type = 0x%x, code = 0x%x\n", type, code),
                  out);
}

int format_events(std::span<const input_event> events, std::span<char> out)
{
    std::size_t used = 0;
    for (const input_event& event : events) {
        const int length = format_event(event, out.subspan(used));
        if (length < 0) {
            return -1;
        }
        used += static_cast<std::size_t>(length);
    }
    return static_cast<int>(used);
}
