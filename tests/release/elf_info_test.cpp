/*
 * Builds small ELF images in memory and checks what parse_elf reports for them, then runs read_elf
 * on real paths. put writes single fields, elf_image assembles a header with its program headers,
 * and with_byte and cut damage a copy of a good image for the refusal cases.
 */
#include "elf_info.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Starts from the least significant byte: 0x28 in two bytes becomes 28 00 little-endian and 00 28
// big-endian. The field must lie inside the image, and higher bytes of a value too large for it
// are dropped.
void put(std::vector<unsigned char>& image, std::size_t offset, std::size_t size,
         std::uint64_t value, int data)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = data == ELFDATA2LSB ? offset + i : offset + size - 1 - i;
        image[at] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// A file of only an ELF header and program headers of the given types, laid
// out by the offsets of the ELF standard written out here, not taken from
// <elf.h>.
std::vector<unsigned char> elf_image(int elf_class, int data, std::uint16_t machine,
                                     std::initializer_list<std::uint32_t> segments)
{
    const bool wide = elf_class == ELFCLASS64;
    const std::size_t header = wide ? 64 : 52;
    const std::size_t entry = wide ? 56 : 32;
    // Zero-filled, so fields not set below read as 0. One 32-bit segment gives 52 + 32 = 84 bytes.
    std::vector<unsigned char> image(header + entry * segments.size());
    image[0] = 0x7f;
    image[1] = 'E';
    image[2] = 'L';
    image[3] = 'F';
    image[4] = static_cast<unsigned char>(elf_class);
    image[5] = static_cast<unsigned char>(data);
    image[6] = 1;
    put(image, 16, 2, 2, data);  // ET_EXEC
    put(image, 18, 2, machine, data);
    // The table starts right after the header. Without segments this offset equals the file size,
    // which parse_elf must accept.
    put(image, wide ? 32 : 28, wide ? 8 : 4, header, data);
    put(image, wide ? 54 : 42, 2, entry, data);
    put(image, wide ? 56 : 44, 2, segments.size(), data);
    std::size_t at = header;
    for (const std::uint32_t type : segments) {
        put(image, at, 4, type, data);
        at += entry;
    }
    return image;
}

struct ElfCase {
    const char* name;
    std::vector<unsigned char> image;
    ElfInfo expected;
};

class ParseElf : public ::testing::TestWithParam<ElfCase> {};

// Stops at a refusal, since the fields would then hold only their defaults.
TEST_P(ParseElf, ReadsClassMachineAndLoader)
{
    ElfInfo info;
    std::string error;
    ASSERT_EQ(parse_elf(GetParam().image, &info, &error), 1) << error;
    EXPECT_EQ(info.elf_class, GetParam().expected.elf_class);
    EXPECT_EQ(info.data, GetParam().expected.data);
    EXPECT_EQ(info.machine, GetParam().expected.machine);
    EXPECT_EQ(info.has_interp, GetParam().expected.has_interp);
}

