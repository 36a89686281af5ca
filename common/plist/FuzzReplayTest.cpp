// Replays the fuzzers' corpus (seeds and every crash input saved there) and the shared vectors
// through the fuzzers' own checks, so a fixed crash stays fixed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/plist/fuzz/FuzzChecks.h"
#include "common/plist/test/TypedJson.h"

namespace common::plist {
namespace {

namespace fs = std::filesystem;

fs::path corpusDir(const char* kind) {
    const char* source = std::getenv("WRIST_SOURCE_DIR");
    if (!source) throw std::runtime_error("WRIST_SOURCE_DIR is not set");
    return fs::path(source) / "common/plist/fuzz/corpus" / kind;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PlistFuzzReplayTest, CorpusAndVectorsPassTheFuzzChecks) {
    using Check = std::string (*)(std::span<const std::uint8_t>);
    struct Source {
        fs::path dir;
        Check check;
    };
    std::vector<Source> sources{
        {corpusDir("xml"), &fuzz::checkXmlInput},
        {corpusDir("binary"), &fuzz::checkBinaryInput},
    };
    // The shared vectors join in when present (their absence is reported by the vectors test).
    if (const auto vectors = test::vectorsDirIfPresent()) {
        sources.push_back({*vectors, &fuzz::checkXmlInput});
        sources.push_back({*vectors, &fuzz::checkBinaryInput});
    }
    std::size_t replayed = 0;
    for (const Source& source : sources) {
        for (const fs::path& file : filesIn(source.dir)) {
            SCOPED_TRACE(file.string());
            const Bytes bytes = test::readBytes(file);
            EXPECT_EQ(source.check(bytes), "");
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 10u);
}

}  // namespace
}  // namespace common::plist
