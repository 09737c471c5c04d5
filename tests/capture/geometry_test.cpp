#include "capture/geometry.h"

#include "checks/case_name.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr ColourBits red565{11, 5};
constexpr ColourBits green565{5, 6};
constexpr ColourBits blue565{0, 5};
constexpr ColourBits red888{16, 8};
constexpr ColourBits green888{8, 8};
constexpr ColourBits blue888{0, 8};

// A 320x240 screen at `bits` with the layout the build reads, rows unpadded,
// not panned: what the design assumes.
ScreenGeometry screen_at(std::uint32_t bits)
{
    ScreenGeometry screen;
    screen.xres = 320;
    screen.yres = 240;
    screen.xres_virtual = 320;
    screen.yres_virtual = 240;
    screen.bits_per_pixel = bits;
    screen.red = bits == 16 ? red565 : red888;
    screen.green = bits == 16 ? green565 : green888;
    screen.blue = bits == 16 ? blue565 : blue888;
    screen.line_length = 320 * ((bits + 7) / 8);
    return screen;
}

template <typename Change>
ScreenGeometry changed(std::uint32_t bits, Change change)
{
    ScreenGeometry screen = screen_at(bits);
    change(screen);
    return screen;
}

struct GeometryCase {
    const char* name;
    ScreenGeometry screen;
    int bits;  // of the build
    ScreenFit fit;
    std::uint64_t first_row;  // for ScreenFit::fits
    std::uint64_t row_stride;
};

const GeometryCase geometry_cases[] = {
    // The design's screen: the frame is the device's first bytes.
    {"unpanned_16", screen_at(16), 16, ScreenFit::fits, 0, 640},
    {"unpanned_24", screen_at(24), 24, ScreenFit::fits, 0, 960},
    // Double buffering by panning: the second page is on screen.
    {"second_page_16",
     changed(16,
             [](ScreenGeometry& s) {
                 s.yres_virtual = 480;
                 s.yoffset = 240;
             }),
     16, ScreenFit::fits, 240 * 640, 640},
    {"second_page_24",
     changed(24,
             [](ScreenGeometry& s) {
                 s.yres_virtual = 480;
                 s.yoffset = 240;
             }),
     24, ScreenFit::fits, 240 * 960, 960},
    {"panned_sideways_24",
     changed(24,
             [](ScreenGeometry& s) {
                 s.xres_virtual = 400;
                 s.line_length = 1200;
                 s.xoffset = 80;
                 s.yoffset = 3;
             }),
     24, ScreenFit::fits, 3 * 1200 + 80 * 3, 1200},
    // Padded rows: line_length apart, not width x bytes.
    {"padded_rows_16", changed(16, [](ScreenGeometry& s) { s.line_length = 1024; }), 16,
     ScreenFit::fits, 0, 1024},
    {"padded_rows_panned_24",
     changed(24,
             [](ScreenGeometry& s) {
                 s.line_length = 1024;
                 s.yres_virtual = 480;
                 s.yoffset = 240;
             }),
     24, ScreenFit::fits, 240 * 1024, 1024},
    // An old driver that reports no line length: rows the virtual width apart.
    {"no_line_length",
     changed(16,
             [](ScreenGeometry& s) {
                 s.line_length = 0;
                 s.xres_virtual = 400;
             }),
     16, ScreenFit::fits, 0, 800},
    // A larger screen: its top left 320x240.
    {"larger_screen",
     changed(16,
             [](ScreenGeometry& s) {
                 s.xres = s.xres_virtual = 640;
                 s.yres = s.yres_virtual = 480;
                 s.line_length = 1280;
             }),
     16, ScreenFit::fits, 0, 1280},
    // A driver that reports no colour bits: the design's reading.
    {"colour_bits_not_reported",
     changed(16,
             [](ScreenGeometry& s) {
                 s.red = {};
                 s.green = {};
                 s.blue = {};
             }),
     16, ScreenFit::fits, 0, 640},
    // The wrong build for the screen.
    {"korveld16_on_24", screen_at(24), 16, ScreenFit::other_depth, 0, 0},
    {"korveld24_on_16", screen_at(16), 24, ScreenFit::other_depth, 0, 0},
    {"korveld24_on_32",
     changed(24,
             [](ScreenGeometry& s) {
                 s.bits_per_pixel = 32;
                 s.line_length = 1280;
             }),
     24, ScreenFit::other_depth, 0, 0},
    // Too small in either direction, even with room in the virtual area.
    {"narrower", changed(16, [](ScreenGeometry& s) { s.xres = 319; }), 16, ScreenFit::too_small, 0,
     0},
    {"lower",
     changed(24,
             [](ScreenGeometry& s) {
                 s.yres = 160;
                 s.yres_virtual = 480;
             }),
     24, ScreenFit::too_small, 0, 0},
    // The depth matches but the pixels are not the ones the build reads.
    {"rgb555_at_16",
     changed(16,
             [](ScreenGeometry& s) {
                 s.red = {10, 5};
                 s.green = {5, 5};
             }),
     16, ScreenFit::other_layout, 0, 0},
    {"bgr565_at_16",
     changed(16,
             [](ScreenGeometry& s) {
                 s.red = {0, 5};
                 s.blue = {11, 5};
             }),
     16, ScreenFit::other_layout, 0, 0},
    {"rgb_bytes_at_24",
     changed(24,
             [](ScreenGeometry& s) {
                 s.red = {0, 8};
                 s.blue = {16, 8};
             }),
     24, ScreenFit::other_layout, 0, 0},
    {"rows_shorter_than_frame", changed(16, [](ScreenGeometry& s) { s.line_length = 638; }), 16,
     ScreenFit::other_layout, 0, 0},
};

class FitScreen : public testing::TestWithParam<GeometryCase> {};

TEST_P(FitScreen, DecidesWhereTheFrameIs)
{
    const GeometryCase& c = GetParam();
    const FrameWindow untouched{7, 9};
    FrameWindow window = untouched;
    EXPECT_EQ(fit_screen(c.screen, FrameShape{320, 240, c.bits}, &window), c.fit);
    if (c.fit == ScreenFit::fits) {
        EXPECT_EQ(window.first_row, c.first_row);
        EXPECT_EQ(window.row_stride, c.row_stride);
    } else {
        EXPECT_EQ(window.first_row, untouched.first_row);
        EXPECT_EQ(window.row_stride, untouched.row_stride);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, FitScreen, testing::ValuesIn(geometry_cases),
                         case_name<GeometryCase>);

}  // namespace
