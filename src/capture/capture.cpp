#include "capture/capture.h"

#include "capture/png_stream.h"
#include "capture/widen.h"
#include "file/buffer.h"
#include "file/path.h"
#include "log/log.h"

#include <syslog.h>

#include <cstddef>

namespace {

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
    const int created = create_new_file(place, file);
    if (created != 1) {
        return created == 0 ? Saved::name_taken : Saved::failed;
    }
    // The path only names the file in the encoder's messages; the directory
    // and the name it came from fit the path-length rule together.
    PathText shown{};
    join_path(shown, place.dir_path, place.leaf);
    const Image image{pixels, shape, 0};
    const int encoded =
        write_PNG_stream(file.stream.get(), shown.data(), image, RowFilters::depth_choice);
    return finish_new_file(place, file, encoded == 1) == 1 ? Saved::written : Saved::failed;
}
