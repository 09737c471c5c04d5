// Helpers shared by the parts of the simulated handheld; not for drivers.
#pragma once

#include "handheld/launch.h"
#include "handheld/state.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace sandbox_detail {

inline constexpr const char* input_path = "/dev/input/event1";
inline constexpr int poll_step_ms = 5;

// what + ": " + strerror(errno).
std::string errno_text(const std::string& what);

// Writes all size bytes, again after EINTR; 1, or -1 on an error.
int write_whole(int fd, const void* data, std::size_t size);

// The harness ends of the standard streams: non-blocking, so pump never
// stalls on them.
int make_pipe(int* read_end, int* write_end, std::string* error);
void set_nonblocking(int fd);

// The bound log socket at path (close-on-exec, non-blocking, credentials
// passed), or -1 with *error set.
int open_log_socket(const std::string& path, std::string* error);

// Moves every pending log datagram into sb.log.
void drain_log(Sandbox& sb);

using Clock = std::chrono::steady_clock;

// Pumps until done() holds (1) or timeout_ms has passed (-1).
template <class Done>
int wait_until(Sandbox& sb, int timeout_ms, Done done)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pump(sb, 0);
        if (done()) {
            // What a process sent before the state done() saw (an exit, a
            // read) is queued by now.
            pump(sb, 0);
            return 1;
        }
        if (Clock::now() >= deadline) {
            return -1;
        }
        pump(sb, poll_step_ms);
    }
}

}  // namespace sandbox_detail
