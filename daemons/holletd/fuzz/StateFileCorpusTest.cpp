// Replays the state-file fuzzer's corpus (seeds and every crash found) in a fresh device root,
// so the inputs it found keep being read without faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/holletd/fuzz/StateFileBody.h"

namespace hollet::fuzz {
namespace {

TEST(HolletStateFileCorpusTest, EveryCorpusInputIsReadWithoutFaults) {
    common::testing::TempDeviceRoot root;
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(HOLLETD_FUZZ_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        SCOPED_TRACE(entry.path().string());
        readStateFile(bytes.data(), bytes.size());
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace hollet::fuzz
