// The asset download stand-in with its catalog and archives on a loopback HTTPS server, an
// in-process device for the network, and real extractors as the consumers.

#include "platform/assetdownload/AssetDownload.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/InProcessDevice.h"
#include "platform/security/Digest.h"
#include "platform/testkit/Future.h"
#include "platform/zipextract/testing/ZipBuilder.h"
#include "tests/peers/http/TestServer.h"

namespace platform::assetdownload {
namespace {

using common::Dictionary;
using common::Value;
using zipextract::testing::ZipItem;

// Each byte gives two lowercase digits, high half first, so 0xAF becomes "af" and no bytes give an
// empty string. The fixture uses it to write the archive's digest as catalog text.
std::string hex(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Gives each test its own device root, in-process device and HTTPS server, with a two-asset
// catalog already served but not yet fetched. The helpers turn the asynchronous calls into
// blocking ones, so a test reads as a sequence of steps.
class AssetDownloadTest : public ::testing::Test {
protected:
    // The order matters: entry() asks the server for its URL and reads the archive's size, so both
    // must exist before the catalog is built.
    void SetUp() override {
        auto started = device::InProcessDevice::start();
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
        server_ = peers::http::TestServer::start().value();
        archive_ = zipextract::testing::buildZip({ZipItem::file("Payload/Music.app/Info.plist", {'<', '/', '>'})});
        server_->route("/music.zip", peers::http::Reply{.body = archive_});
        // Both assets point at the same archive, but only "music" carries its real digest. The
        // "00" of "radio" is two digits where a SHA-256 digest has 64, so it can never match.
        catalog({entry("music", "com.tamsor.TikloMusic", hex(security::digest(security::DigestAlgorithm::Sha256, archive_))),
                 entry("radio", "com.tamsor.TikloRadio", "00")});
        // This only names the source. Nothing is fetched until fetchCatalog(), which is why a
        // query made before it finds no catalog.
        ASSERT_TRUE(AssetServerForTesting::setCatalogSource(kSystemAppAssetType, server_->url("/catalog"), server_->authority().root()));
    }
    // Hash type 6 is the one download() accepts and checks as SHA-256. The space needed is a fixed
    // 1 << 20, or 1048576, whatever the archive's size.
    Value entry(const std::string& id, const std::string& bundle, const std::string& hash) {
        return Value(Dictionary{{kAssetIdKey, id},
                                {kAttributesKey, Dictionary{{"AppBundleID", bundle}}},
                                {kURLKey, server_->url("/music.zip")},
                                {kHashTypeKey, Value::uint64(6)},
                                {kHashKey, hash},
                                {kArchiveSizeKey, Value::uint64(archive_.size())},
                                {kSpaceNeededKey, Value::uint64(1 << 20)}});
    }
    // Replaces what the server answers. Queries keep using the earlier catalog until
    // fetchCatalog() runs again.
    void catalog(common::Array assets) {
        server_->route("/catalog", peers::http::Reply{.body = common::plist::writeXml(Value(Dictionary{{kAssetsKey, std::move(assets)}})).value()});
    }
    // Blocks until the handler has run. The -1 stands for no answer and is none of the download
    // results, so a missing answer fails the comparison in the test.
    std::int64_t fetchCatalog() {
        testkit::Future<std::int64_t> done;
        startCatalogDownload(kSystemAppAssetType, {.discretionary = false}, [done](std::int64_t result) { done.set(result); });
        return done.get().value_or(-1);
    }
    // Empty when the query fails and also when the matches are not exactly one, so a test
    // expecting nothing should first know that a catalog was fetched. The asset's state is the one
    // at query time; call this again to see a later state.
    std::optional<Asset> find(const std::string& bundle) {
        AssetQuery query(kSystemAppAssetType);
        query.addKeyValuePair("AppBundleID", bundle);
        query.augmentResultsWithState(true);
        if (query.queryMetaDataSync() != kQueryResultSuccess || query.results().size() != 1) return std::nullopt;
        return query.results().front();
    }
    // Downloads into an extractor verifying the hash type and hash the provider was told.
    std::int64_t download(const Asset& asset, const std::string& into) {
        testkit::Future<std::int64_t> done;
        asset.startDownloadWithExtractor(
            [into](const std::string&, std::uint64_t hashType, const std::string& hash, std::uint64_t archiveSize,
                   std::uint64_t) -> std::shared_ptr<zipextract::StreamConsumer> {
                // A null consumer refuses the download, which then ends with
                // kDownloadResultNoStreamConsumer.
                if (hashType != 6) return nullptr;
                std::filesystem::create_directories(common::fs::hostPath(into));
                // The chunk size is the whole archive's size, so the single hash in the array
                // covers every byte. A smaller chunk would need one hash for each chunk.
                auto extractor = zipextract::Extractor::create(
                    into, {{std::string(zipextract::kOptionsHashType), std::string(zipextract::kHashTypeSHA256)},
                           {std::string(zipextract::kOptionsHashesArray), common::Array{hash}},
                           {std::string(zipextract::kOptionsHashedChunkSize), Value::uint64(archiveSize)}});
                // A failure to create the extractor becomes a refusal too, so it shows up as a
                // missing consumer and not as a failed stream.
                return extractor ? std::shared_ptr<zipextract::StreamConsumer>(std::move(*extractor)) : nullptr;
            },
            {.discretionary = false}, [done](std::int64_t result) { done.set(result); });
        return done.get().value_or(-1);
    }

    // Declared first and so destroyed last: the device and the server are gone before the root is.
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<device::InProcessDevice> device_;
    std::unique_ptr<peers::http::TestServer> server_;
    common::Bytes archive_;
};

TEST_F(AssetDownloadTest, QueriesAnswerFromTheCatalogFetchedLast) {
    // The same query object is run before and after the fetch, showing that each run looks at the
    // current catalog.
    AssetQuery query(kSystemAppAssetType);
    query.addKeyValuePair("AppBundleID", "com.tamsor.TikloMusic");
    EXPECT_EQ(query.queryMetaDataSync(), kQueryResultNoCatalog);
    EXPECT_EQ(fetchCatalog(), kDownloadResultSuccess);
    testkit::Future<std::int64_t> answered;
    query.queryMetaData([answered](std::int64_t result) { answered.set(result); });
    EXPECT_EQ(answered.get().value_or(-1), kQueryResultSuccess);
    ASSERT_EQ(query.results().size(), 1u);
    EXPECT_EQ(query.results().front().assetId(), "music");
    EXPECT_EQ(query.results().front().state(), std::nullopt);  // not asked for
    auto music = find("com.tamsor.TikloMusic");
    ASSERT_TRUE(music);
    EXPECT_EQ(music->state(), kAssetStateNotPresent);
    // A catalog is present by now, so empty here means that no entry matched.
    EXPECT_FALSE(find("com.tamsor.Nothing"));

    catalog({});  // a newer catalog without the app
    EXPECT_EQ(fetchCatalog(), kDownloadResultSuccess);
    EXPECT_FALSE(find("com.tamsor.TikloMusic"));
    auto log = AssetServerForTesting::state();
    ASSERT_TRUE(log);
    // The last logged fetch is the latest one. DownloadOptions defaults to true, so false shows
    // that the caller's option was passed on.
    EXPECT_EQ(Value(log->at("CatalogDownloads")).array()->back().boolAt("Discretionary"), false);
}

TEST_F(AssetDownloadTest, ADownloadStreamsIntoTheConsumerAndStaysUntilPurged) {
    ASSERT_EQ(fetchCatalog(), kDownloadResultSuccess);
    auto music = find("com.tamsor.TikloMusic");
    ASSERT_TRUE(music);
    EXPECT_EQ(download(*music, "/private/var/tmp/out"), kDownloadResultSuccess);
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath("/private/var/tmp/out/Payload/Music.app/Info.plist")));
    // Queried again because `music` still holds the state from before the download.
    EXPECT_EQ(find("com.tamsor.TikloMusic")->state(), kAssetStateInstalled);
    // The new target directory makes no difference: the local copy decides the answer.
    EXPECT_EQ(download(*music, "/private/var/tmp/again"), kDownloadResultAlreadyHaveAsset);

