// The bench frames: deterministic screens of the handheld's size
// (korvel/screen.h) or any other, at each capture depth, in the
// framebuffer's own byte layout.
#pragma once

#include "korvel/screen.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class FrameKind { game, photo, noise, black, tiles, menu, dither, still };

struct FrameKindName {
    FrameKind kind;
    std::string_view name;
};

// photo at 16 bits is the known worst case for level 9 (long hash chains,
// short matches): every figure runs it.
// tiles, menu, dither and still are what a handheld shows most: a tiled 2D
// game with sprites and a text box, a text menu, an ordered-dither gradient
// and a video still.
constexpr std::array<FrameKindName, 8> frame_kinds{{
    {FrameKind::game, "game"},
    {FrameKind::photo, "photo"},
    {FrameKind::noise, "noise"},
    {FrameKind::black, "black"},
    {FrameKind::tiles, "tiles"},
    {FrameKind::menu, "menu"},
    {FrameKind::dither, "dither"},
    {FrameKind::still, "still"},
}};

#ifndef KORVEL_DEPTHS
#error "KORVEL_DEPTHS must list the capture depths (korvel_depths_definition)"
#endif
// The daemon's capture depths (cmake/Builds.cmake).
inline constexpr std::array frame_depths{KORVEL_DEPTHS};
constexpr std::uint32_t frame_seed = 20261101;

// width * height pixels of `kind` at `depth` (16: RGB 565, low byte first;
// 24: blue, green, red), the same bytes for the same seed on every machine.
std::vector<unsigned char> make_frame(FrameKind kind, int depth, int width, int height,
                                      std::uint32_t seed);

// "photo16", "black24", ...
std::string frame_label(std::string_view kind_name, int depth);

// 1 with *kind set when `name` is one of frame_kinds, else -1.
int find_frame_kind(std::string_view name, FrameKind* kind);

// The frame as 24-bit blue-green-red bytes with the daemon's own widening
// (565 bits moved up, low bits 0), for tools that cannot read 565.
std::vector<unsigned char> frame_as_bgr24(const std::vector<unsigned char>& frame, int depth,
                                          int width, int height);
