// A program that compresses with zlib's own deflate and links no other
// engine: capture/engine_link.sh must refuse it (its test is marked to fail).
#include <zlib.h>

#include <array>

int main()
{
    std::array<unsigned char, 64> input{};
    std::array<unsigned char, 128> output{};
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) {
        return 1;
    }
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? 0 : 1;
}
