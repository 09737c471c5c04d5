/*
 * Checks the text built for a single input record by format_event and for a batch by
 * format_events. A table of records and expected lines drives one parameterised test, and the
 * plain tests after it cover buffer limits and joining. Both functions are held to one contract:
 * they return the text's length without its terminating zero, or -1 when the buffer is too small.
 */
#include "event_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    // Value-initialising zeroes the timestamp too, so records differ only in the three fields set
    // here.
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

struct LineCase {
    const char* name;
    input_event event;
    std::string expected;  // empty: the record prints nothing
};

// Among the key rows only value 0 counts as a release; 2 and -1 are presses. Axis values print as
// their unsigned 32-bit pattern, so -2 becomes 0xfffffffe.
const LineCase line_cases[] = {
    {"press", record(EV_KEY, 0x120, 1), "button 0x120 pressed\n"},
    {"release", record(EV_KEY, 0x120, 0), "button 0x120 released\n"},
    {"autorepeat", record(EV_KEY, 0x120, 2), "button 0x120 pressed\n"},
    {"negative_key_value_is_a_press", record(EV_KEY, 0x12a, -1), "button 0x12a pressed\n"},
    {"x_axis", record(EV_ABS, ABS_X, 5), "x = 0x5\n"},
    {"x_axis_zero", record(EV_ABS, ABS_X, 0), "x = 0x0\n"},
    {"x_axis_negative_as_32_bits", record(EV_ABS, ABS_X, -2), "x = 0xfffffffe\n"},
    {"x_axis_beyond_16_bits", record(EV_ABS, ABS_X, 0x12345678), "x = 0x12345678\n"},
    {"y_axis_negative_as_32_bits", record(EV_ABS, ABS_Y, -1), "y = 0xffffffff\n"},
    {"y_axis_beyond_16_bits", record(EV_ABS, ABS_Y, 0x10000), "y = 0x10000\n"},
    {"y_axis_lower_case_hex", record(EV_ABS, ABS_Y, 0xBEEF), "y = 0xbeef\n"},
    {"other_abs_code", record(EV_ABS, 2, 77), "type = 0x3, code = 0x2\n"},
    {"relative_motion", record(EV_REL, REL_Y, -3), "type = 0x2, code = 0x1\n"},
    {"widest_type_and_code", record(0xFFFF, 0xFFFF, 0), "type = 0xffff, code = 0xffff\n"},
    {"syn_report", record(EV_SYN, SYN_REPORT, 0), ""},
    {"syn_dropped", record(EV_SYN, SYN_DROPPED, 1), ""},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class EventLine : public testing::TestWithParam<LineCase> {};

TEST_P(EventLine, PrintsTheLineOfItsTypeAndCode)
{
    const LineCase& c = GetParam();
    std::array<char, event_line_max> out{};
    // Without this fill the zeroed array would satisfy the terminator check below even if
    // format_event wrote no terminator.
    out.fill('#');

    const int length = format_event(c.event, out);

    ASSERT_EQ(length, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::string(out.data(), c.expected.size()), c.expected);
    // A record that prints nothing returns 0, and the buffer's content is then left unspecified.
    if (length > 0) {
        EXPECT_EQ(out[c.expected.size()], '\0');
    }
}

// GoogleTest accepts only unique names of letters, digits and underscores, which binds the names
// in the table.
std::string line_case_name(const testing::TestParamInfo<LineCase>& param_info)
{
    return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Records, EventLine, testing::ValuesIn(line_cases), line_case_name);

TEST(EventLine, RefusesABufferTooSmallForTheLine)
{
    const input_event press = record(EV_KEY, 0x120, 1);
    const std::string line = "button 0x120 pressed\n";
    // The line has 21 characters, so 22 bytes just fit it with its terminator and 21 must be
    // refused.
    std::vector<char> exact(line.size() + 1);
    std::vector<char> short_by_one(line.size());

    EXPECT_EQ(format_event(press, exact), static_cast<int>(line.size()));
    EXPECT_EQ(format_event(press, short_by_one), -1);
    EXPECT_EQ(format_event(press, std::span<char>()), -1);
}

TEST(EventLines, JoinsTheLinesOfABatchInOrderSkippingSync)
{
    const std::array events = {
        record(EV_KEY, 0x120, 1),      record(EV_SYN, SYN_REPORT, 0), record(EV_ABS, ABS_X, 0x80),
        record(EV_SYN, SYN_REPORT, 0), record(EV_KEY, 0x120, 0),
    };
    std::array<char, events.size() * event_line_max> out{};

    const int length = format_events(events, out);

    const std::string expected = "button 0x120 pressed\nx = 0x80\nbutton 0x120 released\n";
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(out.data(), expected.size()), expected);
}

TEST(EventLines, RefusesABatchThatDoesNotFit)
{
    const std::array events = {record(EV_KEY, 0x120, 1), record(EV_KEY, 0x121, 1)};
    // Two lines need 2 * 21 + 1 = 43 bytes, so this test relies on event_line_max being smaller
    // than that.
    std::array<char, event_line_max> out{};

    EXPECT_EQ(format_events(events, out), -1);
}

}  // namespace
