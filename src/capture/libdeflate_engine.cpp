// libpng's zlib compression calls served by libdeflate's one-shot
// compressor: the seam sits where libpng meets zlib, so libpng still writes
// the whole PNG (header, row filters, IDAT chunks, end) through its usual
// calls and only the compressor changes. libdeflate compresses a whole
// buffer at once and has no streaming interface, so deflate() keeps the
// filtered rows libpng hands it and compresses them all at Z_FINISH, then
// gives the result out as libpng's output buffer takes it. This file
// defines zlib's own names; a program that links it gets no deflate code of
// zlib's (the daemons' symbols are checked by tests/capture/engine_link.sh).
#include "capture/deflate_engine.h"

#include <libdeflate.h>
// The same z_stream, with its messages and input taken as const.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// The stream's state behind z_stream::state, which zlib leaves opaque.
struct internal_state {
    int level;
    unsigned char* input;  // the rows so far
    std::size_t input_size;
    std::size_t input_capacity;
    unsigned char* output;  // the compressed stream, once Z_FINISH came
    std::size_t output_size;
    std::size_t output_given;
};

namespace {

constexpr const char* out_of_memory = "insufficient memory for libdeflate";

constexpr int lowest_level = 0;
constexpr int highest_level = 12;
constexpr int default_level = 6;  // zlib's Z_DEFAULT_COMPRESSION
constexpr std::size_t first_capacity = std::size_t{64} * 1024;

void release(internal_state& state)
{
    std::free(state.input);
    std::free(state.output);
    state.input = nullptr;
    state.output = nullptr;
    state.input_size = 0;
    state.input_capacity = 0;
    state.output_size = 0;
    state.output_given = 0;
}

int fail(z_streamp strm, int status, const char* message)
{
    strm->msg = message;
    return status;
}

// Appends the stream's pending input to the rows kept so far.
int keep_input(z_streamp strm, internal_state& state)
{
    const std::size_t length = strm->avail_in;
    if (length == 0) {
        return Z_OK;
    }
    if (state.input_size + length > state.input_capacity) {
        // Half as much again each time: a frame's rows arrive one at a time,
        // and large blocks grow in place (mremap) in musl and glibc alike.
        const std::size_t capacity =
            std::max({state.input_size + length, state.input_capacity + state.input_capacity / 2,
                      first_capacity});
        auto* grown = static_cast<unsigned char*>(std::realloc(state.input, capacity));
        if (grown == nullptr) {
            return fail(strm, Z_MEM_ERROR, out_of_memory);
        }
        state.input = grown;
        state.input_capacity = capacity;
    }
    std::memcpy(state.input + state.input_size, strm->next_in, length);
    state.input_size += length;
    strm->next_in += length;
    strm->avail_in = 0;
    strm->total_in += length;
    return Z_OK;
}

// Compresses every row kept into one zlib stream. The compressor is
// released before it returns, and so are the rows once the stream exists;
// when it cannot be made they stay kept, as zlib keeps a stream that failed,
// and nothing is handed out.
int compress_input(z_streamp strm, internal_state& state)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(state.level);
    if (compressor == nullptr) {
        return fail(strm, Z_MEM_ERROR, out_of_memory);
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, state.input_size);
    auto* output = static_cast<unsigned char*>(std::malloc(bound));
    const std::size_t output_size =
        output != nullptr
            ? libdeflate_zlib_compress(compressor, state.input, state.input_size, output, bound)
            : 0;
    libdeflate_free_compressor(compressor);
    if (output == nullptr) {
        return fail(strm, Z_MEM_ERROR, out_of_memory);
    }
    // Within the bound the compressor cannot fail.
    if (output_size == 0) {
        std::free(output);
        return fail(strm, Z_STREAM_ERROR, "libdeflate failed");
    }
    std::free(state.input);
    state.input = nullptr;
    state.input_size = 0;
    state.input_capacity = 0;
    state.output = output;
    state.output_size = output_size;
    return Z_OK;
}

}  // namespace

bool deflate_engine_out_of_memory(const char* message)
{
    return message == out_of_memory;
}

extern "C" {

int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int stream_size)
{
    // Window, memory level and strategy are zlib's search settings;
    // libdeflate has its own per level. A smaller window libpng asks for
    // a small image is kept all the same: no match reaches farther back
    // than the image is long.
    (void)memLevel, (void)strategy;
    if (version == nullptr || version[0] != ZLIB_VERSION[0] ||
        stream_size != static_cast<int>(sizeof(z_stream))) {
        return Z_VERSION_ERROR;
    }
    if (strm == nullptr) {
        return Z_STREAM_ERROR;
    }
    strm->msg = nullptr;
    if (level == Z_DEFAULT_COMPRESSION) {
        level = default_level;
    }
    if (level < lowest_level || level > highest_level || method != Z_DEFLATED || windowBits < 8 ||
        windowBits > MAX_WBITS) {
        return Z_STREAM_ERROR;
    }
    auto* state = static_cast<internal_state*>(std::calloc(1, sizeof(internal_state)));
    if (state == nullptr) {
        return fail(strm, Z_MEM_ERROR, out_of_memory);
    }
    state->level = level;
    strm->state = state;
    strm->total_in = 0;
    strm->total_out = 0;
    return Z_OK;
}

int deflate(z_streamp strm, int flush)
{
    if (strm == nullptr || strm->state == nullptr) {
        return Z_STREAM_ERROR;
    }
    internal_state& state = *strm->state;
    if (flush != Z_NO_FLUSH && flush != Z_FINISH) {
        // libpng flushes only when asked to (png_write_flush); one-shot
        // compression has no partial flush.
        return fail(strm, Z_STREAM_ERROR, "flush not supported by libdeflate");
    }
    if (state.output != nullptr) {
        if (strm->avail_in != 0 || flush != Z_FINISH) {
            return fail(strm, Z_STREAM_ERROR, "input after the end");
        }
    } else {
        const int kept = keep_input(strm, state);
        if (kept != Z_OK || flush == Z_NO_FLUSH) {
            return kept;
        }
        const int compressed = compress_input(strm, state);
        if (compressed != Z_OK) {
            return compressed;
        }
    }
    if (strm->avail_out == 0 && state.output_given < state.output_size) {
        return Z_BUF_ERROR;
    }
    const std::size_t length =
        std::min<std::size_t>(strm->avail_out, state.output_size - state.output_given);
    std::memcpy(strm->next_out, state.output + state.output_given, length);
    state.output_given += length;
    strm->next_out += length;
    strm->avail_out -= static_cast<uInt>(length);
    strm->total_out += length;
    return state.output_given == state.output_size ? Z_STREAM_END : Z_OK;
}

int deflateReset(z_streamp strm)
{
    if (strm == nullptr || strm->state == nullptr) {
        return Z_STREAM_ERROR;
    }
    release(*strm->state);
    strm->msg = nullptr;
    strm->total_in = 0;
    strm->total_out = 0;
    return Z_OK;
}

int deflateEnd(z_streamp strm)
{
    if (strm == nullptr || strm->state == nullptr) {
        return Z_STREAM_ERROR;
    }
    release(*strm->state);
    std::free(strm->state);
    strm->state = nullptr;
    return Z_OK;
}

}  // extern "C"
