#include <gtest/gtest.h>

#include <random>

#include "common/archive/ArchivedString.h"
#include "common/archive/KeyedArchive.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/install/KXBundleMetadata.h"
#include "platform/install/KestorInstallerProtocol.h"

namespace platform::install {
namespace {

class KXBundleMetadataTest : public ::testing::Test {
protected:
    static std::filesystem::path host(const std::string& devicePath) { return common::fs::hostPath(devicePath); }
    static bool isInstallerError(const common::Error& e, std::int64_t code) { return e.is(kKXInstallerErrorDomain, code); }

    common::testing::TempDeviceRoot root_;
    const std::string path_ = "/private/var/BundleMetadata.plist";
};

TEST_F(KXBundleMetadataTest, RecordsRoundTripThroughTheirFileFieldByField) {
    KXBundleMetadata full;
    full.installDate = common::Date{820000000.5};
    full.installBuildVersion = "16R123";
    full.installType = 7;
    full.placeholderFailureReason = 3;
    full.placeholderFailureUnderlyingError = common::Error("KXInstallerErrorDomain", 26, {{"LegacyErrorString", common::Value("x")}});
    full.placeholderFailureUnderlyingErrorSource = 0xFFFFFFFFu;
    full.wristelAppExecutableHash = "abc123";
    for (const KXBundleMetadata& record : {KXBundleMetadata{}, full}) {
        ASSERT_TRUE(record.serializeToURL(path_));
        auto read = KXBundleMetadata::metadataFromURL(path_);
        ASSERT_TRUE(read) << read.error().description();
        EXPECT_EQ(*read, record) << read->description() << "\n" << record.description();
    }
    EXPECT_EQ(common::fs::protectionClass(host(path_)).value(), common::fs::ProtectionClass::None);

    KXBundleMetadata other = full;
    other.placeholderFailureUnderlyingErrorSource = 1;
    EXPECT_FALSE(other == full);
    EXPECT_NE(full.description().find("installBuildVersion=16R123, installType=7, placeholderFailureReason=3"), std::string::npos)
        << full.description();
    EXPECT_NE(KXBundleMetadata{}.description().find("installDate=(null), installBuildVersion=(null)"), std::string::npos);
}

TEST_F(KXBundleMetadataTest, AMissingFileIsTheObjectLibrarysErrorAndDamagedOnesAre130) {
    common::log::Capture capture;
    auto missing = KXBundleMetadata::metadataFromURL(path_);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(common::kObjectLibraryErrorDomain, 260));
    EXPECT_FALSE(capture.contains("bundle metadata"));

    // A keyed archive of another class.
    auto other = common::archive::archive(common::archive::ArchivedString("not a record"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(common::fs::writeFileAtomically(host(path_), *common::plist::write(*other, common::plist::Format::Binary)));
    auto wrongClass = KXBundleMetadata::metadataFromURL(path_);
    ASSERT_FALSE(wrongClass);
    EXPECT_TRUE(isInstallerError(wrongClass.error(), 130));
    EXPECT_EQ(wrongClass.error().localizedDescription(), "Failed to decode bundle metadata from " + path_);

    std::mt19937 random(7);
    std::string noise(512, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    ASSERT_TRUE(common::fs::writeFileAtomically(host(path_), noise));
    auto damaged = KXBundleMetadata::metadataFromURL(path_);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(isInstallerError(damaged.error(), 130));
    EXPECT_EQ(damaged.error().localizedDescription(), "Failed to read bundle metadata from " + path_);
    EXPECT_TRUE(capture.contains("Failed to read bundle metadata from " + path_));
}

TEST_F(KXBundleMetadataTest, AFailedWriteIsError4AndKeepsTheOldFile) {
    KXBundleMetadata record;
    record.installType = 1;
    ASSERT_TRUE(record.serializeToURL(path_));
    auto failed = KXBundleMetadata{}.serializeToURL("/private/var/none/BundleMetadata.plist");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(isInstallerError(failed.error(), 4));
    EXPECT_EQ(failed.error().localizedDescription(), "Failed to write serialized KXBundleMetadata to /private/var/none/BundleMetadata.plist");
    EXPECT_EQ(KXBundleMetadata::metadataFromURL(path_)->installType, 1u);
}

}  // namespace
}  // namespace platform::install
