// Arbitrary bytes as the key file. The loader must not crash, and its
// settings must be exactly what glibc's fscanf makes of the eleven patterns
// on the same text, with the same characters left unread.
#include "fuzz_input.h"
#include "korvel/keyconfig.h"

#include <array>
#include <cstdlib>

namespace {

constexpr std::array<const char*, 11> patterns{
    "I=%d\n", "II=%d\n", "Y=%d\n",    "A=%d\n",        "B=%d\n",           "X=%d\n",
    "L=%d\n", "R=%d\n",  "HOME=%d\n", "JOYSTICK=%d\n", "USEDATETIME=%d\n",
};

// The reference reading: one fscanf call per pattern, as the key file's
// format is defined. Each pattern is one of the constants above.
void scanf_reading(std::FILE* file, ButtonStates& Mask, int* usedatetime)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (std::size_t i = 0; i < Mask.size(); ++i) {
        static_cast<void>(std::fscanf(file, patterns[i], &Mask[i]));
    }
    static_cast<void>(std::fscanf(file, patterns[Mask.size()], usedatetime));
#pragma GCC diagnostic pop
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string copy = text;
    const Stream loaded_file = memory_stream(text);
    const Stream reference_file = memory_stream(copy);
    if (!loaded_file || !reference_file) {
        return 0;
    }

    ButtonStates Mask{};
    int usedatetime = 0;
    read_keyconfig(loaded_file.get(), Mask, &usedatetime);

    // scanf's "%d" is undefined for a number that does not fit an int.
    if (digit_runs_fit_int(std::span(data, size)) != 1) {
        return 0;
    }
    ButtonStates expected_mask{};
    int expected_usedatetime = 0;
    scanf_reading(reference_file.get(), expected_mask, &expected_usedatetime);

    if (Mask != expected_mask || usedatetime != expected_usedatetime ||
        rest_of(loaded_file.get()) != rest_of(reference_file.get())) {
        std::abort();
    }
    return 0;
}
