/*
 * Expands packed 15-, 16- and 24-bit pixels to four bytes each, in one forward pass per call. The
 * three converters keep no state between calls and share pixel_count, which fixes how many pixels
 * each loop visits.
 */
#include "capture/widen.h"

#include <cstddef>

namespace {

// A zero or negative side gives 0, so the converters then touch neither buffer; cast unchecked, a
// negative side would become a huge count. Widening before the multiplication keeps it out of
// int's range.
std::size_t pixel_count(int width, int height)
{
    return width > 0 && height > 0
               ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
               : 0;
}

}  // namespace

void convert1555to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer)
{
    const std::size_t pixels = pixel_count(width, height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned v = inbuffer[2 * i] | static_cast<unsigned>(inbuffer[2 * i + 1]) << 8U;
        unsigned char* out = outbuffer + 4 * i;
        // Bit 15 lands on bit 8 here, outside the mask, so it is dropped.
        out[0] = static_cast<unsigned char>((v >> 7U) & 0xF8U);
        out[1] = static_cast<unsigned char>((v >> 2U) & 0xF8U);
        out[2] = static_cast<unsigned char>((v << 3U) & 0xF8U);
        out[3] = 0;
    }
}

void convert565to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer)
{
    const std::size_t pixels = pixel_count(width, height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned v = inbuffer[2 * i] | static_cast<unsigned>(inbuffer[2 * i + 1]) << 8U;
        unsigned char* out = outbuffer + 4 * i;
        // For example, v = 0x1234 gives 0xA0, 0x44 and 0x10.
        out[0] = static_cast<unsigned char>((v << 3U) & 0xF8U);
        out[1] = static_cast<unsigned char>((v >> 3U) & 0xFCU);
        out[2] = static_cast<unsigned char>((v >> 8U) & 0xF8U);
        out[3] = 0;
    }
}

void convert888to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer)
{
    const std::size_t pixels = pixel_count(width, height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char* in = inbuffer + 3 * i;
        unsigned char* out = outbuffer + 4 * i;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0;
    }
}
