/*
 * Copies the picture on screen from a framebuffer device into a tightly packed buffer. The device
 * is first asked for its geometry; if it answers, fit_screen decides whether the frame can be read
 * and where its rows lie, and the rows are then read at those offsets. If it does not answer, one
 * plain read from the start has to deliver the whole frame. Both ways end in the same place, where
 * a failure is logged once and the descriptor is closed.
 */
#include "capture/framebuffer.h"

#include "log/log.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// Keeps offset and length only; the bitfield's msb_right is not passed on, so the layout
// comparison does not see it.
ColourBits colour_bits(const fb_bitfield& field)
{
    return {field.offset, field.length};
}

// Asks the open device for its geometry. 1 with *screen set; 0 when either
// call fails, as on a regular file or a device that is no framebuffer.
int ask_screen(int fd, ScreenGeometry* screen)
{
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    // Both answers are needed: the row length comes from the fixed part, everything else from the
    // variable part. Nothing is stored in *screen until both calls have succeeded.
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        return 0;
    }
    screen->xres = var.xres;
    screen->yres = var.yres;
    screen->xres_virtual = var.xres_virtual;
    screen->yres_virtual = var.yres_virtual;
    screen->xoffset = var.xoffset;
    screen->yoffset = var.yoffset;
    screen->bits_per_pixel = var.bits_per_pixel;
    screen->red = colour_bits(var.red);
    screen->green = colour_bits(var.green);
    screen->blue = colour_bits(var.blue);
    screen->line_length = fix.line_length;
    return 1;
}

void log_misfit(ScreenFit fit, const char* device, const ScreenGeometry& screen,
                const FrameShape& frame, const char* program)
{
    // Each message sets the screen against the property that ruled it out: the depth, the size, or
    // the colour bits and row length.
    switch (fit) {
    case ScreenFit::other_depth:
        log_message(LOG_NOTICE, "Error: %s is %ux%u at %u bits per pixel; %s captures %d.\n",
                    device, screen.xres, screen.yres, screen.bits_per_pixel, program, frame.bits);
        break;
    case ScreenFit::too_small:
        log_message(LOG_NOTICE, "Error: %s is %ux%u at %u bits per pixel; %s captures %dx%d.\n",
                    device, screen.xres, screen.yres, screen.bits_per_pixel, program, frame.width,
                    frame.height);
        break;
    case ScreenFit::other_layout: {
        // Null for a depth without a layout, such as 32; the message then shows the wanted colours
        // as 0+0.
        const PixelLayout* want = pixel_layout(frame.bits);
        const ColourBits none{};
        const ColourBits red = want != nullptr ? want->red : none;
        const ColourBits green = want != nullptr ? want->green : none;
        const ColourBits blue = want != nullptr ? want->blue : none;
        log_message(LOG_NOTICE,
                    "Error: %s is %ux%u at %u bits per pixel, red %u+%u green %u+%u blue %u+%u, "
                    "%u bytes a row; %s captures red %u+%u green %u+%u blue %u+%u, %zu bytes a "
                    "row or more.\n",
                    device, screen.xres, screen.yres, screen.bits_per_pixel, screen.red.offset,
                    screen.red.length, screen.green.offset, screen.green.length, screen.blue.offset,
                    screen.blue.length, screen.line_length, program, red.offset, red.length,
                    green.offset, green.length, blue.offset, blue.length, frame_row_bytes(frame));
        break;
    }
    case ScreenFit::fits: break;
    }
}

bool read_at(int fd, unsigned char* to, std::size_t bytes, std::uint64_t offset)
{
    // The size is subtracted from the limit rather than added to the offset, so a huge offset
    // cannot wrap round and pass.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - bytes) {
        return false;
    }
    // A short read and an error, which returns -1, both differ from the requested count and count
    // as failure.
    return pread(fd, to, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// The frame's rows from where `window` says: one read when they lie
// back to back, else one read a row.
bool read_window(int fd, const FrameWindow& window, const FrameShape& frame, unsigned char* buf_p)
{
    const std::size_t row_bytes = frame_row_bytes(frame);
    const auto rows = static_cast<std::size_t>(frame.height);
    // For 640x480 at 16 bits a row is 1280 bytes, so a stride of 1280 gives a single read of
    // 614400 bytes. With a stride of 2048, row 2 is read from first_row + 4096 into buf_p + 2560,
    // and the padding between rows is never copied.
    if (window.row_stride == row_bytes) {
        return read_at(fd, buf_p, rows * row_bytes, window.first_row);
    }
    for (std::size_t row = 0; row < rows; ++row) {
        if (!read_at(fd, buf_p + row * row_bytes, row_bytes,
                     window.first_row + row * window.row_stride)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int read_framebuffer(const char* device, const FrameShape& frame, const char* program,
                     unsigned char* buf_p)
{
    const int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_message(LOG_NOTICE, "Error: Couldn't open %s.\n", device);
        return -1;
    }
    ScreenGeometry screen;
    FrameWindow window;
    // Stays at fits when the device gives no geometry, so a failed plain read is reported as
    // missing data and not as a misfit.
    ScreenFit fit = ScreenFit::fits;
    bool whole = false;
    if (ask_screen(fd, &screen) == 1) {
        fit = fit_screen(screen, frame, &window);
        // The order of the conditions matters: window is filled in only when the screen fits, and
        // a null buffer must stop the chain before anything is read into it.
        whole = fit == ScreenFit::fits && buf_p != nullptr && read_window(fd, window, frame, buf_p);
    } else {
        // One read: a framebuffer delivers the whole frame at once, and a
        // device that does not is not one this capture understands.
        const std::size_t bytes = frame_bytes(frame);
        whole = buf_p != nullptr && read(fd, buf_p, bytes) == static_cast<ssize_t>(bytes);
    }
    // A misfit also leaves whole false, so it is tested first; the general message is left for a
    // null buffer or a short read.
    if (fit != ScreenFit::fits) {
        log_misfit(fit, device, screen, frame, program);
    } else if (!whole) {
        log_message(LOG_NOTICE, "Error: Not enough memory or data\n");
    }
    close(fd);
    return whole ? 1 : -1;
}
