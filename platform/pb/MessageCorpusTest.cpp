// Replays the fuzz corpus (fuzz/corpus) through the decoder property of the fuzz target.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/pb/tests/RoundTripCheck.h"

namespace pbtest {
namespace {

TEST(MessageCorpusTest, EveryInputKeepsTheRoundTripProperty) {
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WRIST_PB_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        checkDecodeRoundTrip(bytes.data(), bytes.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << "no corpus at " << WRIST_PB_CORPUS_DIR;
}

}  // namespace
}  // namespace pbtest
