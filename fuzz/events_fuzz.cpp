// Arbitrary bytes as the gamepad's input, split into reads of arbitrary
// length, through event application and the trigger check, the way the
// daemon's loop drives them.
//
// Input: 10 bytes of Mask, each less 128, then reads, each a 2-byte little-endian
// length followed by that many bytes (fewer at the end of the input). A read
// shorter than one record ends the input after its pass, as in the daemon.
#include "korvel/trigger.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t batch = 64;

// Key codes by slot, as the gamepad's table gives them.
constexpr std::array<unsigned, button_count> slot_codes{0x128, 0x129, 0x123, 0x120, 0x122,
                                                        0x121, 0x124, 0x125, 0x126, 0x12A};

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Keys after apply_events: the last key record of each slot wins, every
// other slot keeps its value.
void check_applied(std::span<const input_event> records, const ButtonStates& before,
                   const ButtonStates& after)
{
    ButtonStates expected = before;
    for (const input_event& event : records) {
        const auto* slot = std::find(slot_codes.begin(), slot_codes.end(), event.code);
        if (event.type == EV_KEY && slot != slot_codes.end()) {
            expected[static_cast<std::size_t>(slot - slot_codes.begin())] = event.value;
        }
    }
    check(after == expected);
}

// The walk clears every slot it passes and stops at the first member that is
// not pressed; capturing means it reached the end.
void check_trigger(int result, const ButtonStates& Mask, const ButtonStates& before,
                   const ButtonStates& after)
{
    std::size_t stop = 0;
    while (stop < Mask.size() && !(Mask[stop] > 0 && before[stop] <= 0)) {
        ++stop;
    }
    check(result == (stop == Mask.size() ? 1 : 0));
    for (std::size_t slot = 0; slot < Mask.size(); ++slot) {
        check(after[slot] == (slot < stop ? 0 : before[slot]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < button_count) {
        return 0;
    }
    ButtonStates Mask{};
    for (std::size_t slot = 0; slot < Mask.size(); ++slot) {
        Mask[slot] = data[slot] - 128;
    }
    std::size_t at = button_count;

    // Kept across reads like the daemon's buffer, so a short read finds the
    // records of an earlier read still there.
    std::array<input_event, batch> events{};
    ButtonStates Keys{};
    std::array<std::vector<std::int32_t>, button_count> arrived;
    bool ended = false;
    while (!ended && at + 2 <= size) {
        const std::size_t asked =
            (data[at] | static_cast<std::size_t>(data[at + 1]) << 8U) % (sizeof events + 1);
        at += 2;
        const std::size_t got = std::min(asked, size - at);
        std::memcpy(events.data(), data + at, got);
        at += got;

        ended = got < sizeof(input_event);
        const std::span<const input_event> records(events.data(),
                                                   ended ? 0 : got / sizeof(input_event));
        for (const input_event& event : records) {
            const auto* slot = std::find(slot_codes.begin(), slot_codes.end(), event.code);
            if (event.type == EV_KEY && slot != slot_codes.end()) {
                arrived[static_cast<std::size_t>(slot - slot_codes.begin())].push_back(event.value);
            }
        }

        const ButtonStates before_apply = Keys;
        apply_events(records, Keys);
        check_applied(records, before_apply, Keys);

        const ButtonStates before_check = Keys;
        const int capture = trigger_check(Mask, Keys);
        check_trigger(capture, Mask, before_check, Keys);

        for (std::size_t slot = 0; slot < Keys.size(); ++slot) {
            const auto& values = arrived[slot];
            check(Keys[slot] == 0 ||
                  std::find(values.begin(), values.end(), Keys[slot]) != values.end());
        }
    }
    return 0;
}
