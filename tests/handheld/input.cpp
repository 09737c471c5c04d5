/*
 * Encodes input events in the record layout of the program under test and passes them on through
 * the FIFO behind sb.input_fd. A batch runs through encode_events and send_input, with wait_idle
 * on both sides, so that the reader is known to be blocked on an empty FIFO before and after. That
 * descriptor is the shared state: end_input closes it and leaves -1, reopen_input replaces it, and
 * send_input refuses to write while it is negative.
 */
#include "handheld/input.h"

#include "handheld/internal.h"
#include "handheld/proc.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using sandbox_detail::input_path;
using sandbox_detail::wait_until;
using sandbox_detail::write_whole;

int parse_layout(const std::string& name, RecordLayout* layout)
{
    if (name == "native") {
        *layout = RecordLayout::native;
    } else if (name == "arm") {
        *layout = RecordLayout::arm;
    } else if (name == "aarch64") {
        *layout = RecordLayout::aarch64;
    } else {
        // *layout keeps its old value here, so the result has to be checked before it is used.
        return 0;
    }
    return 1;
}

std::size_t record_size(RecordLayout layout)
{
    // Two time fields of 4 or 8 bytes, then type, code and value in 2 + 2 + 4: 2 * 4 + 8 = 16 for
    // arm, 2 * 8 + 8 = 24 for aarch64.
    switch (layout) {
    case RecordLayout::arm: return 16;
    case RecordLayout::aarch64: return 24;
    case RecordLayout::native: break;
    }
    return sizeof(input_event);
}

std::vector<unsigned char> encode_events(std::span<const InputEvent> events, RecordLayout layout)
{
    std::vector<unsigned char> bytes;
    const std::size_t size = record_size(layout);
    bytes.resize(events.size() * size);
    for (std::size_t i = 0; i < events.size(); ++i) {
        unsigned char* record = bytes.data() + i * size;
        // Plausible, non-zero timestamps: a reader that takes the wrong
        // offsets sees garbage instead of zeros.
        const long sec = 1700000000L + static_cast<long>(i);
        const long usec = 1000L * static_cast<long>(i + 1);
        const InputEvent& event = events[i];
        if (layout == RecordLayout::native) {
            input_event native{};
            native.input_event_sec = sec;
            native.input_event_usec = usec;
            native.type = event.type;
            native.code = event.code;
            native.value = event.value;
            std::memcpy(record, &native, sizeof native);
            continue;
        }
        // Width of each time field. The type follows both, at byte 8 for arm and byte 16 for
        // aarch64, and must agree with record_size.
        const std::size_t stamp = layout == RecordLayout::arm ? 4 : 8;
        const std::int64_t wide_sec = sec;
        const std::int64_t wide_usec = usec;
        const auto narrow_sec = static_cast<std::int32_t>(sec);
        const auto narrow_usec = static_cast<std::int32_t>(usec);
        // Both targets are little-endian, like the hosts this runs on.
        std::memcpy(record, stamp == 4 ? static_cast<const void*>(&narrow_sec) : &wide_sec, stamp);
        std::memcpy(record + stamp,
                    stamp == 4 ? static_cast<const void*>(&narrow_usec) : &wide_usec, stamp);
        std::memcpy(record + 2 * stamp, &event.type, 2);
        std::memcpy(record + 2 * stamp + 2, &event.code, 2);
        std::memcpy(record + 2 * stamp + 4, &event.value, 4);
    }
    return bytes;
}

int send_input(Sandbox& sb, std::span<const unsigned char> bytes)
{
    if (sb.input_fd < 0) {
        return -1;
    }
    // One write of at most PIPE_BUF bytes reaches a waiting reader whole.
    return write_whole(sb.input_fd, bytes.data(), bytes.size());
}

int blocked_on_input(const Sandbox& sb, pid_t pid)
{
    // Bytes still unread mean that the reader has yet to wake up, even if it shows as blocked in
    // read. After end_input there is no descriptor to ask, and the system call alone decides.
    if (sb.input_fd >= 0) {
        int unread = 0;
        if (ioctl(sb.input_fd, FIONREAD, &unread) != 0 || unread != 0) {
            return 0;
        }
    }
    long fd = -1;
    if (current_syscall(pid, &fd) != SYS_read) {
        return 0;
    }
    return fd_target(pid, static_cast<int>(fd)) == input_path ? 1 : 0;
}

int wait_idle(Sandbox& sb, pid_t pid, int timeout_ms)
{
    int status = 0;
    bool exited = false;
    const int result = wait_until(sb, timeout_ms, [&] {
        // An exit ends the wait early as well, so a dead reader does not cost the whole timeout;
        // the return below turns it into -1.
        exited = reaped_status(sb, pid, &status) == 1;
        return exited || blocked_on_input(sb, pid) == 1;
    });
    return result == 1 && !exited ? 1 : -1;
}

int feed_batch(Sandbox& sb, pid_t pid, std::span<const InputEvent> events, int timeout_ms)
{
    if (wait_idle(sb, pid, timeout_ms) != 1) {
        return -1;
    }
    const std::vector<unsigned char> bytes = encode_events(events, sb.target.layout);
    if (send_input(sb, bytes) != 1) {
        return -1;
    }
    // A -1 from here comes after the bytes were written, so it does not mean that the batch went
    // undelivered.
    return wait_idle(sb, pid, timeout_ms);
}

void end_input(Sandbox& sb)
{
    if (sb.input_fd >= 0) {
        close(sb.input_fd);
        // Makes a second call do nothing, and keeps a reused descriptor number from being closed
        // by mistake.
        sb.input_fd = -1;
    }
}

int reopen_input(Sandbox& sb)
{
    end_input(sb);
    // Read-write: the open does not wait for a reader, and the FIFO never
    // reports end of input while the harness holds it.
    sb.input_fd = open(input_path, O_RDWR | O_CLOEXEC);
    return sb.input_fd >= 0 ? 1 : -1;
}
