// Reading a frame from a framebuffer device that is a plain file.
#include "capture/framebuffer.h"

#include "support/files.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(ReadFramebuffer, ExactSizeFileIsCopied)
{
    TempDir dir;
    const std::string device = dir / "fb0";
    std::string content(1000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i);
    }
    write_file(device, content);
    Bytes buffer(content.size(), 0xEE);

    EXPECT_EQ(read_framebuffer(device.c_str(), FrameShape{25, 20, 16}, "korveld16", buffer.data()),
              1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), content);
}

TEST(ReadFramebuffer, LargerDeviceYieldsItsFirstBytes)
{
    TempDir dir;
    const std::string device = dir / "fb0";
    write_file(device, std::string(100, 'a') + std::string(50, 'b'));
    Bytes buffer(100, 0);

    EXPECT_EQ(read_framebuffer(device.c_str(), FrameShape{10, 5, 16}, "korveld16", buffer.data()),
              1);
    EXPECT_EQ(buffer, Bytes(100, 'a'));
}

TEST(ReadFramebuffer, FailuresAreReported)
{
    TempDir dir;
    const std::string short_device = dir / "short";
    write_file(short_device, std::string(999, 'x'));
    const std::string missing = dir / "missing";
    Bytes buffer(1000, 0);

    struct Case {
        const char* name;
        std::string device;
        unsigned char* buffer;
        std::string message;
    };
    const Case cases[] = {
        {"one byte short", short_device, buffer.data(), "Error: Not enough memory or data\n"},
        {"no buffer", short_device, nullptr, "Error: Not enough memory or data\n"},
        {"missing device", missing, buffer.data(), "Error: Couldn't open " + missing + ".\n"},
    };
    for (const Case& c : cases) {
        logged_lines().clear();
        EXPECT_EQ(read_framebuffer(c.device.c_str(), FrameShape{25, 20, 16}, "korveld16", c.buffer),
                  -1)
            << c.name;
        const std::vector<LoggedLine> expected{{LOG_NOTICE, c.message}};
        EXPECT_EQ(logged_lines(), expected) << c.name;
    }
}

}  // namespace
