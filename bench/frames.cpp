#include "frames.h"

#include "capture/capture.h"

#include <cstddef>

namespace {

struct Rgb {
    unsigned r;
    unsigned g;
    unsigned b;
};

// xorshift32: tiny, and the same sequence everywhere.
struct Random {
    std::uint32_t state;
};

std::uint32_t next(Random& random)
{
    std::uint32_t x = random.state;
    x ^= x << 13U;
    x ^= x >> 17U;
    x ^= x << 5U;
    random.state = x;
    return x;
}

unsigned below(Random& random, unsigned bound)
{
    return next(random) % bound;
}

unsigned clamp_byte(int value)
{
    return static_cast<unsigned>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

Rgb random_colour(Random& random)
{
    return {below(random, 256), below(random, 256), below(random, 256)};
}

constexpr int tile_size = 16;
constexpr int tile_count = 6;
constexpr int sprite_size = 24;
constexpr int sprite_count = 12;
constexpr int glyph_size = 8;
constexpr int glyph_count = 40;
constexpr int hud_rows = 2;

// A side-scroller screen: a sky of flat bands, a tiled ground, sprites with
// transparent pixels, and two lines of text-like glyphs at the top.
std::vector<Rgb> game_screen(int width, int height, Random& random)
{
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<Rgb> image(pixels);
    const Rgb sky_top = random_colour(random);
    const Rgb sky_bottom = random_colour(random);
    const int ground = height * 2 / 3;
    for (int y = 0; y < ground; ++y) {
        // Eight flat bands between the two sky colours.
        const int band = y * 8 / ground;
        const Rgb colour{(sky_top.r * static_cast<unsigned>(8 - band) +
                          sky_bottom.r * static_cast<unsigned>(band)) /
                             8,
                         (sky_top.g * static_cast<unsigned>(8 - band) +
                          sky_bottom.g * static_cast<unsigned>(band)) /
                             8,
                         (sky_top.b * static_cast<unsigned>(8 - band) +
                          sky_bottom.b * static_cast<unsigned>(band)) /
                             8};
        for (int x = 0; x < width; ++x) {
            image[static_cast<std::size_t>(y * width + x)] = colour;
        }
    }

    std::array<std::array<Rgb, tile_size * tile_size>, tile_count> tiles{};
    for (auto& tile : tiles) {
        const Rgb base = random_colour(random);
        const Rgb edge = random_colour(random);
        const Rgb spot = random_colour(random);
        for (int y = 0; y < tile_size; ++y) {
            for (int x = 0; x < tile_size; ++x) {
                const bool brick_edge = y % 8 == 0 || (x + (y / 8) * 8) % tile_size == 0;
                const bool speck = below(random, 16) == 0;
                tile[static_cast<std::size_t>(y * tile_size + x)] =
                    brick_edge ? edge : (speck ? spot : base);
            }
        }
    }
    for (int ty = ground / tile_size; ty * tile_size < height; ++ty) {
        for (int tx = 0; tx * tile_size < width; ++tx) {
            const auto& tile = tiles[below(random, tile_count)];
            for (int y = 0; y < tile_size && ty * tile_size + y < height; ++y) {
                for (int x = 0; x < tile_size && tx * tile_size + x < width; ++x) {
                    if (ty * tile_size + y >= ground) {
                        image[static_cast<std::size_t>((ty * tile_size + y) * width +
                                                       tx * tile_size + x)] =
                            tile[static_cast<std::size_t>(y * tile_size + x)];
                    }
                }
            }
        }
    }

    for (int s = 0; s < sprite_count; ++s) {
        std::array<Rgb, 4> palette{random_colour(random), random_colour(random),
                                   random_colour(random), random_colour(random)};
        const int left = static_cast<int>(below(random, static_cast<unsigned>(width)));
        const int top = static_cast<int>(below(random, static_cast<unsigned>(height)));
        for (int y = 0; y < sprite_size; ++y) {
            for (int x = 0; x < sprite_size / 2; ++x) {
                // Mirrored halves, like most hand-drawn sprites; index 0 is
                // transparent.
                const unsigned index = below(random, 5);
                if (index == 0 || index == 4) {
                    continue;
                }
                for (const int column : {x, sprite_size - 1 - x}) {
                    const int px = left + column;
                    const int py = top + y;
                    if (px < width && py < height) {
                        image[static_cast<std::size_t>(py * width + px)] = palette[index];
                    }
                }
            }
        }
    }

    std::array<std::array<bool, glyph_size * glyph_size>, glyph_count> glyphs{};
    for (auto& glyph : glyphs) {
        for (int y = 1; y < glyph_size - 1; ++y) {
            for (int x = 1; x < glyph_size - 2; ++x) {
                glyph[static_cast<std::size_t>(y * glyph_size + x)] = below(random, 3) == 0;
            }
        }
    }
    const Rgb ink{255, 255, 255};
    const Rgb shadow{0, 0, 0};
    for (int row = 0; row < hud_rows; ++row) {
        for (int cell = 1; (cell + 1) * glyph_size < width; ++cell) {
            const auto& glyph = glyphs[below(random, glyph_count)];
            for (int y = 0; y < glyph_size; ++y) {
                for (int x = 0; x < glyph_size; ++x) {
                    const int py = 4 + row * (glyph_size + 2) + y;
                    const int px = cell * glyph_size + x;
                    if (py < height && glyph[static_cast<std::size_t>(y * glyph_size + x)]) {
                        image[static_cast<std::size_t>(py * width + px)] = ink;
                        if (py + 1 < height && px + 1 < width) {
                            image[static_cast<std::size_t>((py + 1) * width + px + 1)] = shadow;
                        }
                    }
                }
            }
        }
    }
    return image;
}

// Smooth gradients with sensor-like noise: at 16 bits most pixels differ from
// their neighbours by one step, which gives level 9 long hash chains and
// only short matches.
std::vector<Rgb> photo_screen(int width, int height, Random& random)
{
    std::vector<Rgb> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 3;
            const int dy = y - height / 2;
            const int radial = 255 - (dx * dx + dy * dy) * 255 / (width * width / 2 + 1);
            const int noise_r = static_cast<int>(below(random, 17)) - 8;
            const int noise_g = static_cast<int>(below(random, 17)) - 8;
            const int noise_b = static_cast<int>(below(random, 17)) - 8;
            image[static_cast<std::size_t>(y * width + x)] = {
                clamp_byte(x * 255 / width / 2 + radial / 2 + noise_r),
                clamp_byte(y * 255 / height * 3 / 4 + noise_g),
                clamp_byte(radial * 3 / 4 + (width - x) * 64 / width + noise_b)};
        }
    }
    return image;
}

