// The deflate engine through zlib's compression calls, driven as libpng
// drives them (rows in pieces, output through a fixed buffer, Z_FINISH until
// Z_STREAM_END) and decoded back with zlib's own inflate, which the engine
// does not replace.
#include "capture/deflate_engine.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
// Input taken as const, as the engine takes it.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A byte count as zlib's uInt. On 32-bit ARM size_t is that very type, and
// a cast there is one the compiler flags as useless (a template, so that the
// branch not taken is never compiled).
template <typename Count>
uInt zcount(Count count)
{
    if constexpr (std::is_same_v<Count, uInt>) {
        return count;
    } else {
        return static_cast<uInt>(count);
    }
}

// libpng's output buffer (PNG_ZBUF_SIZE) and one 320-pixel 24-bit row with
// its filter byte.
constexpr uInt libpng_buffer = 8192;
constexpr std::size_t screen_row = 320 * 3 + 1;

// Rows that compress somewhat: runs, a repeating ramp and noise, as a
// game's screen mixes flat areas and texture.
Bytes sample_input(std::size_t size)
{
    Bytes input(size);
    std::uint32_t noise = 0x2545F491;
    for (std::size_t i = 0; i < size; ++i) {
        noise = noise * 1664525U + 1013904223U;
        switch (i / 64 % 4) {
        case 0: input[i] = static_cast<unsigned char>(noise >> 24); break;
        case 1: input[i] = static_cast<unsigned char>(i / 7); break;
        default: input[i] = static_cast<unsigned char>(i / 4096); break;
        }
    }
    return input;
}

