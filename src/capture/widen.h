// Widening a frame's pixels to the encoder's working pixels: 4 bytes a
// pixel, blue, green, red and inverted alpha (0, opaque) in memory order.
#pragma once

// Each converts width * height pixels from inbuffer into outbuffer, which
// holds 4 * width * height bytes. 16-bit pixels are little-endian words;
// each field keeps its bits at the top of its byte, the low bits clear.
void convert1555to32(int width, int height, const unsigned char* inbuffer,
                     unsigned char* outbuffer);
void convert565to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer);
void convert888to32(int width, int height, const unsigned char* inbuffer, unsigned char* outbuffer);
