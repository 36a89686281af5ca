#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daemons/tiklofindlocallyd/YZVRemoteFindLocally.h"

namespace tiklofindlocallyd {
namespace {

// A request plays while younger than 30 s and no more than 30 s ahead of this device's clock;
// an age that is not a number never does.
TEST(RequestAgeTest, OnlyRequestsWithinThirtySecondsPlay) {
    const struct {
        double age;
        bool fresh;
    } cases[] = {
        {0, true},     {29.9, true},  {30.0, false}, {3600, false},
        {-5, true},    {-30, true},   {-30.1, false}, {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false}, {-std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isFreshRequestAge(c.age), c.fresh) << c.age;
}

}  // namespace
}  // namespace tiklofindlocallyd
