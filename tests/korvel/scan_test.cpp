/*
 * Runs the scanners over in-memory streams and checks two things after each call: what it
 * reported, and what is left to read. The second matters because the scanners share one stream
 * position, so whatever a failed scan has consumed is gone for the next one.
 */
#include "korvel/scan.h"

#include "checks/case_name.h"
#include "support/memory_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct IntCase {
    const char* name;
    std::string text;
    bool result;
    int value;  // stays 99 when the conversion fails
    bool clamped;
    // What is still unread afterwards. A failed conversion does not rewind: "+x" leaves "x"
    // because the sign is already consumed, while "abc" stays whole.
    std::string rest;
};

const IntCase int_cases[] = {
    {"plain", "42\n", true, 42, false, "\n"},
    {"leading_space_and_sign", " \t\n-7x", true, -7, false, "x"},
    {"plus_sign", "+15", true, 15, false, ""},
    {"zero_prefix_is_decimal", "010", true, 10, false, ""},
    {"int_max", "2147483647 ", true, INT_MAX, false, " "},
    {"int_min", "-2147483648", true, INT_MIN, false, ""},
    // Beyond an int the value saturates, as a 32-bit C library's "%d" does,
    // and every digit is consumed.
    {"one_past_int_max", "2147483648\n", true, INT_MAX, true, "\n"},
    {"one_past_int_min", "-2147483649", true, INT_MIN, true, ""},
    {"far_out_of_range", "123456789012345678901234567890z", true, INT_MAX, true, "z"},
    {"far_below_range", "-000099999999999999999999999 ", true, INT_MIN, true, " "},
    {"leading_zeros_in_range", "-0000000000000000000002147483648", true, INT_MIN, false, ""},
    {"sign_without_digits", "+x", false, 99, false, "x"},
    {"minus_at_end", "-", false, 99, false, ""},
    {"letters", "abc", false, 99, false, "abc"},
    {"empty", "", false, 99, false, ""},
};

class ScanInt : public testing::TestWithParam<IntCase> {};

TEST_P(ScanInt, ConsumesWhatMatchedAndLeavesTheRest)
{
    const IntCase& c = GetParam();
    // Declared before the stream, so the text is destroyed after it.
    std::string text = c.text;
    const File file = stream_of(text);
    ASSERT_TRUE(file);
    // No row converts to 99, so finding it afterwards shows that a failed scan stored nothing.
    int value = 99;
    bool clamped = false;

    EXPECT_EQ(scan_int(file.get(), &value, &clamped), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(clamped, c.clamped);
    // Comes last, since reading the rest moves the stream.
    EXPECT_EQ(rest_of(file.get()), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Texts, ScanInt, testing::ValuesIn(int_cases), case_name<IntCase>);

TEST(ScanLiteral, MismatchLeavesTheMismatchingCharacterUnread)
{
    std::string text = "HOMX=1";
    const File file = stream_of(text);
    ASSERT_TRUE(file);

    // H, O and M match and stay consumed; only the X is left for the next read, so another literal
    // cannot be tried from the start.
    EXPECT_FALSE(scan_literal(file.get(), "HOME"));
    EXPECT_EQ(rest_of(file.get()), "X=1");
}

TEST(ScanLiteral, FullMatchConsumesTheLiteral)
{
    std::string text = "HOME=1";
    const File file = stream_of(text);
    ASSERT_TRUE(file);

    EXPECT_TRUE(scan_literal(file.get(), "HOME="));
    EXPECT_EQ(rest_of(file.get()), "1");
}

TEST(ScanLiteral, EndOfInputIsAMismatch)
{
    std::string text = "HO";
    const File file = stream_of(text);
    ASSERT_TRUE(file);

    // Both characters match before the input ends, and neither is given back.
    EXPECT_FALSE(scan_literal(file.get(), "HOME"));
    EXPECT_EQ(rest_of(file.get()), "");
}

TEST(ScanSpace, SkipsAnyRunOfWhiteSpace)
{
    // The blank after X must survive: skipping stops at the first other character.
    std::string text = " \r\n\t\v\fX ";
    const File file = stream_of(text);
    ASSERT_TRUE(file);

    scan_space(file.get());
    EXPECT_EQ(rest_of(file.get()), "X ");
}

}  // namespace
