// Arbitrary bytes as the key file. The loader must not crash, and its
// settings must be exactly what the handheld's C library's fscanf makes of
// the twelve patterns on the same text, with the same characters left unread.
#include "korvel/keyconfig.h"
#include "support/memory_stream.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// On the handheld "%d" is strtol with a 32-bit long: a number beyond an int
// saturates at INT_MAX or INT_MIN. glibc on this 64-bit host does that only
// at the 64-bit limits and then cuts the value to an int, so the reference
// reads each number with "%ld" (strtol's saturation at the 64-bit limits)
// and saturates it at the int limits itself; matching and what is left
// unread are fscanf's own.
static_assert(sizeof(long) == 8, "the reference reading needs a 64-bit long");

constexpr std::array<const char*, 12> patterns{
    "I=%ld\n", "II=%ld\n", "Y=%ld\n",    "A=%ld\n",        "B=%ld\n",           "X=%ld\n",
    "L=%ld\n", "R=%ld\n",  "HOME=%ld\n", "JOYSTICK=%ld\n", "USEDATETIME=%ld\n", "GAMENAME=%ld\n",
};

int saturated(long value)
{
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// The reference reading: one fscanf call per pattern, as the key file's
// format is defined. Each pattern is one of the constants above.
void scanf_reading(std::FILE* file, ButtonStates& Mask, int* usedatetime, int* gamename)
{
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        long value = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int converted = std::fscanf(file, patterns[i], &value);
#pragma GCC diagnostic pop
        if (converted == 1) {
            *(i < Mask.size()    ? &Mask[i]
              : i == Mask.size() ? usedatetime
                                 : gamename) = saturated(value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string copy = text;
    const File loaded_file = stream_of(text);
    const File reference_file = stream_of(copy);
    if (!loaded_file || !reference_file) {
        return 0;
    }

    ButtonStates Mask{};
    int usedatetime = 0;
    int gamename = 0;
    read_keyconfig(loaded_file.get(), Mask, &usedatetime, &gamename);

    ButtonStates expected_mask{};
    int expected_usedatetime = 0;
    int expected_gamename = 0;
    scanf_reading(reference_file.get(), expected_mask, &expected_usedatetime, &expected_gamename);

    if (Mask != expected_mask || usedatetime != expected_usedatetime ||
        gamename != expected_gamename ||
        rest_of(loaded_file.get()) != rest_of(reference_file.get())) {
        std::abort();
    }
    return 0;
}
