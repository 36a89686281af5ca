/*
 * Checks the keep-alive marker against the lifetime of transactions, and the URL, query and digest
 * helpers against fixed examples. The transaction test works in a temporary device root, so the
 * marker it creates and deletes is not the real one.
 */
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklophotosd/utilities/YPTOExtras.h"
#include "daemons/tiklophotosd/utilities/YPTOTransaction.h"

namespace tiklophotosd {
namespace {

TEST(YPTOTransactionTest, TheMarkerLivesExactlyAsLongAsSomeTransaction) {
    // Declared first, so that hostPath() resolves beneath it and it outlives the transactions.
    common::testing::TempDeviceRoot root;
    const auto marker = common::fs::hostPath(kKeepAliveFile);
    EXPECT_FALSE(std::filesystem::exists(marker));
    auto first = std::make_unique<YPTOTransaction>("com.tamsor.tiklophotosd.first");
    EXPECT_TRUE(std::filesystem::exists(marker));
    auto second = std::make_unique<YPTOTransaction>("com.tamsor.tiklophotosd.second", common::Dictionary{{"uuid", "x"}});
    EXPECT_EQ(YPTOTransaction::count(), 2u);
    // Ends the older transaction first: the marker depends on the count, now 1, and not on who
    // created it.
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(marker));
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(YPTOTransaction::count(), 0u);

    // A marker already there is left as it is.
    YPTOTransaction::createKeepAliveFile();
    // The count is still 0 although the marker exists. This transaction adopts the marker, and
    // ending it takes the count from 1 to 0 and removes it.
    auto third = std::make_unique<YPTOTransaction>("com.tamsor.tiklophotosd.third");
    EXPECT_TRUE(std::filesystem::exists(marker));
    third.reset();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(YPTOExtrasTest, AssetURLsQueriesAndDigests) {
    const std::string uuid = "6A1B2C3D-0000-4000-8000-00000000000F";
    const std::string url = assetURLForUUID(uuid);
    EXPECT_EQ(url, "assets-library://asset/asset.JPG?id=" + uuid + "&ext=JPG");
    EXPECT_EQ(assetUUID(url), uuid);
    EXPECT_EQ(assetUUIDObject(url), common::Uuid::parse(uuid));
    EXPECT_EQ(launchAction(url), "asset");
    EXPECT_FALSE(assetUUID("https://asset/asset.JPG?id=" + uuid));

    struct Case {
        const char* url;
        std::optional<std::map<std::string, std::string>> params;
    };
    // A query whose pieces are all skipped gives an empty map, as for "a=b=c", whereas an absent
    // or empty query gives no map at all.
    const std::vector<Case> cases = {
        {"x://h?a=1&b&c=x%20y", std::map<std::string, std::string>{{"a", "1"}, {"c", "x y"}}},
        {"x://h?a=1&a=2", std::map<std::string, std::string>{{"a", "2"}}},
        {"x://h?a=%zz&b=2", std::map<std::string, std::string>{{"b", "2"}}},
        {"x://h?a=b=c", std::map<std::string, std::string>{}},
        {"x://h?", std::nullopt},
        {"x://h", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(queryParams(c.url), c.params) << c.url;

    Digest digest{};
    digest[0] = 0x0a;
    // The first byte prints as "a" and the other fifteen as one "0" each, 16 characters in all.
    EXPECT_EQ(digestString(digest), "a000000000000000");
    EXPECT_EQ(digestFromData(common::Bytes(15, 1)), Digest{});
    EXPECT_EQ(digestFromData(digestData(digest)), digest);
    // The MD5 of empty input has three bytes below 16 (00, 04 and 09), each printed as one digit,
    // so the text has 29 characters instead of 32.
    EXPECT_EQ(digestString(md5sum(common::Bytes{})), "d41d8cd98f0b24e980998ecf8427e");
}

}  // namespace
}  // namespace tiklophotosd
