// The button-combination trigger.
#pragma once

#include "korvel/buttons.h"

#include <linux/input.h>

#include <span>

// Stores the value of every key event of a button slot into Keys, in order,
// so the last event of a slot wins. Other events are skipped.
void apply_events(std::span<const input_event> events, ButtonStates& Keys);

// Whether every slot of the combination (Mask > 0) is recorded as pressed or
// repeating (Keys > 0). The walk goes from slot 0 upwards and clears
// every slot it passes; it stops at the first member that is not pressed,
// leaving that slot and the ones above it as they are.
bool trigger_check(const ButtonStates& Mask, ButtonStates& Keys);
