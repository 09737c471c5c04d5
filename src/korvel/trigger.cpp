/*
 * Key events collect in the caller's Keys, and each check uses them up as it walks the slots.
 */
#include "korvel/trigger.h"

void apply_events(std::span<const input_event> events, ButtonStates& Keys)
{
    for (const input_event& event : events) {
        if (event.type != EV_KEY) {
            continue;
        }
        const int slot = slot_for_code(event.code);
        if (slot >= 0) {
            Keys[static_cast<std::size_t>(slot)] = event.value;
        }
    }
}

bool trigger_check(const ButtonStates& Mask, ButtonStates& Keys)
{
    for (std::size_t slot = 0; slot < Keys.size(); ++slot) {
        if (Mask[slot] > 0 && Keys[slot] <= 0) {
            return false;
        }
        // Cleared even if a later slot fails: with 0 and 2 in the mask and only 0 pressed, slot 0
        // needs a new event.
        Keys[slot] = 0;
    }
    return true;
}
