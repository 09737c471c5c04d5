// The design's deflate engine for the bench's baseline: zlib's own deflate
// behind libpng, linked in place of the daemon's capture/libdeflate_engine.cpp
// (see capture/deflate_engine.h), so the design's figures come from the very
// pipeline the daemon runs with only the engine changed.
#include "capture/deflate_engine.h"

#include <cstring>

bool deflate_engine_out_of_memory(const char* message)
{
    // libpng's text for zlib's Z_MEM_ERROR, which zlib's deflate gives
    // without a message of its own.
    return message != nullptr && std::strcmp(message, "insufficient memory") == 0;
}
