// korveld16 / korveld24: saves a PNG of the framebuffer whenever the
// configured button combination is pressed.
#include "capture/capture.h"
#include "capture/framebuffer.h"
#include "file/buffer.h"
#include "file/new_file.h"
#include "korvel/buttons.h"
#include "korvel/daemon.h"
#include "korvel/game.h"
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
// Where the game that has the framebuffer open is looked for.
constexpr const char* proc_root = "/proc";
constexpr const char* lockfile_path = "/tmp/Korvel.daemon";
constexpr const char* log_identity = "Korvel.daemon";
constexpr FrameShape screen_frame{screen_width, screen_height, bitdepth};
constexpr std::size_t frame_size = frame_bytes(screen_frame);
// Named in the notice of a screen this build does not fit.
constexpr const char* program_name = KORVEL_PROGRAM;
constexpr std::size_t event_batch = 64;
constexpr useconds_t pass_pause_us = 25;

// Names chosen for one screenshot: another process (a second daemon on the
// same card) may create the chosen name between the probe and the creation.
constexpr int name_tries = 8;

// The kernel's record: 16 bytes on 32-bit ARM (and other ILP32 targets with
// a 32-bit time_t), 24 bytes where long is 64 bits.
static_assert(sizeof(input_event) == (sizeof(long) == 8 ? 24 : 16),
              "unexpected struct input_event layout");

// Names the frame and saves it in the output directory. 1, or -1 with the
// failure logged by the step that met it. A stop signal meanwhile waits
// until the counter and the PNG are complete on the card (or removed).
int save_screenshot(const unsigned char* frame, bool by_datetime, const char* game, int* Teller)
{
    const StopSignalHold hold;
    ShotName shot;
    for (int attempt = 0; attempt < name_tries; ++attempt) {
        if (choose_name(output_root, bitdepth, by_datetime, game, std::time(nullptr), Teller,
                        &shot) != 1) {
            return -1;
        }
        const Saved saved =
            save_frame(frame, screen_frame, {shot.dir, shot.dir_path.data(), shot.leaf.data()});
        close(shot.dir);
        if (saved != Saved::name_taken) {
            return saved == Saved::written ? 1 : -1;
        }
        // The next probe steps past the name lost.
    }
    log_not_created(shot.dir_path.data(), shot.leaf.data());
    return -1;
}

// One capture: the frame read from the device, then saved, with the name of
// the game in front when `with_game`: it is looked for once the frame is in
// memory, so the picture never waits for it. 1, or -1 with the failure
// logged by the step that met it.
int capture(unsigned char* frame, bool by_datetime, bool with_game, int* Teller)
{
    if (read_framebuffer(framebuffer_device, screen_frame, program_name, frame) != 1) {
        return -1;
    }
    GameName game{};
    if (with_game) {
        find_game(proc_root, framebuffer_device, getpid(), game);
    }
    return save_screenshot(frame, by_datetime, game.data(), Teller);
}

}  // namespace

int main()
{
    ButtonStates Mask{};
    ButtonStates Keys{};
    int usedatetime = 0;
    int gamename = 0;
    int Teller = 1;

    open_standard_descriptors();
    close_inherited();
    // Opened first, so that a link refused while the card is prepared is
    // logged under the daemon's own identity.
    log_open(log_identity, LOG_PID, LOG_LOCAL5);
    prepare_output(output_root, bitdepth, &Teller);
    load_keyconfig(keyconfig_path, Mask, &usedatetime, &gamename);

    log_message(LOG_INFO, "starting");
    daemonize(lockfile_path);

    {
        const bool by_datetime = names_by_datetime(usedatetime);
        const bool with_game = names_with_game(gamename);
        const Buffer<unsigned char> frame = allocate_buffer<unsigned char>(frame_size);
        // The input descriptor stays open until the process exits.
        const int input = frame ? open(input_device, O_RDONLY | O_CLOEXEC) : -1;
        std::array<input_event, event_batch> events{};
        bool run = input >= 0;
        while (run) {
            const ssize_t got = read(input, events.data(), sizeof events);
            // Fewer bytes than one record: the device is gone or failed. The
            // pass still runs its trigger check, then the loop ends.
            const bool input_ended = got < static_cast<ssize_t>(sizeof(input_event));
            const std::size_t records =
                input_ended ? 0 : static_cast<std::size_t>(got) / sizeof(input_event);
            apply_events(std::span(events.data(), records), Keys);

            // The first failed capture ends the loop.
            if (trigger_check(Mask, Keys) &&
                capture(frame.get(), by_datetime, with_game, &Teller) != 1) {
                run = false;
            }
            usleep(pass_pause_us);
            if (input_ended) {
                run = false;
            }
        }
        // The frame buffer is released here.
    }

    log_message(LOG_NOTICE, "terminated");
    log_close();
    return 0;
}
