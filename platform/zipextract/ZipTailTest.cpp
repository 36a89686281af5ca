#include <gtest/gtest.h>

#include "platform/zipextract/ExtractorOptions.h"
#include "platform/zipextract/ZipTail.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace platform::zipextract {
namespace {

common::Bytes endRecord(std::uint16_t commentLength) {
    common::Bytes record{'P', 'K', 5, 6};
    record.resize(22, 0);
    record[20] = static_cast<std::uint8_t>(commentLength);
    record.resize(22 + commentLength, 'c');
    return record;
}

common::Bytes centralDirectoryOf(const common::Bytes& zip) {
    for (std::size_t at = 0; at + 4 <= zip.size(); ++at)
        if (zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == 1 && zip[at + 3] == 2)
            return common::Bytes(zip.begin() + static_cast<std::ptrdiff_t>(at), zip.end());
    return {};
}

TEST(ZipTailTest, ARealArchivesEndIsCompleteOnlyAtItsLastByteFedInAnyPieces) {
    const common::Bytes tail = centralDirectoryOf(testing::buildZip({testing::ZipItem::file("a", {'a'}), testing::ZipItem::file("b/c", {'c'})}));
    ASSERT_FALSE(tail.empty());
    for (std::size_t piece : {std::size_t(1), std::size_t(7), tail.size()}) {
        SCOPED_TRACE(piece);
        ZipTail walker;
        for (std::size_t at = 0; at < tail.size(); at += piece) {
            EXPECT_FALSE(walker.complete());
            ASSERT_TRUE(walker.feed(std::span<const std::uint8_t>(tail).subspan(at, std::min(piece, tail.size() - at))));
        }
        EXPECT_TRUE(walker.complete());
    }
}

TEST(ZipTailTest, CommentsAndZip64RecordsArePassedAndAnythingElseIsRefused) {
    common::Bytes zip64{'P', 'K', 6, 6, 44, 0, 0, 0, 0, 0, 0, 0};
    zip64.resize(12 + 44, 0);
    common::Bytes locator{'P', 'K', 6, 7};
    locator.resize(20, 0);
    common::Bytes all = zip64;
    all.insert(all.end(), locator.begin(), locator.end());
    const common::Bytes end = endRecord(5);
    all.insert(all.end(), end.begin(), end.end());
    ZipTail walker;
    ASSERT_TRUE(walker.feed(std::span<const std::uint8_t>(all).first(all.size() - 1)));
    EXPECT_FALSE(walker.complete());
    ASSERT_TRUE(walker.feed(std::span<const std::uint8_t>(all).last(1)));
    EXPECT_TRUE(walker.complete());
    const common::Bytes more{'x'};
    EXPECT_FALSE(walker.feed(more));

    ZipTail stranger;
    const common::Bytes local{'P', 'K', 3, 4, 0, 0};
    EXPECT_FALSE(stranger.feed(local));
}

}  // namespace
}  // namespace platform::zipextract
