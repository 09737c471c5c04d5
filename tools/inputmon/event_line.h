// The one line of text that inputmon prints for an input event record.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <span>

// The kernel's record: 16 bytes on 32-bit ARM (and other targets with a
// 32-bit long), 24 bytes where long is 64 bits.
static_assert(sizeof(input_event) == (sizeof(long) == 8 ? 24 : 16),
              "unexpected struct input_event layout");

// Room for the longest line, "type = 0xffff, code = 0xffff\n", and its
// terminating NUL.
inline constexpr std::size_t event_line_max = 32;

// Writes the line for `event`, newline included and NUL-terminated, into
// `out`. Returns the line's length without the NUL, 0 for a record that
// prints nothing (EV_SYN), or -1 when `out` is too small for the line
// (never with event_line_max bytes or more).
int format_event(const input_event& event, std::span<char> out);

// Appends the lines of `events`, in order, into `out`. Returns the total
// length, or -1 when `out` is too small (event_line_max bytes per record
// always suffice).
int format_events(std::span<const input_event> events, std::span<char> out);