// The stream libdeflate's one-shot compressor makes of `input` at `level`:
// the engine gives out no other bytes, whatever the pieces.
Bytes one_shot(const Bytes& input, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr) {
        return {};
    }
    Bytes out(libdeflate_zlib_compress_bound(compressor, input.size()));
    out.resize(
        libdeflate_zlib_compress(compressor, input.data(), input.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

struct Inflated {
    bool ok;  // a whole zlib stream, its check value right, nothing after it
    Bytes data;
};

Inflated inflate_all(const Bytes& stream)
{
    z_stream strm{};
    if (inflateInit(&strm) != Z_OK) {
        return {false, {}};
    }
    Bytes data;
    std::vector<unsigned char> chunk(4096);
    strm.next_in = stream.data();
    strm.avail_in = zcount(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        strm.next_out = chunk.data();
        strm.avail_out = zcount(chunk.size());
        status = inflate(&strm, Z_NO_FLUSH);
        data.insert(data.end(), chunk.data(), strm.next_out);
    }
    const bool ok = status == Z_STREAM_END && strm.avail_in == 0;
    inflateEnd(&strm);
    return {ok, data};
}

// A deflate stream released on every path.
struct Deflating {
    z_stream strm{};
    Deflating() = default;
    Deflating(const Deflating&) = delete;
    Deflating& operator=(const Deflating&) = delete;
    ~Deflating() { deflateEnd(&strm); }
};

int init(z_stream& strm, int level)
{
    return deflateInit2(&strm, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
}

struct Drained {
    std::string fault;  // empty when every answer was the one zlib gives
    Bytes stream;
};

// Feeds `input` in pieces of `piece` bytes with Z_NO_FLUSH, the last one
// with Z_FINISH when `finish_with_input` (else an empty Z_FINISH follows, as
// libpng ends its rows), and takes the output through `out_size` bytes at a
// time, handing on a full buffer as libpng writes an IDAT chunk.
Drained drain(z_stream& strm, const Bytes& input, std::size_t piece, uInt out_size,
              bool finish_with_input)
{
    Drained result;
    Bytes buffer(out_size);
    const auto hand_on_full = [&] {
        if (strm.avail_out == 0) {
            result.stream.insert(result.stream.end(), buffer.begin(), buffer.end());
            strm.next_out = buffer.data();
            strm.avail_out = out_size;
        }
    };
    strm.next_out = buffer.data();
    strm.avail_out = out_size;
    std::size_t offset = 0;
    const std::size_t kept =
        finish_with_input ? input.size() - std::min(piece, input.size()) : input.size();
    while (offset < kept) {
        const std::size_t length = std::min(piece, kept - offset);
        strm.next_in = input.data() + offset;
        strm.avail_in = zcount(length);
        const int status = deflate(&strm, Z_NO_FLUSH);
        if (status != Z_OK || strm.avail_in != 0) {
            result.fault = "Z_NO_FLUSH at " + std::to_string(offset) + " answered " +
                           std::to_string(status) + " leaving " + std::to_string(strm.avail_in);
            return result;
        }
        offset += length;
        hand_on_full();
    }
    strm.next_in = input.data() + offset;
    strm.avail_in = zcount(input.size() - offset);
    for (;;) {
        const int status = deflate(&strm, Z_FINISH);
        if (status == Z_STREAM_END) {
            break;
        }
        if (status != Z_OK || strm.avail_out != 0 || strm.avail_in != 0) {
            // Z_OK on Z_FINISH is an error to libpng unless the output is full.
            result.fault = "Z_FINISH answered " + std::to_string(status) + " with " +
                           std::to_string(strm.avail_out) + " bytes of room";
            return result;
        }
        hand_on_full();
    }
    result.stream.insert(result.stream.end(), buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(out_size - strm.avail_out));
    if (strm.avail_in != 0) {
        result.fault = "input left at the end";
    }
    return result;
}

struct StreamCase {
    const char* name;
    std::size_t input_size;
    std::size_t piece;
    uInt out_size;
    bool finish_with_input;
    int level;
};

class EngineStream : public testing::TestWithParam<StreamCase> {};

// Whatever the pieces and the room, the engine gives out exactly one zlib
// stream of all the input, at the level asked for, and counts both sides.
TEST_P(EngineStream, GivesOneWholeStreamOfAllInput)
{
    const StreamCase& row = GetParam();
    const Bytes input = sample_input(row.input_size);
    Deflating deflating;
    ASSERT_EQ(init(deflating.strm, row.level), Z_OK);

    const Drained drained =
        drain(deflating.strm, input, row.piece, row.out_size, row.finish_with_input);

    ASSERT_EQ(drained.fault, "");
    EXPECT_EQ(deflating.strm.total_in, input.size());
    EXPECT_EQ(deflating.strm.total_out, drained.stream.size());
    const Inflated inflated = inflate_all(drained.stream);
    EXPECT_TRUE(inflated.ok);
    EXPECT_EQ(inflated.data, input);
    const int engine_level = row.level == Z_DEFAULT_COMPRESSION ? 6 : row.level;
    EXPECT_EQ(drained.stream, one_shot(input, engine_level)) << "not the level asked for";

    // Further Z_FINISH calls after the end give nothing more, as zlib's.
    Bytes spare(16);
    deflating.strm.next_out = spare.data();
    deflating.strm.avail_out = zcount(spare.size());
    EXPECT_EQ(deflate(&deflating.strm, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(deflating.strm.avail_out, spare.size());
}

// The daemon's levels are 6 (its trial), 9 and 10; a frame is 240 rows.
// 600000 bytes span several of libdeflate's blocks and outgrow the
// engine's first input buffer many times; pieces larger than what it holds
// make it grow by more than its usual step.
INSTANTIATE_TEST_SUITE_P(Pieces, EngineStream,
                         testing::Values(StreamCase{.name = "screen_rows_libpng_buffer",
                                                    .input_size = screen_row * 240,
                                                    .piece = screen_row,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = 10},
                                         StreamCase{.name = "one_byte_out",
                                                    .input_size = 20000,
                                                    .piece = screen_row,
                                                    .out_size = 1,
                                                    .finish_with_input = false,
                                                    .level = 9},
                                         StreamCase{.name = "one_byte_in",
                                                    .input_size = 5000,
                                                    .piece = 1,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = 6},
                                         StreamCase{.name = "one_byte_in_and_out",
                                                    .input_size = 3000,
                                                    .piece = 1,
                                                    .out_size = 1,
                                                    .finish_with_input = true,
                                                    .level = 9},
                                         StreamCase{.name = "all_at_finish",
                                                    .input_size = 50000,
                                                    .piece = 50000,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = true,
                                                    .level = 9},
                                         StreamCase{.name = "last_row_at_finish",
                                                    .input_size = screen_row * 16,
                                                    .piece = screen_row,
                                                    .out_size = 700,
                                                    .finish_with_input = true,
                                                    .level = 6},
                                         StreamCase{.name = "empty",
                                                    .input_size = 0,
                                                    .piece = 1,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = 9},
                                         StreamCase{.name = "empty_one_byte_out",
                                                    .input_size = 0,
                                                    .piece = 1,
                                                    .out_size = 1,
                                                    .finish_with_input = true,
                                                    .level = 10},
                                         StreamCase{.name = "beyond_a_block",
                                                    .input_size = 600000,
                                                    .piece = 4096,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = 9},
                                         StreamCase{.name = "pieces_beyond_the_buffer",
                                                    .input_size = 400000,
                                                    .piece = 100000,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = 6},
                                         StreamCase{.name = "default_level",
                                                    .input_size = 20000,
                                                    .piece = screen_row,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = Z_DEFAULT_COMPRESSION},
                                         StreamCase{.name = "stored_level",
                                                    .input_size = 20000,
                                                    .piece = screen_row,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = 0},
                                         StreamCase{.name = "highest_level",
                                                    .input_size = 20000,
                                                    .piece = screen_row,
                                                    .out_size = libpng_buffer,
                                                    .finish_with_input = false,
                                                    .level = 12}),
                         [](const testing::TestParamInfo<StreamCase>& test) {
                             return std::string(test.param.name);
                         });

// libpng reuses its stream for the next image through deflateReset: what
// came before, finished or not, leaves nothing in the next stream, the
// counts start again and the level stays.
TEST(EngineReset, StartsAFreshStreamAtTheSameLevel)
{
    const Bytes first = sample_input(30000);
    const Bytes second(first.rbegin(), first.rend());
    Deflating deflating;
    z_stream& strm = deflating.strm;
    ASSERT_EQ(init(strm, 10), Z_OK);

    strm.next_in = first.data();
    strm.avail_in = 10000;
    ASSERT_EQ(deflate(&strm, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(deflateReset(&strm), Z_OK);
    EXPECT_EQ(strm.total_in, 0U) << "after input not finished";
    const Drained after_unfinished = drain(strm, second, screen_row, libpng_buffer, false);
    ASSERT_EQ(after_unfinished.fault, "");
    EXPECT_EQ(after_unfinished.stream, one_shot(second, 10));
    EXPECT_EQ(strm.total_in, second.size());

    // Reset halfway through giving out a finished stream.
    ASSERT_EQ(deflateReset(&strm), Z_OK);
    Bytes small(16);
    strm.next_in = first.data();
    strm.avail_in = zcount(first.size());
    strm.next_out = small.data();
    strm.avail_out = zcount(small.size());
    ASSERT_EQ(deflate(&strm, Z_FINISH), Z_OK);
    ASSERT_EQ(deflateReset(&strm), Z_OK);
    EXPECT_EQ(strm.total_out, 0U);
    const Drained after_unread = drain(strm, second, screen_row, 100, false);
    ASSERT_EQ(after_unread.fault, "");
    EXPECT_EQ(after_unread.stream, one_shot(second, 10));
    EXPECT_EQ(strm.total_out, after_unread.stream.size());

    ASSERT_EQ(deflateReset(&strm), Z_OK);
    const Drained after_finished = drain(strm, first, screen_row, libpng_buffer, false);
    ASSERT_EQ(after_finished.fault, "");
    EXPECT_EQ(after_finished.stream, one_shot(first, 10));
}

struct InitCase {
    const char* name;
    int level;
    int method;
    int window_bits;
    const char* version;
    int stream_size;
    int expected;
};

class EngineInit : public testing::TestWithParam<InitCase> {};

// Levels are libdeflate's (0 to 12, zlib's default meaning 6); the engine
// writes zlib's wrapper only, so raw and gzip streams are refused rather
// than written wrong; a zlib.h of another major version or another
// z_stream is refused as zlib refuses it.
TEST_P(EngineInit, AnswersAsZlibForWhatItServes)
{
    const InitCase& row = GetParam();
    Deflating deflating;
    const int status = deflateInit2_(&deflating.strm, row.level, row.method, row.window_bits, 8,
                                     Z_DEFAULT_STRATEGY, row.version, row.stream_size);
    EXPECT_EQ(status, row.expected);
    if (status != Z_OK) {
        EXPECT_EQ(deflating.strm.state, nullptr);
        EXPECT_EQ(deflate(&deflating.strm, Z_FINISH), Z_STREAM_ERROR);
    }
}

constexpr int z_stream_size = static_cast<int>(sizeof(z_stream));

INSTANTIATE_TEST_SUITE_P(Settings, EngineInit,
                         testing::Values(InitCase{.name = "default_level",
                                                  .level = Z_DEFAULT_COMPRESSION,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_OK},
                                         InitCase{.name = "level_0",
                                                  .level = 0,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_OK},
                                         InitCase{.name = "level_12",
                                                  .level = 12,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_OK},
                                         InitCase{.name = "level_13",
                                                  .level = 13,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_STREAM_ERROR},
                                         InitCase{.name = "level_minus_2",
                                                  .level = -2,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_STREAM_ERROR},
                                         InitCase{.name = "small_window",
                                                  .level = 9,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = 8,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_OK},
                                         InitCase{.name = "window_7",
                                                  .level = 9,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = 7,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_STREAM_ERROR},
                                         InitCase{.name = "raw_deflate",
                                                  .level = 9,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = -15,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_STREAM_ERROR},
                                         InitCase{.name = "gzip",
                                                  .level = 9,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = 16 + MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_STREAM_ERROR},
                                         InitCase{.name = "other_method",
                                                  .level = 9,
                                                  .method = Z_DEFLATED + 1,
                                                  .window_bits = MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_STREAM_ERROR},
                                         InitCase{.name = "other_major_version",
                                                  .level = 9,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = "2.0.0",
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_VERSION_ERROR},
                                         InitCase{.name = "no_version",
                                                  .level = 9,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = nullptr,
                                                  .stream_size = z_stream_size,
                                                  .expected = Z_VERSION_ERROR},
                                         InitCase{.name = "other_stream_size",
                                                  .level = 9,
                                                  .method = Z_DEFLATED,
                                                  .window_bits = MAX_WBITS,
                                                  .version = ZLIB_VERSION,
                                                  .stream_size = z_stream_size - 1,
                                                  .expected = Z_VERSION_ERROR}),
                         [](const testing::TestParamInfo<InitCase>& test) {
                             return std::string(test.param.name);
                         });

// Calls the engine cannot serve are refused without losing what the stream
// holds: a partial flush (one-shot compression has none) leaves its input
// unread, and input after the end is not taken.
TEST(EngineMisuse, RefusesWithoutLosingTheStream)
{
    const Bytes input = sample_input(4000);
    Deflating deflating;
    z_stream& strm = deflating.strm;
    ASSERT_EQ(init(strm, 9), Z_OK);
    strm.next_in = input.data();
    strm.avail_in = 1000;
    ASSERT_EQ(deflate(&strm, Z_NO_FLUSH), Z_OK);

    for (const int flush : {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_TREES}) {
        strm.next_in = input.data() + 1000;
        strm.avail_in = 1000;
        strm.msg = nullptr;
        EXPECT_EQ(deflate(&strm, flush), Z_STREAM_ERROR) << "flush " << flush;
        EXPECT_EQ(strm.avail_in, 1000U) << "flush " << flush;
        EXPECT_NE(strm.msg, nullptr) << "flush " << flush;
        EXPECT_FALSE(deflate_engine_out_of_memory(strm.msg)) << "flush " << flush;
    }
    EXPECT_EQ(strm.total_in, 1000U);

    // The rest then finishes the stream, the refused calls left out of it,
    // first into no room at all: Z_BUF_ERROR, which is not fatal in zlib.
    Bytes out(one_shot(input, 9).size() + 64);
    strm.next_in = input.data() + 1000;
    strm.avail_in = zcount(input.size() - 1000);
    strm.next_out = out.data();
    strm.avail_out = 0;
    EXPECT_EQ(deflate(&strm, Z_FINISH), Z_BUF_ERROR);
    strm.avail_out = zcount(out.size());
    ASSERT_EQ(deflate(&strm, Z_FINISH), Z_STREAM_END);
    out.resize(strm.total_out);
    EXPECT_EQ(out, one_shot(input, 9));

    const uLong given = strm.total_out;
    unsigned char more = 0;
    strm.next_in = input.data();
    strm.avail_in = 1;
    strm.next_out = &more;
    strm.avail_out = 1;
    for (const int flush : {Z_NO_FLUSH, Z_FINISH}) {
        EXPECT_EQ(deflate(&strm, flush), Z_STREAM_ERROR) << "input after the end, flush " << flush;
        EXPECT_EQ(strm.avail_in, 1U);
        EXPECT_EQ(strm.avail_out, 1U);
        EXPECT_EQ(strm.total_out, given);
    }
}

// A stream never opened, or already ended, is refused by every call.
TEST(EngineMisuse, RefusesAStreamNotOpen)
{
    EXPECT_EQ(deflate(nullptr, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_EQ(deflateReset(nullptr), Z_STREAM_ERROR);
    EXPECT_EQ(deflateEnd(nullptr), Z_STREAM_ERROR);
    EXPECT_EQ(deflateInit2_(nullptr, 9, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                            z_stream_size),
              Z_STREAM_ERROR);
    z_stream strm{};
    ASSERT_EQ(init(strm, 9), Z_OK);
    ASSERT_EQ(deflateEnd(&strm), Z_OK);
    EXPECT_EQ(deflate(&strm, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_EQ(deflateReset(&strm), Z_STREAM_ERROR);
    EXPECT_EQ(deflateEnd(&strm), Z_STREAM_ERROR);
}

// libdeflate allocates through its one allocator hook; while the guard
// lives, every such allocation fails.
void* refuse_allocation(std::size_t /*size*/)
{
    return nullptr;
}

struct RefusedAllocations {
    RefusedAllocations() { libdeflate_set_memory_allocator(refuse_allocation, std::free); }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
    ~RefusedAllocations() { libdeflate_set_memory_allocator(std::malloc, std::free); }
};

// A compressor the engine cannot allocate is Z_MEM_ERROR with a message,
// as zlib answers a failed allocation, and nothing is given out.
TEST(EngineOutOfMemory, AnswersZMemError)
{
    const Bytes input = sample_input(2000);
    Bytes out(libpng_buffer);
    Deflating deflating;
    z_stream& strm = deflating.strm;
    ASSERT_EQ(init(strm, 10), Z_OK);
    strm.next_out = out.data();
    strm.avail_out = libpng_buffer;
    strm.next_in = input.data();
    strm.avail_in = 1000;
    {
        const RefusedAllocations refused;
        ASSERT_EQ(deflate(&strm, Z_NO_FLUSH), Z_OK);
        strm.next_in = input.data() + 1000;
        strm.avail_in = 1000;
        EXPECT_EQ(deflate(&strm, Z_FINISH), Z_MEM_ERROR);
    }
    EXPECT_TRUE(deflate_engine_out_of_memory(strm.msg));
    EXPECT_EQ(strm.avail_out, libpng_buffer);
    EXPECT_EQ(strm.total_out, 0U);
    EXPECT_EQ(deflateEnd(&strm), Z_OK);
}

// What libpng's error handler got, and whether the engine calls it its own
// report of a failed allocation.
struct PngError {
    bool raised;
    bool out_of_memory;
};

void keep_error(png_structp png, png_const_charp message)
{
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    error->raised = true;
    error->out_of_memory = deflate_engine_out_of_memory(message);
    png_longjmp(png, 1);
}

void quiet(png_structp /*png*/, png_const_charp /*message*/) {}

void discard(png_structp /*png*/, png_bytep /*data*/, png_size_t /*length*/) {}

// Writes a grey image of `width` x 64 through libpng, which calls the
// engine; no objects with destructors here, as libpng may jump out.
PngError write_through_libpng(png_uint_32 width)
{
    PngError error{false, false};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, keep_error, quiet);
    if (png == nullptr) {
        return error;
    }
    png_infop info = png_create_info_struct(png);
    const std::array<unsigned char, 512> row{};
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, nullptr, discard, nullptr);
        png_set_IHDR(png, info, width, 64, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < 64; ++y) {
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return error;
}

struct MessageCase {
    const char* name;
    bool refuse;
    png_uint_32 width;
    PngError expected;
};

class EngineMessage : public testing::TestWithParam<MessageCase> {};

// The message libpng passes on from a failed allocation in the engine is
// recognised; libpng's own errors, or none, are not.
TEST_P(EngineMessage, RecognisesItsReportThroughLibpng)
{
    const MessageCase& row = GetParam();
    PngError error{};
    if (row.refuse) {
        const RefusedAllocations refused;
        error = write_through_libpng(row.width);
    } else {
        error = write_through_libpng(row.width);
    }
    EXPECT_EQ(error.raised, row.expected.raised);
    EXPECT_EQ(error.out_of_memory, row.expected.out_of_memory);
}

INSTANTIATE_TEST_SUITE_P(
    Libpng, EngineMessage,
    testing::Values(MessageCase{"engine_out_of_memory", true, 320, {true, true}},
                    MessageCase{"libpng_refuses_the_header", false, 0, {true, false}},
                    MessageCase{"written", false, 320, {false, false}}),
    [](const testing::TestParamInfo<MessageCase>& test) { return std::string(test.param.name); });

TEST(EngineMessage, NoMessageIsNotOutOfMemory)
{
    EXPECT_FALSE(deflate_engine_out_of_memory(nullptr));
}

}  // namespace
