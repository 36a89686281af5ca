// Performance samples: differences of the process's clocks and memory.

#include "daemons/contactferryd/toolkit/Perf.h"

#include <gtest/gtest.h>

#include <vector>

namespace contactferryd::toolkit {
namespace {

TEST(PerfTest, TheDifferenceOfTwoSamplesMeasuresTheWorkBetweenThem) {
    auto before = NDTPerf::sample();
    ASSERT_TRUE(before);
    // Touch 8 MiB so the footprint may change, and spend some CPU.
    std::vector<char> touched(8 << 20, 1);
    volatile std::uint64_t sum = 0;
    for (char c : touched) sum = sum + static_cast<std::uint64_t>(c);
    auto took = NDTPerf::nowMinusPrevious(before);
    ASSERT_TRUE(took);
    EXPECT_GE(took->wallTime, 0);
    EXPECT_GE(took->cpuTime, 0);
    EXPECT_GT(NDTPerf::currentDirtyMemory(), 0);
    // No earlier sample counts as zeros.
    auto whole = NDTPerf::nowMinusPrevious(std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_GE(whole->wallTime, before->wallTime);
    EXPECT_TRUE(took->description().starts_with("<NDTPerf:0x"));
    EXPECT_NE(took->description().find(" cpu="), std::string::npos);
}

}  // namespace
}  // namespace contactferryd::toolkit
