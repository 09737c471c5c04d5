#include "korvel/scan.h"

#include "support/case_name.h"
#include "support/memory_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct IntCase {
    const char* name;
    std::string text;
    int result;
    int value;  // stays 99 when the conversion fails
    std::string rest;
};

const IntCase int_cases[] = {
    {"plain", "42\n", 1, 42, "\n"},
    {"leading_space_and_sign", " \t\n-7x", 1, -7, "x"},
    {"plus_sign", "+15", 1, 15, ""},
    {"zero_prefix_is_decimal", "010", 1, 10, ""},
    {"int_max", "2147483647 ", 1, 2147483647, " "},
    {"int_min", "-2147483648", 1, -2147483647 - 1, ""},
    {"one_past_int_max", "2147483648\n", 0, 99, "\n"},
    {"one_past_int_min", "-2147483649", 0, 99, ""},
    {"far_out_of_range", "123456789012345678901234567890z", 0, 99, "z"},
    {"sign_without_digits", "+x", 0, 99, "x"},
    {"minus_at_end", "-", 0, 99, ""},
    {"letters", "abc", 0, 99, "abc"},
    {"empty", "", 0, 99, ""},
};

class ScanInt : public testing::TestWithParam<IntCase> {};

TEST_P(ScanInt, ConsumesWhatMatchedAndLeavesTheRest)
{
    const IntCase& c = GetParam();
    std::string text = c.text;
    const Stream file = stream_of(text);
    ASSERT_TRUE(file);
    int value = 99;

    EXPECT_EQ(scan_int(file.get(), &value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(rest_of(file.get()), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Texts, ScanInt, testing::ValuesIn(int_cases), case_name<IntCase>);

TEST(ScanLiteral, MismatchLeavesTheMismatchingCharacterUnread)
{
    std::string text = "HOMX=1";
    const Stream file = stream_of(text);
    ASSERT_TRUE(file);

    EXPECT_EQ(scan_literal(file.get(), "HOME"), 0);
    EXPECT_EQ(rest_of(file.get()), "X=1");
}

TEST(ScanLiteral, FullMatchConsumesTheLiteral)
{
    std::string text = "HOME=1";
    const Stream file = stream_of(text);
    ASSERT_TRUE(file);

    EXPECT_EQ(scan_literal(file.get(), "HOME="), 1);
    EXPECT_EQ(rest_of(file.get()), "1");
}

TEST(ScanLiteral, EndOfInputIsAMismatch)
{
    std::string text = "HO";
    const Stream file = stream_of(text);
    ASSERT_TRUE(file);

    EXPECT_EQ(scan_literal(file.get(), "HOME"), 0);
    EXPECT_EQ(rest_of(file.get()), "");
}

TEST(ScanSpace, SkipsAnyRunOfWhiteSpace)
{
    std::string text = " \r\n\t\v\fX ";
    const Stream file = stream_of(text);
    ASSERT_TRUE(file);

    scan_space(file.get());
    EXPECT_EQ(rest_of(file.get()), "X ");
}

}  // namespace
