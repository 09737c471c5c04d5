// The deflate engine behind libpng. libpng compresses a PNG's rows through
// zlib's deflate calls (deflateInit2_, deflate, deflateReset, deflateEnd), so
// the engine is chosen where a program is linked: the daemons link
// capture/libdeflate_engine.cpp, which serves those calls from libdeflate
// and takes the place of zlib's own deflate; zlib stays for libpng's CRCs.
// Nothing else of the encoder knows which engine runs.
#pragma once

// true when `message`, which libpng's error handler got, is the engine's
// report of a failed allocation: the encoder then tells "Not enough memory"
// instead of a failed write.
bool deflate_engine_out_of_memory(const char* message);
