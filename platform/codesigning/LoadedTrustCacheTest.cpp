// Trust caches loaded at run time: a mounted image's ".TrustCache" goes through the disk-image
// stand-in into the code-signing integrity facility, whose cdhashes the validation then trusts
// as it trusts the static cache's, until the next boot.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedDrivers.h"
#include "platform/diskimages/DiskImages.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace platform::codesigning {
namespace {

constexpr const char* kMount = "/private/var/mnt/devimage";
constexpr const char* kTool = "/private/var/mnt/devimage/usr/bin/imagetool";

class LoadedTrustCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_THAT(device_.boot(), testkit::Succeeded());
        common::fs::setDeviceRootForProcess(device_.root());
    }
    void write(std::string_view devicePath, const common::Bytes& bytes) {
        std::filesystem::create_directories(device_.host(devicePath).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(device_.host(devicePath), bytes, 0755));
    }
    // The image's tool signed ad hoc; its cdhash.
    common::Bytes imageTool() {
        common::Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
        elf.resize(4096, 0x42);
        write(kTool, elf);
        auto cdhash = signExecutable(device_.host(kTool).string(), SigningRequest{"com.example.imagetool", {}, std::nullopt, std::nullopt});
        EXPECT_TRUE(cdhash);
        return cdhash ? *cdhash : common::Bytes{};
    }
    static TTRStatus validateTrustCached(std::string_view path) {
        common::Dictionary info;
        return TTRValidateSignatureAndCopyInfo(path, {{std::string(kTTRValidationOptionTrustCacheOnly), true}}, &info);
    }

    testkit::Device device_;
};

TEST_F(LoadedTrustCacheTest, AMountedImagesTrustCacheTrustsItsCodeUntilTheNextBoot) {
    const common::Bytes cdhash = imageTool();
    write(std::string(kMount) + "/" + std::string(diskimages::kTrustCacheName), encodeTrustCache({cdhash}));
    EXPECT_EQ(validateTrustCached(kTool), kTTRErrorNotInTrustCache);
    EXPECT_EQ(isInTrustCache(cdhash), false);

    ASSERT_THAT(diskimages::mountImage(kMount), testkit::Succeeded());
    EXPECT_EQ(validateTrustCached(kTool), kTTRSuccess);
    EXPECT_EQ(isInTrustCache(cdhash), true);
    auto facility = device::Device::shared().matchServices(device::ServiceMatch::byClass(std::string(device::integrity_facility::kServiceClass)));
    ASSERT_TRUE(facility && facility->size() == 1);
    const common::Value* loaded = facility->front().find("Properties")->find(device::integrity_facility::kLoadedCDHashesProperty);
    ASSERT_TRUE(loaded && loaded->array());
    EXPECT_EQ(*loaded->array(), common::Array{common::Value(cdhash)});

    device_.shutdown();
    ASSERT_THAT(device_.boot(), testkit::Succeeded());
    EXPECT_EQ(validateTrustCached(kTool), kTTRErrorNotInTrustCache) << "a reboot clears the loaded caches";
}

TEST_F(LoadedTrustCacheTest, AMalformedTrustCacheIsRefusedAndItsImageNotMounted) {
    const common::Bytes cdhash = imageTool();
    common::Bytes truncated = encodeTrustCache({cdhash});
    truncated.pop_back();
    write(std::string(kMount) + "/" + std::string(diskimages::kTrustCacheName), truncated);
    EXPECT_FALSE(diskimages::mountImage(kMount));
    EXPECT_FALSE(diskimages::isMountedDiskImage(kMount));
    EXPECT_EQ(validateTrustCached(kTool), kTTRErrorNotInTrustCache);
    EXPECT_FALSE(loadTrustCache(common::Bytes{'T', 'S', 'T', 'C', 0, 0, 0, 1}));
    EXPECT_EQ(isInTrustCache(cdhash), false);
}

}  // namespace
}  // namespace platform::codesigning
