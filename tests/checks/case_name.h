// Names parameterised tests after the `name` member of their case struct.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& param_info)
{
    return param_info.param.name;
}
