/*
 * Decodes the identification, machine and program header types of an ELF image held in memory.
 * read_elf loads a whole file and hands it to parse_elf, which checks each size before field reads
 * the bytes it covers. The order of the checks matters, because class and byte order decide where
 * and how the later fields are read.
 */
#include "elf_info.h"

#include <elf.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Fields are decoded byte by byte in the file's own order, so the check does
// not depend on the byte order of the machine it runs on.
std::uint64_t field(std::span<const unsigned char> bytes, std::size_t offset, std::size_t size,
                    int data)
{
    // Takes the most significant byte first: little-endian bytes 28 00 are read from the end,
    // giving 0x0028. There is no bounds check, so callers must ensure that offset + size fits, and
    // size may be at most 8.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = data == ELFDATA2LSB ? offset + size - 1 - i : offset + i;
        value = (value << 8U) | bytes[at];
    }
    return value;
}

}  // namespace

int parse_elf(std::span<const unsigned char> image, ElfInfo* info, std::string* error)
{
    // The size test comes first so that an empty or tiny image is refused before it is indexed.
    if (image.size() < EI_NIDENT || image[EI_MAG0] != ELFMAG0 || image[EI_MAG1] != ELFMAG1 ||
        image[EI_MAG2] != ELFMAG2 || image[EI_MAG3] != ELFMAG3) {
        *error = "no ELF magic";
        return -1;
    }
    const int elf_class = image[EI_CLASS];
    const int data = image[EI_DATA];
    if (elf_class != ELFCLASS32 && elf_class != ELFCLASS64) {
        *error = "unknown ELF class " + std::to_string(elf_class);
        return -1;
    }
    if (data != ELFDATA2LSB && data != ELFDATA2MSB) {
        *error = "unknown ELF byte order " + std::to_string(data);
        return -1;
    }
    const bool wide = elf_class == ELFCLASS64;
    const std::size_t header_size = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (image.size() < header_size) {
        *error = "ELF header cut short";
        return -1;
    }

    // e_machine follows the 16 identification bytes and the 2-byte e_type in both classes, so the
    // 32-bit offset serves for both.
    const auto machine = static_cast<std::uint16_t>(
        field(image, offsetof(Elf32_Ehdr, e_machine), sizeof(Elf32_Half), data));
    const std::uint64_t phoff =
        wide ? field(image, offsetof(Elf64_Ehdr, e_phoff), sizeof(Elf64_Off), data)
             : field(image, offsetof(Elf32_Ehdr, e_phoff), sizeof(Elf32_Off), data);
    const std::uint64_t phentsize =
        wide ? field(image, offsetof(Elf64_Ehdr, e_phentsize), sizeof(Elf64_Half), data)
             : field(image, offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Half), data);
    const std::uint64_t phnum =
        wide ? field(image, offsetof(Elf64_Ehdr, e_phnum), sizeof(Elf64_Half), data)
             : field(image, offsetof(Elf32_Ehdr, e_phnum), sizeof(Elf32_Half), data);

    // p_type is the first word of a program header in both classes.
    if (phnum > 0 && phentsize < sizeof(Elf32_Word)) {
        *error = "program header entries too small";
        return -1;
    }
    // Testing phoff first keeps the subtraction from wrapping, and the product of two 16-bit
    // values fits in 64 bits.
    if (phoff > image.size() || phnum * phentsize > image.size() - phoff) {
        *error = "program headers beyond the end of the file";
        return -1;
    }
    bool has_interp = false;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        // Steps by the file's own entry size; the checks above keep the 4 bytes of p_type inside
        // the image.
        const std::size_t at = phoff + i * phentsize;
        if (field(image, at, sizeof(Elf32_Word), data) == PT_INTERP) {
            has_interp = true;
        }
    }

    // Written only after the last check, so a refused image leaves *info untouched.
    info->elf_class = elf_class;
    info->data = data;
    info->machine = machine;
    info->has_interp = has_interp;
    return 1;
}

int read_elf(const std::string& path, ElfInfo* info, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return -1;
    }
    // Converting to unsigned char keeps bytes from 0x80 up positive where plain char is signed.
    const std::vector<unsigned char> image{std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>()};
    if (file.bad()) {
        *error = "cannot read " + path;
        return -1;
    }
    return parse_elf(image, info, error);
}
