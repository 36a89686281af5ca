/*
 * Replays the entries of the fuzz corpus directory through the check that the libFuzzer target
 * also runs, so those inputs are covered by ordinary test runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/archive/fuzz/FuzzChecks.h"

namespace common::archive {
namespace {

TEST(KeyedArchiveCorpusTest, FuzzCorpusPassesTheFuzzChecks) {
    const char* source = std::getenv("WRIST_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::filesystem::path corpus = std::filesystem::path(source) / "common/archive/fuzz/corpus";
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(fuzz::checkInput(bytes), "") << entry.path();
        ++inputs;
    }
    // Without this, an empty corpus directory would let the test pass with nothing checked.
    EXPECT_GT(inputs, 0u);
}

}  // namespace
}  // namespace common::archive
