// korveld16 / korveld24: saves a PNG of the framebuffer whenever the
// configured button combination is pressed.
#include "capture/capture.h"
#include "file/buffer.h"
#include "korvel/buttons.h"
#include "korvel/daemon.h"
#include "korvel/keyconfig.h"
#include "korvel/naming.h"
#include "korvel/screen.h"
#include "korvel/trigger.h"
#include "log/log.h"

#include <fcntl.h>
#include <linux/input.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <span>

#if !defined(KORVEL_BITDEPTH) || !defined(KORVEL_PROGRAM)
#error "KORVEL_BITDEPTH (16 or 24) and KORVEL_PROGRAM (its name) must be defined by the build"
#endif

namespace {

constexpr int bitdepth = KORVEL_BITDEPTH;
static_assert(bitdepth == 16 || bitdepth == 24, "the daemon captures at 16 or 24 bits per pixel");

constexpr const char* framebuffer_device = "/dev/fb0";
constexpr const char* input_device = "/dev/input/event1";
constexpr const char* output_root = "/mnt/sd/photo";
constexpr const char* keyconfig_path = "./keyconfig";
constexpr const char* lockfile_path = "/tmp/Korvel.daemon";
constexpr const char* log_identity = "Korvel.daemon";
constexpr int interlace = 0;
constexpr FrameShape screen_frame{screen_width, screen_height, bitdepth};
constexpr std::size_t frame_size = frame_bytes(screen_frame);
// Named in the notice of a screen this build does not fit.
constexpr const char* program_name = KORVEL_PROGRAM;
constexpr std::size_t event_batch = 64;
constexpr useconds_t pass_pause_us = 25;

// Names chosen again when another process creates the chosen one between
// the probe and the creation (a second daemon on the same card).
constexpr int name_tries = 8;

// The kernel's record: 16 bytes on 32-bit ARM (and other ILP32 targets with
// a 32-bit time_t), 24 bytes where long is 64 bits.
static_assert(sizeof(input_event) == (sizeof(long) == 8 ? 24 : 16),
              "unexpected struct input_event layout");

// Names the frame and writes it into the output directory. 1, or -1 with
// the failure logged by the step that met it. A stop signal meanwhile waits
// until the counter and the PNG are complete on the card (or removed).
int save_frame(const unsigned char* frame, std::span<char> name, int usedatetime, int* Teller)
{
    const sigset_t held = hold_stop_signals();
    int dir = -1;
    int status = open_output_dir(output_root, bitdepth, &dir);
    for (int attempt = 1; status == 1; ++attempt) {
        bool taken = false;
        status = usedatetime == 1
                     ? name_by_datetime(name, dir, output_root, bitdepth, std::time(nullptr))
                     : name_by_counter(name, dir, output_root, bitdepth, Teller);
        if (status == 1) {
            status =
                convert_and_write_at(frame, dir, name.data(), screen_width, screen_height, bitdepth,
                                     interlace, attempt < name_tries ? &taken : nullptr);
        }
        if (!taken) {
            break;
        }
        status = 1;  // the probe of the next attempt steps past the name lost
    }
    if (dir >= 0) {
        close(dir);
    }
    release_stop_signals(held);
    return status;
}

}  // namespace

int main()
{
    ButtonStates Mask{};
    ButtonStates Keys{};
    int usedatetime = 0;
    int Teller = 1;
    int run = 1;

    open_standard_descriptors();
    close_inherited();
    // Opened first, so that a link refused while the card is prepared is
    // logged under the daemon's own identity.
    log_open(log_identity, LOG_PID, LOG_LOCAL5);
    prepare_output(output_root, bitdepth, &Teller);
    load_keyconfig(keyconfig_path, Mask, &usedatetime);

    log_message(LOG_INFO, "starting");
    daemonize(lockfile_path);

    {
        const Buffer<unsigned char> frame = allocate_buffer<unsigned char>(frame_size);
        if (!frame) {
            run = 0;
        }
        const int input = run == 1 ? open(input_device, O_RDONLY | O_CLOEXEC) : -1;
        if (input < 0) {
            run = 0;
        }
        std::array<input_event, event_batch> events{};
        std::array<char, 512> name{};
        while (run == 1) {
            const ssize_t got = read(input, events.data(), sizeof events);
            // Fewer bytes than one record: the device is gone or failed. The
            // pass still runs its trigger check, then the loop ends.
            const bool input_ended = got < static_cast<ssize_t>(sizeof(input_event));
            const std::size_t records =
                input_ended ? 0 : static_cast<std::size_t>(got) / sizeof(input_event);
            apply_events(std::span(events.data(), records), Keys);

            if (trigger_check(Mask, Keys)) {
                run = read_framebuffer(framebuffer_device, screen_frame, program_name, frame.get());
                if (run == 1) {
                    run = save_frame(frame.get(), name, usedatetime, &Teller);
                }
            }
            usleep(pass_pause_us);
            if (input_ended) {
                run = 0;
            }
        }
        // The frame buffer is released here; the input descriptor stays
        // open until the process exits.
    }

    log_message(LOG_NOTICE, "terminated");
    log_close();
    return 0;
}