// PT_INTERP appears in the middle and at the end of the lists, so a parser looking only at the
// first entry fails. The big-endian case catches a fixed byte order: EM_ARM, 0x0028, would come
// out as 0x2800.
INSTANTIATE_TEST_SUITE_P(
    Headers, ParseElf,
    ::testing::Values(
        ElfCase{"StaticArm",
                elf_image(ELFCLASS32, ELFDATA2LSB, EM_ARM, {PT_LOAD, PT_LOAD, PT_TLS}),
                {ELFCLASS32, ELFDATA2LSB, EM_ARM, false}},
        ElfCase{"DynamicArm",
                elf_image(ELFCLASS32, ELFDATA2LSB, EM_ARM, {PT_PHDR, PT_INTERP, PT_LOAD}),
                {ELFCLASS32, ELFDATA2LSB, EM_ARM, true}},
        ElfCase{"StaticAarch64",
                elf_image(ELFCLASS64, ELFDATA2LSB, EM_AARCH64, {PT_LOAD}),
                {ELFCLASS64, ELFDATA2LSB, EM_AARCH64, false}},
        ElfCase{"DynamicX86_64",
                elf_image(ELFCLASS64, ELFDATA2LSB, EM_X86_64, {PT_PHDR, PT_LOAD, PT_INTERP}),
                {ELFCLASS64, ELFDATA2LSB, EM_X86_64, true}},
        ElfCase{"BigEndianArm",
                elf_image(ELFCLASS32, ELFDATA2MSB, EM_ARM, {PT_LOAD, PT_INTERP}),
                {ELFCLASS32, ELFDATA2MSB, EM_ARM, true}},
        ElfCase{"NoProgramHeaders",
                elf_image(ELFCLASS64, ELFDATA2LSB, EM_X86_64, {}),
                {ELFCLASS64, ELFDATA2LSB, EM_X86_64, false}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Takes the image by value, so the shared arm image stays intact for the other cases; `at` must be
// inside it.
std::vector<unsigned char> with_byte(std::vector<unsigned char> image, std::size_t at,
                                     unsigned char value)
{
    image[at] = value;
    return image;
}

std::vector<unsigned char> cut(std::vector<unsigned char> image, std::size_t size)
{
    image.resize(size);
    return image;
}

struct BadCase {
    const char* name;
    std::vector<unsigned char> image;
};

class ParseBadElf : public ::testing::TestWithParam<BadCase> {};

// Requires some reason but not a particular wording, so messages can change without touching these
// cases.
TEST_P(ParseBadElf, IsRefusedWithAReason)
{
    ElfInfo info;
    std::string error;
    EXPECT_EQ(parse_elf(GetParam().image, &info, &error), -1);
    EXPECT_FALSE(error.empty());
}

const std::vector<unsigned char> arm = elf_image(ELFCLASS32, ELFDATA2LSB, EM_ARM, {PT_LOAD});

// Each case breaks one step of the parser. For the 84-byte arm image, 40 bytes are fewer than the
// 52 of the header, and 83 bytes leave 31 after it for a 32-byte entry. Byte 42 is the low byte of
// e_phentsize, whose high byte is already 0, so clearing it makes the size 0.
INSTANTIATE_TEST_SUITE_P(
    Headers, ParseBadElf,
    ::testing::Values(BadCase{"Empty", {}}, BadCase{"ShellScript", {'#', '!', '/', 'b', 'i', 'n'}},
                      BadCase{"UnknownClass", with_byte(arm, 4, 3)},
                      BadCase{"UnknownByteOrder", with_byte(arm, 5, 0)},
                      BadCase{"HeaderCutShort", cut(arm, 40)},
                      BadCase{"ProgramHeadersCutShort", cut(arm, arm.size() - 1)},
                      // e_phentsize 0 with one entry would read p_type from
                      // the header itself.
                      BadCase{"ZeroSizedProgramHeaders", with_byte(arm, 42, 0)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The offsets above are checked against a real executable: this test program.
TEST(ReadElf, ReadsTheRunningProgram)
{
    ElfInfo info;
    std::string error;
    ASSERT_EQ(read_elf("/proc/self/exe", &info, &error), 1) << error;
    // The pointer size of this build tells the class its own executable must have; on machines not
    // listed below, only the class is compared.
    EXPECT_EQ(info.elf_class, sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);
#if defined(__x86_64__)
    EXPECT_EQ(info.machine, EM_X86_64);
#elif defined(__aarch64__)
    EXPECT_EQ(info.machine, EM_AARCH64);
#elif defined(__arm__)
    EXPECT_EQ(info.machine, EM_ARM);
#endif
}

TEST(ReadElf, MissingFileIsRefused)
{
    ElfInfo info;
    std::string error;
    EXPECT_EQ(read_elf("/nonexistent/korveld16", &info, &error), -1);
    // The reason must contain the path, so that a caller can tell which file failed.
    EXPECT_NE(error.find("/nonexistent/korveld16"), std::string::npos);
}

}  // namespace
