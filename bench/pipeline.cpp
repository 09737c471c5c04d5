#include "pipeline.h"

#include "capture/capture.h"
#include "capture/png_stream.h"
#include "capture/widen.h"
#include "file/path.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

std::size_t encode_png_memory(const unsigned char* image32, int width, int height, int depth,
                              std::vector<unsigned char>& space)
{
    // Rows stored as they are, plus the chunks' and zlib's framing.
    const std::size_t raw =
        static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 4 + 1);
    const std::size_t bound = raw + raw / 64 + 4096;
    if (space.size() < bound) {
        space.resize(bound);
    }
    std::FILE* file = fmemopen(space.data(), space.size(), "wb");
    if (file == nullptr) {
        return 0;
    }
    // Straight into the buffer, not through a stdio buffer first.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const Image image{image32, FrameShape{width, height, depth}, 0};
    const int status = write_PNG_stream(file, "memory", image, RowFilters::depth_choice);
    const long size = std::ftell(file);
    const bool closed = std::fclose(file) == 0;
    return status == 1 && closed && size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::vector<unsigned char> daemon_png(const unsigned char* image32, int width, int height,
                                      int depth)
{
    std::vector<unsigned char> png;
    // The argument runs first: the encoder grows png to the bound, then resize cuts it to the
    // PNG's length, or to empty on failure.
    png.resize(encode_png_memory(image32, width, height, depth, png));
    return png;
}

std::vector<unsigned char> widen_frame(const std::vector<unsigned char>& frame, int depth,
                                       int width, int height)
{
    std::vector<unsigned char> wide(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) * 4);
    if (depth == 16) {
        convert565to32(width, height, frame.data(), wide.data());
    } else {
        // Any depth but 16 is read as three bytes a pixel.
        convert888to32(width, height, frame.data(), wide.data());
    }
    return wide;
}

int save_as_file(const unsigned char* frame, int width, int height, int depth,
                 const std::string& path)
{
    PathText dir_path{};
    const char* leaf = split_path(path.c_str(), dir_path);
    if (leaf == nullptr) {
        return -1;
    }
    const int dir = open(dir_path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Saved saved =
        save_frame(frame, FrameShape{width, height, depth}, {dir, dir_path.data(), leaf});
    if (dir >= 0) {
        close(dir);
    }
    return saved == Saved::written ? 1 : -1;
}

namespace {

// bench/plugin/count.c knows the same value.
constexpr long region_magic = 0x4b6f7276;

}  // namespace

void region_begin()
{
    syscall(SYS_getppid, region_magic, 1L);
}

void region_end()
{
    syscall(SYS_getppid, region_magic, 2L);
}

std::string make_temp_dir(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern becomes the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

int write_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return -1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the test so that a short write still closes the file.
    return std::fclose(file) == 0 && written ? 1 : -1;
}
