#include "frames.h"

#include "capture/widen.h"

#include <cstddef>

namespace {

// One pixel with channels from 0 to 255. They are held as unsigned rather than bytes so that
// blends and shifts need no widening, and the painters must keep them in range because pack does
// not mask them.
struct Rgb {
    unsigned r;
    unsigned g;
    unsigned b;
};

// xorshift32: tiny, and the same sequence everywhere.
struct Random {
    // Must not be zero: shifts and xors of zero give zero, so the sequence would stay there for
    // good.
    std::uint32_t state;
};

// Advances the state and returns it. The generator is passed by reference everywhere, since a copy
// would replay the same numbers.
std::uint32_t next(Random& random)
{
    std::uint32_t x = random.state;
    x ^= x << 13U;
    x ^= x >> 17U;
    x ^= x << 5U;
    random.state = x;
    return x;
}

// A draw from 0 to bound - 1; the bound must not be zero. The remainder favours low values very
// slightly when the bound is not a power of two, which does not matter for test pictures.
unsigned below(Random& random, unsigned bound)
{
    return next(random) % bound;
}

// Brings a computed channel back into range before it becomes unsigned: -42 gives 0 and 256 gives
// 255. Without it a negative sum would turn into a huge channel value.
unsigned clamp_byte(int value)
{
    return static_cast<unsigned>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// The braces fix the order of the three draws as red, green, blue. As arguments of an ordinary
// function call they could be evaluated in any order, and frames could differ between compilers.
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
    // The ground takes the lower third. At a height of 240 the sky is rows 0 to 159, so each of
    // its bands is 20 rows high.
    const int ground = height * 2 / 3;
    for (int y = 0; y < ground; ++y) {
        // Eight flat bands between the two sky colours.
        const int band = y * 8 / ground;
        // A weighted mean in eighths. Band 0 is the pure top colour, and band 7 is one part top to
        // seven parts bottom, so the pure bottom colour does not appear.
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
                // The horizontal joints are rows 0 and 8. The vertical joint is at column 0 in the
                // upper course and at column 8 in the lower one, which staggers the bricks.
                const bool brick_edge = y % 8 == 0 || (x + (y / 8) * 8) % tile_size == 0;
                // Drawn for joint pixels too, where it has no effect, so every tile uses the same
                // number of draws.
                const bool speck = below(random, 16) == 0;
                tile[static_cast<std::size_t>(y * tile_size + x)] =
                    brick_edge ? edge : (speck ? spot : base);
            }
        }
    }
    // Starts at the tile row that contains the ground line, which keeps tiles on the 16-pixel
    // grid. At a height of 200 the ground starts at row 133 and the first tile row at 128, so the
    // test inside leaves rows 128 to 132 to the sky.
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
        // The corner can be any pixel of the screen, so a sprite may hang over the right or bottom
        // edge; the bounds test below cuts it there.
        const int left = static_cast<int>(below(random, static_cast<unsigned>(width)));
        const int top = static_cast<int>(below(random, static_cast<unsigned>(height)));
        for (int y = 0; y < sprite_size; ++y) {
            for (int x = 0; x < sprite_size / 2; ++x) {
                // Mirrored halves, like most hand-drawn sprites; index 0 is
                // transparent.
                const unsigned index = below(random, 5);
                // Index 4 has no entry in the four-colour palette, so this test also keeps the
                // lookup in bounds. Two draws in five are transparent, and entries 1 to 3 are the
                // ones that show.
                if (index == 0 || index == 4) {
                    continue;
                }
                // One draw serves both mirrored columns: x = 0 paints columns 0 and 23, x = 11
                // paints 11 and 12.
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
        // Strokes stay in rows 1 to 6 and columns 1 to 5. The free cells at the right and below
        // leave room for the shadow, so it does not spill into the next glyph.
        for (int y = 1; y < glyph_size - 1; ++y) {
            for (int x = 1; x < glyph_size - 2; ++x) {
                glyph[static_cast<std::size_t>(y * glyph_size + x)] = below(random, 3) == 0;
            }
        }
    }
    const Rgb ink{255, 255, 255};
    const Rgb shadow{0, 0, 0};
    for (int row = 0; row < hud_rows; ++row) {
        // The loop bound keeps whole cells on the screen, so px needs no check of its own. At a
        // width of 320 the last cell is 38, which ends at column 311.
        for (int cell = 1; (cell + 1) * glyph_size < width; ++cell) {
            const auto& glyph = glyphs[below(random, glyph_count)];
            for (int y = 0; y < glyph_size; ++y) {
                for (int x = 0; x < glyph_size; ++x) {
                    const int py = 4 + row * (glyph_size + 2) + y;
                    const int px = cell * glyph_size + x;
                    if (py < height && glyph[static_cast<std::size_t>(y * glyph_size + x)]) {
                        image[static_cast<std::size_t>(py * width + px)] = ink;
                        // The shadow goes one pixel down and right, a place this scan reaches
                        // later. If the glyph has ink there, the ink overwrites the shadow, so
                        // strokes stay whole.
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
            // Brightness falls with the squared distance from a point a third across and halfway
            // down. It can go below zero: at 320x240 the far corner has 213 * 213 + 120 * 120 =
            // 59769, which gives 255 - 297 = -42, hence the clamping below. The product with 255
            // must fit an int, so the squared distance has to stay below about 8.4 million.
            const int radial = 255 - (dx * dx + dy * dy) * 255 / (width * width / 2 + 1);
            // Each channel gets its own noise from -8 to 8. Separate statements keep the order of
            // the three draws fixed.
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

// Independent random pixels have neither repeats nor gradients, so row filters and match search
// find next to nothing to use: close to the worst case for the encoder.
std::vector<Rgb> noise_screen(int width, int height, Random& random)
{
    std::vector<Rgb> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto& pixel : image) {
        pixel = random_colour(random);
    }
    return image;
}

// An 8x8 font of random glyphs: strokes in a 6x6 box, one pixel of spacing
// right and below, like a handheld's system font.
using Glyph = std::array<bool, glyph_size * glyph_size>;
constexpr unsigned font_glyphs = 64;
using Font = std::array<Glyph, font_glyphs>;

// The outer ring of each glyph stays clear, so strokes of neighbouring glyphs are at least two
// pixels apart. About a third of the inner cells are set.
Font make_font(Random& random)
{
    Font font{};
    for (auto& glyph : font) {
        for (int y = 1; y < glyph_size - 1; ++y) {
            for (int x = 1; x < glyph_size - 1; ++x) {
                glyph[static_cast<std::size_t>(y * glyph_size + x)] = below(random, 3) == 0;
            }
        }
    }
    return font;
}

// Paints over whatever is there, so callers go from back to front. The rectangle is cut only at
// the right and bottom edges: left and top must not be negative, or the index would land in
// another row or outside the image.
void fill_rect(std::vector<Rgb>& image, int width, int left, int top, int w, int h, Rgb colour)
{
    // Recovered from the pixel count, which works because the image holds whole rows of this
    // width.
    const int height = static_cast<int>(image.size()) / width;
    for (int y = top; y < top + h && y < height; ++y) {
        for (int x = left; x < left + w && x < width; ++x) {
            image[static_cast<std::size_t>(y * width + x)] = colour;
        }
    }
}

// A line of `length` random glyphs from `font` in `ink` from (left, top) on,
// cut at the screen's edge.
void draw_text(std::vector<Rgb>& image, int width, const Font& font, Random& random, int left,
               int top, int length, Rgb ink)
{
    const int height = static_cast<int>(image.size()) / width;
    for (int g = 0; g < length; ++g) {
        // Every fifth cell a space, as between words.
        if (below(random, 5) == 0) {
            // The position comes from g, so a skipped cell leaves an 8-pixel gap instead of
            // pulling the next glyph closer.
            continue;
        }
        // Drawn even for a glyph that lies wholly past the edge, so clipping does not change the
        // random sequence.
        const Glyph& glyph = font[below(random, font_glyphs)];
        for (int y = 0; y < glyph_size; ++y) {
            for (int x = 0; x < glyph_size; ++x) {
                const int px = left + g * glyph_size + x;
                const int py = top + y;
                if (px < width && py < height &&
                    glyph[static_cast<std::size_t>(y * glyph_size + x)]) {
                    image[static_cast<std::size_t>(py * width + px)] = ink;
                }
            }
        }
    }
}

constexpr int map_tile = 16;
constexpr int map_tiles = 8;
constexpr int map_palette = 6;
constexpr int actor_count = 6;

// A top-down tiled game: a 20x15 map of 16x16 tiles drawn from eight tiles
// of a six-colour palette (each map cell repeats its tile exactly), six
// 16x16 sprites over it, and a text box at the bottom.
std::vector<Rgb> tiles_screen(int width, int height, Random& random)
{
    // The layout needs a width above 16, for the sprite positions, and a height of at least 56,
    // for the text box.
    std::vector<Rgb> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::array<Rgb, map_palette> palette{};
    for (auto& colour : palette) {
        colour = random_colour(random);
    }
    std::array<std::array<unsigned char, map_tile * map_tile>, map_tiles> tiles{};
    for (auto& tile : tiles) {
        // Base and detail are drawn independently and may be the same colour; such a tile is flat
        // whatever its pattern.
        const auto base = static_cast<unsigned char>(below(random, map_palette));
        const auto detail = static_cast<unsigned char>(below(random, map_palette));
        const unsigned pattern = below(random, 3);
        for (int y = 0; y < map_tile; ++y) {
            for (int x = 0; x < map_tile; ++x) {
                bool on = false;
                // The pattern is fixed per tile. Only pattern 0 draws per pixel; the other two are
                // pure functions of x and y, the last one a disc around (8, 8).
                switch (pattern) {
                case 0: on = below(random, 8) == 0; break;                        // grass
                case 1: on = (x + 2 * y) % 8 == 0 || y % 8 == 7; break;           // water, brick
                default: on = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 30; break;  // tree
                }
                tile[static_cast<std::size_t>(y * map_tile + x)] = on ? detail : base;
            }
        }
    }
    // Regions of one tile, as maps have: fields, a lake, a road.
    for (int ty = 0; ty * map_tile < height; ++ty) {
        for (int tx = 0; tx * map_tile < width; ++tx) {
            // The map is split into areas of 5 by 4 cells. Every third area along a row or column
            // picks a tile per cell, and the rest repeat one tile set by the area's row. At
            // 320x240, map rows 0 to 3 are mixed in columns 0 to 4 and 15 to 19, and use tile 0 in
            // between.
            const unsigned choice = (tx / 5 + ty / 4) % 3 == 0 ? below(random, map_tiles)
                                                               : static_cast<unsigned>(ty / 4);
            // The remainder matters on tall screens: at a height of 720, ty / 4 reaches 11, past
            // the eight tiles.
            const auto& tile = tiles[choice % map_tiles];
            for (int y = 0; y < map_tile && ty * map_tile + y < height; ++y) {
                for (int x = 0; x < map_tile && tx * map_tile + x < width; ++x) {
                    image[static_cast<std::size_t>((ty * map_tile + y) * width + tx * map_tile +
                                                   x)] =
                        palette[tile[static_cast<std::size_t>(y * map_tile + x)]];
                }
            }
        }
    }
    for (int s = 0; s < actor_count; ++s) {
        const std::array<Rgb, 3> colours{random_colour(random), random_colour(random),
                                         Rgb{16, 16, 16}};
        // The bounds leave out the last tile's width and height, so the whole sprite fits and the
        // writes below need no clipping.
        const int left = static_cast<int>(below(random, static_cast<unsigned>(width - map_tile)));
        const int top = static_cast<int>(below(random, static_cast<unsigned>(height - map_tile)));
        for (int y = 0; y < map_tile; ++y) {
            for (int x = 0; x < map_tile / 2; ++x) {
                const unsigned index = below(random, 4);
                // Index 3 is transparent and has no colour in the array, so it must be skipped
                // before the lookup.
                if (index == 3) {
                    continue;
                }
                for (const int column : {x, map_tile - 1 - x}) {
                    image[static_cast<std::size_t>((top + y) * width + left + column)] =
                        colours[index];
                }
            }
        }
    }
    const Font font = make_font(random);
    // The box is painted after the sprites and covers any that reach it. The second rectangle is
    // inset by two pixels, which leaves the first one visible as a border. At a height of 240 the
    // box spans rows 184 to 235 and the text lines start at rows 190, 204 and 218.
    const int box_top = height - 56;
    fill_rect(image, width, 4, box_top, width - 8, 52, Rgb{248, 248, 248});
    fill_rect(image, width, 6, box_top + 2, width - 12, 48, Rgb{24, 32, 112});
    for (int line = 0; line < 3; ++line) {
        draw_text(image, width, font, random, 12, box_top + 6 + line * 14,
                  (width - 24) / glyph_size, Rgb{248, 248, 248});
    }
    return image;
}

// A settings menu: a title bar, twelve lines of text on a flat background,
// the selected line highlighted.
std::vector<Rgb> menu_screen(int width, int height, Random& random)
{
    // The width must be at least 64, since the value column starts 64 pixels from the right edge.
    // The twelve lines reach row 220; a lower screen cuts them off.
    std::vector<Rgb> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                           Rgb{16, 24, 48});
    const Font font = make_font(random);
    fill_rect(image, width, 0, 0, width, 20, Rgb{40, 80, 160});
    draw_text(image, width, font, random, 8, 6, 16, Rgb{255, 255, 255});
    constexpr int lines = 12;
    constexpr int line_height = 17;
    for (int line = 0; line < lines; ++line) {
        const int top = 26 + line * line_height;
        const bool selected = line == 3;
        if (selected) {
            fill_rect(image, width, 4, top - 3, width - 8, line_height - 2, Rgb{224, 176, 32});
        }
        const Rgb ink = selected ? Rgb{16, 24, 48} : Rgb{200, 208, 224};
        // Labels are 10 to 23 cells long, so from column 16 they end by column 200. At a width of
        // 320 the values start at column 256, and the two do not meet.
        draw_text(image, width, font, random, 16, top, 10 + static_cast<int>(below(random, 14)),
                  ink);
        // The setting's value at the right.
        draw_text(image, width, font, random, width - 64, top, 6, ink);
    }
    return image;
}

// A two-colour gradient, diagonal, drawn with a 4x4 ordered dither onto 32
// levels a channel: what older games and video players show for skies.
std::vector<Rgb> dither_screen(int width, int height, Random& random)
{
    static constexpr std::array<int, 16> bayer{0, 8,  2, 10, 12, 4, 14, 6,
                                               3, 11, 1, 9,  15, 7, 13, 5};
    std::vector<Rgb> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const Rgb from = random_colour(random);
    const Rgb to = random_colour(random);
    const int span = width + height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int t = x + y;
            // The matrix repeats every four pixels both ways, and its 16 entries are the numbers 0
            // to 15, each once.
            const int threshold = bayer[static_cast<std::size_t>((y % 4) * 4 + x % 4)];
            const auto channel = [&](unsigned a, unsigned b) {
                // A mix of the two end colours by the distance along the diagonal. Pixels with the
                // same x + y have the same value and differ only by their threshold.
                const int value =
                    (static_cast<int>(a) * (span - t) + static_cast<int>(b) * t) / span;
                // Down to 32 levels (steps of 8), rounding by the dither matrix.
                const int level = (value + threshold / 2) / 8;
                // A value of 100 becomes 96 where the threshold is below 8 and 104 elsewhere, half
                // the cells each, so the average stays 100. A value of 255 can round up to level
                // 32, which is 256 and needs the clamp.
                return clamp_byte(level * 8);
            };
            image[static_cast<std::size_t>(y * width + x)] = {
                channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b)};
        }
    }
    return image;
}

// A video still: a sky gradient, two rolling hills, a sun with a soft edge,
// slight noise and the 8x8 block steps of a compressed video.
std::vector<Rgb> still_screen(int width, int height, Random& random)
{
    std::vector<Rgb> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    constexpr int block = 8;
    // Rounded up so that a partial block at the right or bottom edge has an offset too: a width of
    // 324 needs 41 blocks. Rounding down would make the lookup below use a wrong or missing entry.
    const int blocks_across = (width + block - 1) / block;
    const int blocks_down = (height + block - 1) / block;
    std::vector<int> block_offset(static_cast<std::size_t>(blocks_across * blocks_down));
    for (auto& offset : block_offset) {
        offset = static_cast<int>(below(random, 7)) - 3;
    }
    const int sun_x = width * 3 / 4;
    const int sun_y = height / 4;
    for (int y = 0; y < height; ++y) {
        // Hill lines, a cheap integer wave: a parabola per 160 columns.
        for (int x = 0; x < width; ++x) {
            // The phase runs from -80 to 79 and is zero at a crest. Since y grows downwards, the
            // added square lowers the slope by up to 40 rows on either side.
            const int phase = x % 160 - 80;
            const int far_hill = height / 2 + phase * phase / 160;
            // The near hill repeats every 200 columns and is shifted by 60, so its crests do not
            // line up with those of the far hill.
            const int near_phase = (x + 60) % 200 - 100;
            const int near_hill = height * 2 / 3 + near_phase * near_phase / 250;
            const int noise = static_cast<int>(below(random, 5)) - 2;
            const int offset =
                block_offset[static_cast<std::size_t>((y / block) * blocks_across + x / block)];
            int r = 0;
            int g = 0;
            int b = 0;
            // The near hill is tested first, so it hides the far hill wherever the two overlap.
            if (y >= near_hill) {
                r = 40 + (y - near_hill) / 2;
                g = 110 - (y - near_hill) / 3;
                b = 30;
            } else if (y >= far_hill) {
                r = 70 + (y - far_hill) / 3;
                g = 130 + (y - far_hill) / 4;
                b = 90;
            } else {
                const int dx = x - sun_x;
                const int dy = y - sun_y;
                const int distance = dx * dx + dy * dy;
                r = 90 + y * 120 / height;
                g = 140 + y * 60 / height;
                b = 230 - y * 40 / height;
                // Distances are squared, which avoids a root: 900 is a radius of 30 pixels and
                // 1600 one of 40.
                if (distance < 900) {
                    r = 255;
                    g = 240;
                    b = 200;
                } else if (distance < 1600) {
                    // The soft edge: a blend over 700 units of distance.
                    const int w = (1600 - distance) * 256 / 700;
                    // The weight w is in 256ths. A squared distance of 900 gives 256, the full sun
                    // colour; 1250 gives 128, an even mix; 1599 gives 0, plain sky. The edge
                    // therefore joins both sides without a step.
                    r += (255 - r) * w / 256;
                    g += (240 - g) * w / 256;
                    b += (200 - b) * w / 256;
                }
            }
            image[static_cast<std::size_t>(y * width + x)] = {clamp_byte(r + noise + offset),
                                                              clamp_byte(g + noise + offset),
                                                              clamp_byte(b + noise + offset)};
        }
    }
    return image;
}

// Writes pixels back to back with no padding between rows. Any depth other than 16 is packed as 24
// bits.
std::vector<unsigned char> pack(const std::vector<Rgb>& image, int depth)
{
    std::vector<unsigned char> frame;
    frame.reserve(image.size() * (depth == 16 ? 2 : 3));
    for (const Rgb& pixel : image) {
        if (depth == 16) {
            const unsigned value =
                ((pixel.r >> 3U) << 11U) | ((pixel.g >> 2U) << 5U) | (pixel.b >> 3U);
            // RGB565, low byte first. The colour {40, 80, 160} becomes 5, 20 and 20 in its fields,
            // which is 0x2A94, stored as 94 2A.
            frame.push_back(static_cast<unsigned char>(value & 0xFFU));
            frame.push_back(static_cast<unsigned char>(value >> 8U));
        } else {
            // The 24-bit layout is blue, green, red.
            frame.push_back(static_cast<unsigned char>(pixel.b));
            frame.push_back(static_cast<unsigned char>(pixel.g));
            frame.push_back(static_cast<unsigned char>(pixel.r));
        }
    }
    return frame;
}

}  // namespace

