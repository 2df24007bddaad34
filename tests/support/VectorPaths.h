#pragma once

#include "core/Vectors.h"

#include <gtest/gtest.h>

#include <string>

namespace rbltest
{
// A test run on the wide path where the processor has it (true) and on the portable path (false):
// instantiate with ::testing::Values (true, false) and vectorPathName.
class EachVectorPath : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { rbl::allowWideVectors (GetParam()); }
    void TearDown() override { rbl::allowWideVectors (true); }
};

inline std::string vectorPathName (const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "WhereAvailable" : "Portable";
}
} // namespace rbltest
