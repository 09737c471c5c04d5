// What the release check needs to know of an executable: its ELF class,
// byte order, machine, and whether it asks for a dynamic loader.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct ElfInfo {
    int elf_class = 0;          // ELFCLASS32 or ELFCLASS64
    int data = 0;               // ELFDATA2LSB or ELFDATA2MSB
    std::uint16_t machine = 0;  // EM_ARM, EM_AARCH64, EM_X86_64, ...
    bool has_interp = false;    // a PT_INTERP program header: dynamically linked
};

// Reads the ELF header and the program headers from `image`, the start of a
// file (at least up to the end of its program header table). Returns 1 and
// fills *info, or -1 with a reason in *error for anything that is not a
// complete ELF header of class 32 or 64 with its program headers inside
// `image`.
int parse_elf(std::span<const unsigned char> image, ElfInfo* info, std::string* error);

// parse_elf on the contents of the file at `path`. Returns 1 or -1 as above;
// a file that cannot be read is -1 with the reason.
int read_elf(const std::string& path, ElfInfo* info, std::string* error);