// Returns width * height * 2 bytes at depth 16 and * 3 at 24. The factor 97 is larger than the gap
// between depths 16 and 24, so kind and depth together give distinct starting states. The size
// does not enter: one kind at two sizes starts from the same sequence.
std::vector<unsigned char> make_frame(FrameKind kind, int depth, int width, int height,
                                      std::uint32_t seed)
{
    // The kind and depth enter the seed, so no two frames share noise.
    Random random{seed * 2654435761U + static_cast<std::uint32_t>(kind) * 97U +
                  static_cast<std::uint32_t>(depth) + 1U};
    // Black leaves the switch and is packed below without a single draw. With no default case,
    // compilers that check enum switches can point out a kind that has no painter.
    switch (kind) {
    case FrameKind::game: return pack(game_screen(width, height, random), depth);
    case FrameKind::photo: return pack(photo_screen(width, height, random), depth);
    case FrameKind::noise: return pack(noise_screen(width, height, random), depth);
    case FrameKind::tiles: return pack(tiles_screen(width, height, random), depth);
    case FrameKind::menu: return pack(menu_screen(width, height, random), depth);
    case FrameKind::dither: return pack(dither_screen(width, height, random), depth);
    case FrameKind::still: return pack(still_screen(width, height, random), depth);
    case FrameKind::black: break;
    }
    return pack(std::vector<Rgb>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                 Rgb{0, 0, 0}),
                depth);
}