std::vector<Rgb> noise_screen(int width, int height, Random& random)
{
    std::vector<Rgb> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto& pixel : image) {
        pixel = random_colour(random);
    }
    return image;
}

std::vector<unsigned char> pack(const std::vector<Rgb>& image, int depth)
{
    std::vector<unsigned char> frame;
    frame.reserve(image.size() * (depth == 16 ? 2 : 3));
    for (const Rgb& pixel : image) {
        if (depth == 16) {
            const unsigned value =
                ((pixel.r >> 3U) << 11U) | ((pixel.g >> 2U) << 5U) | (pixel.b >> 3U);
            frame.push_back(static_cast<unsigned char>(value & 0xFFU));
            frame.push_back(static_cast<unsigned char>(value >> 8U));
        } else {
            frame.push_back(static_cast<unsigned char>(pixel.b));
            frame.push_back(static_cast<unsigned char>(pixel.g));
            frame.push_back(static_cast<unsigned char>(pixel.r));
        }
    }
    return frame;
}

}  // namespace

std::vector<unsigned char> make_frame(FrameKind kind, int depth, int width, int height,
                                      std::uint32_t seed)
{
    // The kind and depth enter the seed, so no two frames share noise.
    Random random{seed * 2654435761U + static_cast<std::uint32_t>(kind) * 97U +
                  static_cast<std::uint32_t>(depth) + 1U};
    switch (kind) {
    case FrameKind::game: return pack(game_screen(width, height, random), depth);
    case FrameKind::photo: return pack(photo_screen(width, height, random), depth);
    case FrameKind::noise: return pack(noise_screen(width, height, random), depth);
    case FrameKind::black: break;
    }
    return pack(std::vector<Rgb>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                 Rgb{0, 0, 0}),
                depth);
}

std::string frame_label(std::string_view kind_name, int depth)
{
    return std::string(kind_name) + std::to_string(depth);
}

int find_frame_kind(std::string_view name, FrameKind* kind)
{
    for (const auto& entry : frame_kinds) {
        if (entry.name == name) {
            *kind = entry.kind;
            return 1;
        }
    }
    return -1;
}

std::vector<unsigned char> frame_as_bgr24(const std::vector<unsigned char>& frame, int depth,
                                          int width, int height)
{
    if (depth == 24) {
        return frame;
    }
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<unsigned char> wide(pixels * 4);
    convert565to32(width, height, frame.data(), wide.data());
    std::vector<unsigned char> bgr(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        bgr[3 * i] = wide[4 * i];
        bgr[3 * i + 1] = wide[4 * i + 1];
        bgr[3 * i + 2] = wide[4 * i + 2];
    }
    return bgr;
}
