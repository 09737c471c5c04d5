/*
 * Feeds batches of input records through apply_events, then asks trigger_check whether the button
 * combination in a mask is complete. Both work on one ButtonStates array indexed by slot:
 * apply_events stores key values in it, and trigger_check reads it but also clears slots, so a
 * result depends on the reads before it. The case table covers such sequences; the single tests at
 * the end pin what each function leaves in the array.
 */
#include "korvel/trigger.h"

#include "checks/case_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr unsigned code_l = 0x124;
constexpr unsigned code_r = 0x125;
constexpr unsigned code_home = 0x126;
// Has no slot, although its neighbours 0x126 and 0x128 do: a gap inside the mapped range.
constexpr unsigned code_unmapped = 0x127;
constexpr std::size_t slot_l = 6;
constexpr std::size_t slot_r = 7;
constexpr std::size_t slot_home = 8;

input_event event(unsigned type, unsigned code, int value)
{
    input_event e{};
    e.type = static_cast<decltype(e.type)>(type);
    e.code = static_cast<decltype(e.code)>(code);
    e.value = value;
    return e;
}

input_event key(unsigned code, int value)
{
    return event(EV_KEY, code, value);
}

// Slots not listed stay 0, which leaves them out of the combination.
ButtonStates mask_of(std::initializer_list<std::pair<std::size_t, int>> members)
{
    ButtonStates mask{};
    for (const auto& [slot, value] : members) {
        mask[slot] = value;
    }
    return mask;
}

struct Batch {
    std::vector<input_event> events;
    int captures;  // what the trigger check after this read decides
};

struct TriggerCase {
    const char* name;
    ButtonStates mask;
    std::vector<Batch> reads;
};

// These masks must stay above trigger_cases, which copies them while this file's globals are
// initialised from top to bottom.
const ButtonStates no_config{};
const ButtonStates l_and_r = mask_of({{slot_l, 1}, {slot_r, 1}});
const ButtonStates home = mask_of({{slot_home, 1}});

// The check walks up from slot 0 and stops at the first missing member. With only R held it stops
// at slot 6, so R in slot 7 survives until L arrives. A mask without positive members has nothing
// to miss, so its checks succeed.
const TriggerCase trigger_cases[] = {
    {"no_config_every_batch_captures",
     no_config,
     {{{key(code_l, 1)}, 1},
      {{key(code_l, 0)}, 1},
      {{event(EV_ABS, ABS_X, 17)}, 1},
      {{event(EV_SYN, SYN_REPORT, 0)}, 1}}},
    {"r_held_then_l_pressed_captures", l_and_r, {{{key(code_r, 1)}, 0}, {{key(code_l, 1)}, 1}}},
    // The failed check after the L press cleared L's slot, below R's.
    {"l_held_then_r_pressed_does_not", l_and_r, {{{key(code_l, 1)}, 0}, {{key(code_r, 1)}, 0}}},
    {"both_in_one_read_capture", l_and_r, {{{key(code_l, 1), key(code_r, 1)}, 1}}},
    {"holding_after_a_capture_needs_new_events",
     l_and_r,
     {{{key(code_l, 1), key(code_r, 1)}, 1},
      {{event(EV_SYN, SYN_REPORT, 0)}, 0},
      {{key(code_r, 2)}, 0},
      {{key(code_l, 2)}, 1},
      {{key(code_l, 2), key(code_r, 2)}, 1}}},
    {"home_press_and_autorepeat_capture_release_does_not",
     home,
     {{{key(code_home, 1)}, 1},
      {{key(code_home, 2)}, 1},
      {{key(code_home, 2)}, 1},
      {{key(code_home, 0)}, 0}}},
    {"press_and_release_in_one_read_do_not_capture",
     home,
     {{{key(code_home, 1), event(EV_SYN, SYN_REPORT, 0), key(code_home, 0)}, 0}}},
    {"last_event_of_a_slot_wins", home, {{{key(code_home, 0), key(code_home, 1)}, 1}}},
    {"unmapped_code_and_other_types_change_nothing",
     home,
     {{{key(code_unmapped, 1)}, 0},
      {{event(EV_ABS, code_home, 1)}, 0},
      {{event(EV_MSC, code_home, 1)}, 0}}},
    {"mask_value_2_counts_like_1", mask_of({{slot_home, 2}}), {{{key(code_home, 1)}, 1}}},
    {"negative_mask_leaves_the_slot_out",
     mask_of({{slot_home, -1}}),
     {{{key(code_r, 1)}, 1}, {{event(EV_SYN, SYN_REPORT, 0)}, 1}}},
    {"negative_value_is_not_a_press", home, {{{key(code_home, -1)}, 0}}},
};

class Trigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(Trigger, CapturesExactlyWhenTheCombinationIsComplete)
{
    const TriggerCase& c = GetParam();
    // Kept across the reads of a case, since later batches build on what earlier checks left.
    ButtonStates Keys{};
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        apply_events(c.reads[i].events, Keys);
        // One call per read: after a capture the slots are cleared, so a second call would see no
        // buttons held.
        EXPECT_EQ(trigger_check(c.mask, Keys), c.reads[i].captures == 1) << "after read " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, Trigger, testing::ValuesIn(trigger_cases),
                         case_name<TriggerCase>);

TEST(TriggerCheck, FailedWalkClearsOnlyTheSlotsBelowTheMissingMember)
{
    ButtonStates Keys{1, 1, 1, 1, 1, 1, 0, 1, 1, 2};

    // Slot 6 holds 0, so the walk ends there and never reaches slots 7 to 9.
    EXPECT_FALSE(trigger_check(l_and_r, Keys));

    EXPECT_EQ(Keys, (ButtonStates{0, 0, 0, 0, 0, 0, 0, 1, 1, 2}));
}

TEST(TriggerCheck, CompleteWalkClearsEverySlot)
{
    ButtonStates Keys{1, 0, 2, 0, 1, 0, 1, 1, 1, 1};

    EXPECT_TRUE(trigger_check(l_and_r, Keys));

    EXPECT_EQ(Keys, ButtonStates{});
}

// A value of its own per slot, so that two codes swapped in the slot table
// show; the later record of a slot overwrites the earlier one.
TEST(ApplyEvents, StoresValuesBySlotInOrder)
{
    // 0x11F and 0x12B lie just outside the mapped codes, so their 5 must appear nowhere; nor may
    // the EV_ABS record replace the 13 in slot 3.
    const std::vector<input_event> events{
        key(0x128, 10),     key(0x129, 11), key(0x123, 12),         key(0x120, 13),
        key(0x122, 14),     key(0x121, 15), key(code_l, 16),        key(code_r, 17),
        key(code_home, 18), key(0x12A, 19), key(0x129, 21),         key(code_unmapped, 5),
        key(0x11F, 5),      key(0x12B, 5),  event(EV_ABS, 0x120, 5)};
    ButtonStates Keys{};

    apply_events(events, Keys);

    EXPECT_EQ(Keys, (ButtonStates{10, 21, 12, 13, 14, 15, 16, 17, 18, 19}));
}

}  // namespace
