/*
 * Decodes a PNG through libpng into RGBA pixels and compares them with an expected picture. decode
 * owns the open file and the buffers, read_png fills them, and decode then packs each four bytes
 * into one pixel. png_mismatch builds on decode_png and returns a text about the first difference,
 * or an empty string when everything matches.
 */
#include "support/png_reader.h"

#include "korvel/screen.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace {

// libpng may longjmp out of this frame: it holds only raw pointers and PODs,
// and the vectors it fills live in the caller.
bool read_png(std::FILE* file, bool rgb_too, DecodedPng* result, std::vector<png_bytep>* rows,
              std::vector<std::uint8_t>* data)
{
    // The null handlers select libpng's defaults, under which an error jumps to the setjmp point
    // below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called and nonzero when a later libpng error jumps back, so
    // those errors share this cleanup. It has to come before the first read. result->error stays
    // empty here, and decode supplies the message.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    result->width = png_get_image_width(png, info);
    result->height = png_get_image_height(png, info);
    result->bit_depth = png_get_bit_depth(png, info);
    result->color_type = png_get_color_type(png, info);
    result->interlace = png_get_interlace_type(png, info);
    const bool rgb = rgb_too && result->color_type == PNG_COLOR_TYPE_RGB;
    // These values were read before any transform was requested, so they describe the file itself.
    // Refusing other formats here keeps the four bytes per pixel assumed below true.
    if (result->bit_depth != 8 || (result->color_type != PNG_COLOR_TYPE_RGB_ALPHA && !rgb)) {
        png_destroy_read_struct(&png, &info, nullptr);
        result->error = rgb_too ? "not 8-bit RGB or RGBA" : "not 8-bit RGBA";
        return false;
    }
    if (rgb) {
        // Adds a fourth byte after each RGB triple, so (1, 2, 3) is read as (1, 2, 3, 255).
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Applies the transforms requested above, so it must follow them and precede the reading of
    // rows.
    png_read_update_info(png, info);
    // A 2 by 3 image takes 24 bytes in rows of 8. The row pointers are taken only after this,
    // because resizing the vector could move its storage.
    data->assign(std::size_t{result->width} * result->height * 4, 0);
    rows->resize(result->height);
    for (std::size_t y = 0; y < result->height; ++y) {
        (*rows)[y] = data->data() + y * result->width * 4;
    }
    png_read_image(png, rows->data());
    // Reads on to the end chunk, so a file cut off after its pixel data also fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

namespace {

DecodedPng decode(const std::string& path, bool rgb_too)
{
    DecodedPng result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        result.error = "cannot open " + path;
        return result;
    }
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> data;
    result.ok = read_png(file, rgb_too, &result, &rows, &data);
    // Reached on failure too, since read_png turns a libpng error into a false result instead of
    // letting the jump leave its frame.
    std::fclose(file);
    if (!result.ok) {
        if (result.error.empty()) {
            result.error = "libpng could not decode " + path;
        }
        return result;
    }
    result.pixels.resize(data.size() / 4);
    for (std::size_t i = 0; i < result.pixels.size(); ++i) {
        result.pixels[i] = {data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]};
    }
    return result;
}

}  // namespace

DecodedPng decode_png(const std::string& path)
{
    return decode(path, false);
}

DecodedPng decode_rgb_png(const std::string& path)
{
    return decode(path, true);
}

std::string png_mismatch(const std::string& path, const std::vector<Rgba>& want)
{
    const DecodedPng png = decode_png(path);
    if (!png.ok) {
        return path + ": " + png.error;
    }
    if (png.width != static_cast<unsigned>(screen_width) ||
        png.height != static_cast<unsigned>(screen_height) || png.bit_depth != 8 ||
        png.color_type != 6 || png.interlace != 0) {
        return path + ": header " + std::to_string(png.width) + "x" + std::to_string(png.height) +
               " depth " + std::to_string(png.bit_depth) + " colour type " +
               std::to_string(png.color_type) + " interlace " + std::to_string(png.interlace) +
               ", want " + std::to_string(screen_width) + "x" + std::to_string(screen_height) +
               " depth 8 type 6 interlace 0";
    }
    // std::mismatch is given no end for want and would read past a shorter one, so the sizes must
    // agree first.
    if (png.pixels.size() != want.size()) {
        return path + ": " + std::to_string(png.pixels.size()) + " pixels, want " +
               std::to_string(want.size());
    }
    const auto mismatch = std::mismatch(png.pixels.begin(), png.pixels.end(), want.begin());
    if (mismatch.first == png.pixels.end()) {
        return "";
    }
    const auto index = static_cast<std::size_t>(mismatch.first - png.pixels.begin());
    const auto text = [](const Rgba& p) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "(%d, %d, %d, %d)", p[0], p[1], p[2], p[3]);
        return std::string(buffer);
    };
    // Pixels are stored row by row: at a width of 320, index 650 would be x=10, y=2.
    return path + ": first wrong pixel at x=" + std::to_string(index % screen_width) +
           " y=" + std::to_string(index / screen_width) + ": " + text(*mismatch.first) + ", want " +
           text(*mismatch.second);
}
