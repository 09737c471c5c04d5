#include "capture/capture.h"

#include "capture/png_stream.h"
#include "capture/widen.h"
#include "file/buffer.h"
#include "file/path.h"
#include "log/log.h"

#include <syslog.h>

#include <cstddef>

namespace {

// true when the pipeline takes `frame`: 15, 16, 24 or 32 bits per pixel and
// a positive size; false, logged at notice level, otherwise.
bool frame_shape_valid(const FrameShape& frame)
{
    if (frame.bits != 15 && frame.bits != 16 && frame.bits != 24 && frame.bits != 32) {
        log_message(LOG_NOTICE, "%d bits per pixel are not supported! ", frame.bits);
        return false;
    }
    if (frame.width <= 0 || frame.height <= 0) {
        log_message(LOG_NOTICE, "Error: Invalid image size %dx%d.\n", frame.width, frame.height);
        return false;
    }
    return true;
}

// The frame as working pixels: the frame itself at 32 bits, else widened
// into `wide`. nullptr (logged) when the buffer cannot be allocated. The
// shape has been checked.
const unsigned char* working_pixels(const unsigned char* frame, const FrameShape& shape,
                                    Buffer<unsigned char>& wide)
{
    void (*convert)(int, int, const unsigned char*, unsigned char*) = convert888to32;
    switch (shape.bits) {
    case 15: convert = convert1555to32; break;
    case 16: convert = convert565to32; break;
    case 32: return frame;
    default: break;
    }
    wide = allocate_buffer<unsigned char>(static_cast<std::size_t>(shape.width) *
                                          static_cast<std::size_t>(shape.height) * 4);
    if (!wide) {
        log_message(LOG_NOTICE, "Not enough memory");
        return nullptr;
    }
    convert(shape.width, shape.height, frame, wide.get());
    return wide.get();
}

}  // namespace

Saved save_frame(const unsigned char* frame, const FrameShape& shape, const FilePlace& place)
{
    if (!frame_shape_valid(shape)) {
        return Saved::failed;
    }
    Buffer<unsigned char> wide;
    const unsigned char* pixels = working_pixels(frame, shape, wide);
    if (pixels == nullptr) {
        return Saved::failed;
    }
    NewFile file{};
    if (create_new_file(place, file) != 1) {
        return Saved::failed;
    }
    // The path only names the file in the encoder's messages; the directory
    // and the name it came from fit the path-length rule together.
    PathText shown{};
    join_path(shown, place.dir_path, place.leaf);
    const Image image{pixels, shape, 0};
    const int encoded =
        write_PNG_stream(file.stream.get(), shown.data(), image, RowFilters::depth_choice);
    // The name is met only once the file is complete: taken since it was
    // chosen (a second daemon on the card), it is chosen again.
    const int finished = finish_new_file(place, file, encoded == 1);
    return finished == 1 ? Saved::written : finished == 0 ? Saved::name_taken : Saved::failed;
}
