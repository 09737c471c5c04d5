// Arbitrary bytes as the gamepad's input, split into reads of arbitrary
// length, through event application and the trigger check, the way the
// daemon's loop drives them. Checked are properties, not a second copy of
// the code (the unit tests hold the exact walk):
// - a read shorter than one record changes nothing;
// - every value recorded for a slot is one that arrived for its code, in this
//   read when it changed in this read;
// - the check fires exactly when every member of the combination is pressed
//   or repeating, leaves all slots at 0 when it fires, and otherwise only
//   clears slots.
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

using Values = std::array<std::vector<std::int32_t>, button_count>;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool holds(const std::vector<std::int32_t>& values, std::int32_t value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The values of the key records of `records`, by the slot of their code.
Values values_by_slot(std::span<const input_event> records)
{
    Values values;
    for (const input_event& event : records) {
        for (std::size_t slot = 0; slot < buttons.size(); ++slot) {
            if (event.type == EV_KEY && event.code == buttons[slot].code) {
                values[slot].push_back(event.value);
            }
        }
    }
    return values;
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
    Values arrived;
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
        const Values now = values_by_slot(records);
        for (std::size_t slot = 0; slot < button_count; ++slot) {
            arrived[slot].insert(arrived[slot].end(), now[slot].begin(), now[slot].end());
        }

        const ButtonStates before_apply = Keys;
        apply_events(records, Keys);
        for (std::size_t slot = 0; slot < Keys.size(); ++slot) {
            check(Keys[slot] == before_apply[slot] || holds(now[slot], Keys[slot]));
            check(now[slot].empty() || Keys[slot] == now[slot].back());
        }

        const ButtonStates before_check = Keys;
        const bool capture = trigger_check(Mask, Keys);
        bool complete = true;
        for (std::size_t slot = 0; slot < Mask.size(); ++slot) {
            complete = complete && !(Mask[slot] > 0 && before_check[slot] <= 0);
        }
        check(capture == complete);
        for (std::size_t slot = 0; slot < Keys.size(); ++slot) {
            check(Keys[slot] == 0 || (!capture && Keys[slot] == before_check[slot]));
            check(Keys[slot] == 0 || holds(arrived[slot], Keys[slot]));
        }
    }
    return 0;
}