// Kind photo at depth 16 gives photo16. The size is not part of the label, so a caller that stores
// several sizes has to add it, as the benchmark's device file names do.
std::string frame_label(std::string_view kind_name, int depth)
{
    return std::string(kind_name) + std::to_string(depth);
}

// Returns 1 and sets the kind on an exact, case-sensitive match. Otherwise it returns -1 and
// leaves the kind as it was.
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

// Gives any bench frame three bytes a pixel. A 24-bit frame is returned as it is; any other depth
// is read as 16 bits, so the frame must then hold two bytes for every pixel.
std::vector<unsigned char> frame_as_bgr24(const std::vector<unsigned char>& frame, int depth,
                                          int width, int height)
{
    if (depth == 24) {
        return frame;
    }
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<unsigned char> wide(pixels * 4);
    // Uses the capture code's own converter, so the widened channel values are the ones the
    // capture path works with. The loop below keeps the first three bytes of each four-byte pixel,
    // in their order, and drops the fourth.
    convert565to32(width, height, frame.data(), wide.data());
    std::vector<unsigned char> bgr(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        bgr[3 * i] = wide[4 * i];
        bgr[3 * i + 1] = wide[4 * i + 1];
        bgr[3 * i + 2] = wide[4 * i + 2];
    }
    return bgr;
}