    EXPECT_EQ(music->purge(), kPurgeResultSuccess);
    EXPECT_EQ(find("com.tamsor.TikloMusic")->state(), kAssetStateNotPresent);
    EXPECT_EQ(music->purge(), kPurgeResultNotPresent);
    // The purge makes a real download possible again, even through the Asset obtained before the
    // first one.
    EXPECT_EQ(download(*music, "/private/var/tmp/third"), kDownloadResultSuccess);
}

TEST_F(AssetDownloadTest, RefusalsFailuresAndScriptedResults) {
    ASSERT_EQ(fetchCatalog(), kDownloadResultSuccess);
    auto radio = find("com.tamsor.TikloRadio");  // its hash does not match the archive
    ASSERT_TRUE(radio);
    // The provider accepts the hash type, so the archive is streamed and the mismatch comes from
    // the extractor as a stream failure.
    EXPECT_EQ(download(*radio, "/private/var/tmp/radio"), kDownloadResultStreamFailed);
    // The failed stream leaves no installed asset, so the next attempt still reaches the provider
    // and is not answered as already present.
    EXPECT_EQ(find("com.tamsor.TikloRadio")->state(), kAssetStateNotPresent);

    testkit::Future<std::int64_t> refused;
    radio->startDownloadWithExtractor([](auto&&...) { return std::shared_ptr<zipextract::StreamConsumer>(); }, {},
                                      [refused](std::int64_t result) { refused.set(result); });
    EXPECT_EQ(refused.get().value_or(-1), kDownloadResultNoStreamConsumer);

    // Each scripted 10 is used up by one download and transfers nothing. The third download
    // therefore finds no local copy and really succeeds.
    ASSERT_TRUE(AssetServerForTesting::scriptDownloadResults("music", {10, 10}));
    auto music = find("com.tamsor.TikloMusic");
    EXPECT_EQ(download(*music, "/private/var/tmp/m"), kDownloadResultAlreadyHaveAsset);
    EXPECT_EQ(download(*music, "/private/var/tmp/m"), kDownloadResultAlreadyHaveAsset);
    EXPECT_EQ(download(*music, "/private/var/tmp/m"), kDownloadResultSuccess);

    server_->route("/music.zip", peers::http::Reply{.status = 404});
    // Without this purge the local copy from the third download would answer first, and the 404
    // would never be met.
    ASSERT_EQ(music->purge(), kPurgeResultSuccess);
    EXPECT_EQ(download(*music, "/private/var/tmp/n"), kDownloadResultFailed);
}

TEST_F(AssetDownloadTest, AFixtureCatalogIsReadFromItsFile) {
    const std::string path = "/private/var/tmp/catalog.plist";
    // Written as a binary property list, while the server sends XML, so the two sources cover both
    // encodings. The "00" hash does no harm because nothing is downloaded here.
    ASSERT_TRUE(common::fs::writeFileAtomically(
        common::fs::hostPath(path),
        common::plist::writeBinary(Value(Dictionary{{kAssetsKey, common::Array{entry("music", "com.tamsor.TikloMusic", "00")}}})).value(),
        0644));
    // Replaces the HTTPS source set in SetUp. The path begins with a slash, so the URL has three
    // after "file:", and a file needs no anchor.
    ASSERT_TRUE(AssetServerForTesting::setCatalogSource(kSystemAppAssetType, "file://" + path, std::nullopt));
    EXPECT_EQ(fetchCatalog(), kDownloadResultSuccess);
    EXPECT_TRUE(find("com.tamsor.TikloMusic"));
}

}  // namespace
}  // namespace platform::assetdownload
