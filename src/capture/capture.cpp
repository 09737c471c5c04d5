#include "capture/capture.h"

#include "file/buffer.h"
#include "file/new_file.h"
#include "log/log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstddef>

namespace {

// The frame as working pixels: the frame itself at 32 bits, else widened
// into `wide`. nullptr (logged) for an unsupported depth, an invalid size or
// a failed allocation.
const unsigned char* working_pixels(const unsigned char* inbuffer, int width, int height, int bits,
                                    Buffer<unsigned char>& wide)
{
    if (!frame_shape_valid(FrameShape{width, height, bits})) {
        return nullptr;
    }
    void (*convert)(int, int, const unsigned char*, unsigned char*) = convert888to32;
    switch (bits) {
    case 15: convert = convert1555to32; break;
    case 16: convert = convert565to32; break;
    case 32: return inbuffer;
    default: break;
    }
    wide = allocate_buffer<unsigned char>(static_cast<std::size_t>(width) *
                                          static_cast<std::size_t>(height) * 4);
    if (!wide) {
        log_message(LOG_NOTICE, "Not enough memory");
        return nullptr;
    }
    convert(width, height, inbuffer, wide.get());
    return wide.get();
}

// write_PNG_at in the directory that `filename` names.
int write_PNG_in_parent(const unsigned char* outbuffer, const char* filename, int width, int height,
                        int bits, int interlace)
{
    const int dir = open_parent(filename);
    if (dir < 0) {
        log_message(LOG_NOTICE, "Error: Couldn't fopen %s.\n", filename);
        return -1;
    }
    const int status =
        write_PNG_at(dir, filename, outbuffer, width, height, bits, interlace, nullptr);
    close(dir);
    return status;
}

}  // namespace

int convert_and_write(const unsigned char* inbuffer, const char* filename, int width, int height,
                      int bits, int interlace)
{
    Buffer<unsigned char> wide;
    const unsigned char* pixels = working_pixels(inbuffer, width, height, bits, wide);
    return pixels != nullptr ? write_PNG_in_parent(pixels, filename, width, height, bits, interlace)
                             : -1;
}

int convert_and_write_at(const unsigned char* inbuffer, int dir, const char* filename, int width,
                         int height, int bits, int interlace, bool* taken)
{
    if (taken != nullptr) {
        *taken = false;
    }
    Buffer<unsigned char> wide;
    const unsigned char* pixels = working_pixels(inbuffer, width, height, bits, wide);
    return pixels != nullptr
               ? write_PNG_at(dir, filename, pixels, width, height, bits, interlace, taken)
               : -1;
}

int write_PNG_at(int dir, const char* filename, const unsigned char* outbuffer, int width,
                 int height, int bits, int interlace, bool* taken)
{
    if (taken != nullptr) {
        *taken = false;
    }
    if (!frame_shape_valid(FrameShape{width, height, bits})) {
        return -1;
    }
    NewFile file{};
    if (create_new_file(dir, filename, file, taken) != 1) {
        return -1;
    }
    const Image image{outbuffer, FrameShape{width, height, bits}, interlace};
    const int encoded =
        write_PNG_stream(file.stream.get(), filename, image, RowFilters::depth_choice);
    return finish_new_file(dir, filename, file, encoded == 1);
}

int write_PNG(const unsigned char* outbuffer, const char* filename, int width, int height,
              int interlace)
{
    return write_PNG_in_parent(outbuffer, filename, width, height, 32, interlace);
}
