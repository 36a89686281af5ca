// Replays the fuzz targets' corpora (seeds and every crash found) so CI keeps them fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "daemons/zepd/fuzz/ParserFuzzBodies.h"

namespace zepd::fuzz {
namespace {

// Feeds each file of one target's corpus to the body as a single input. The body returns nothing
// to compare, so a replay passes when it comes back.
void replay(const char* target, void (*body)(const std::uint8_t*, std::size_t)) {
    const std::filesystem::path directory = std::filesystem::path(ZEPD_FUZZ_CORPUS_DIR) / target;
    // Stops here with the path, before directory_iterator would throw on a missing directory.
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // Names the corpus file in failures reported while the body runs.
        SCOPED_TRACE(entry.path().string());
        body(bytes.data(), bytes.size());
        ++replayed;
    }
    // An empty corpus would otherwise pass without testing anything.
    EXPECT_GT(replayed, 0u);
}

TEST(FuzzCorpusTest, SerialParserCorpus) { replay("serial", parseSerial); }
TEST(FuzzCorpusTest, PackedParserCorpus) { replay("packed", parsePacked); }

}  // namespace
}  // namespace zepd::fuzz
