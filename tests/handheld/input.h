// The input device of the simulated handheld: a FIFO at /dev/input/event1
// with the harness as its only writer, fed records in the layout of the
// program under test.
#pragma once

#include "handheld/state.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// 1 and *layout set for "native", "arm" or "aarch64", else 0.
int parse_layout(const std::string& name, RecordLayout* layout);
std::size_t record_size(RecordLayout layout);

// One input event; the timestamp is the harness's business.
struct InputEvent {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
};

std::vector<unsigned char> encode_events(std::span<const InputEvent> events, RecordLayout layout);

// Writes bytes into the input FIFO with one write; 1 or -1.
int send_input(Sandbox& sb, std::span<const unsigned char> bytes);

// 1 when pid is asleep in read(2) on the descriptor that links to
// /dev/input/event1 and the FIFO holds no unread byte, that is when it has
// taken and handled everything written so far. Under a user-mode emulator
// the process is the emulator, whose host read uses the same descriptor.
int blocked_on_input(const Sandbox& sb, pid_t pid);

// Waits until blocked_on_input(pid); 1, or -1 when pid exited or on timeout.
int wait_idle(Sandbox& sb, pid_t pid, int timeout_ms);

// Sends events as one batch (one read of the daemon: the daemon must be idle
// first, and the batch is handled before this returns); 1 or -1.
int feed_batch(Sandbox& sb, pid_t pid, std::span<const InputEvent> events, int timeout_ms);

// Closes the harness's end of the FIFO: the daemon's next read returns 0.
void end_input(Sandbox& sb);

// Opens the FIFO again after end_input, for the next program; 1 or -1.
int reopen_input(Sandbox& sb);
