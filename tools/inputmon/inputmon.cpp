// inputmon: prints the events of an input event device, one line each, so
// that the codes of a device's buttons can be seen.
//
//   inputmon /dev/input/event1
//
// Exit status 1 when the device argument is missing, the device cannot be
// opened or reading it fails (the device is gone, or the path is no device);
// otherwise it runs until it is killed.
#include "event_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t batch_records = 16;

// Writes all of `text` to `fd`. Returns 1, or -1 with errno set.
int write_all(int fd, std::span<const char> text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return -1;
        }
        text = text.subspan(static_cast<std::size_t>(written));
    }
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::printf("usage: %s [device]\n", argc > 0 ? argv[0] : "inputmon");
        return 1;
    }

    const int device = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) {
        std::perror("open");
        return 1;
    }

    std::array<input_event, batch_records> events{};
    std::array<char, batch_records * event_line_max> text{};
    // Bytes of an unfinished record from the previous read. An evdev device
    // only ever returns whole records, but a pipe or FIFO standing in for one
    // may split them; the tail is kept so that the stream stays aligned.
    std::size_t held = 0;
    auto* const bytes = reinterpret_cast<unsigned char*>(events.data());

    for (;;) {
        // Non-blocking: with nothing pending this returns -1 (EAGAIN), or 0
        // from a FIFO without a writer, and the loop simply polls again. Any
        // other error (ENODEV for an unplugged device, EISDIR) stays, and
        // polling on would keep a processor busy for nothing.
        const ssize_t got = read(device, bytes + held, sizeof events - held);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            std::perror("read");
            return 1;
        }
        if (got <= 0) {
            continue;
        }
        const std::size_t filled = held + static_cast<std::size_t>(got);
        const std::size_t records = filled / sizeof(input_event);
        held = filled % sizeof(input_event);

        const int length = format_events(std::span(events.data(), records), text);
        // Written straight to the descriptor, not through stdio, so that each
        // line reaches a pipe or file as soon as its event is read.
        if (length > 0 &&
            write_all(STDOUT_FILENO, std::span(text.data(), static_cast<std::size_t>(length))) !=
                1) {
            std::perror("write");
            return 1;
        }
        if (held > 0) {
            std::memmove(bytes, bytes + records * sizeof(input_event), held);
        }
    }
}
