#include "daemons/holletd/HLTContainerCache.h"

#include "libs/holletcontainer/HLTContainerTestSupport.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "platform/sandbox/UserState.h"

namespace hollet {
namespace {

namespace stdfs = std::filesystem;

// The cache is the process's: this test keeps to one class no other test of the binary uses.
constexpr std::uint64_t kClass = 9;
constexpr const char* kClassDirectory = "/private/var/mobile/Containers/Data/XPCService";

class HLTContainerCacheTest : public testing::ContainerLibraryTest {
protected:
    static std::string plant(const char* directoryName, const std::string& identifier, const char* uuid) {
        HLTMetadata m;
        m.uid = 501;
        m.identifier = identifier;
        m.uuid = *common::Uuid::parse(uuid);
        m.url = std::string(kClassDirectory) + "/" + directoryName;
        m.containerClass = kClass;
        stdfs::create_directories(host(m.url));
        EXPECT_TRUE(m.writeMetadataToDisk());
        return m.url;
    }
};

TEST_F(HLTContainerCacheTest, ABuiltClassKeepsTheFirstOfDuplicatesSkipsBadRecordsAndDropsVanishedOnes) {
    auto& cache = HLTContainerCache::sharedInstance();
    const std::string first = plant("1AAAAAAA-0000-4000-8000-000000000000", "com.example.dup", "11111111-1111-4111-8111-111111111111");
    plant("2BBBBBBB-0000-4000-8000-000000000000", "com.example.dup", "22222222-2222-4222-8222-222222222222");
    const std::string lone = plant("3CCCCCCC-0000-4000-8000-000000000000", "com.example.lone", "33333333-3333-4333-8333-333333333333");
    writeFile(std::string(kClassDirectory) + "/4DDDDDDD-0000-4000-8000-000000000000/" + kMetadataFileName, "garbage");

    auto dup = cache.containerForUser(501, kClass, "com.example.dup", false);
    ASSERT_TRUE(dup) << dup.error().description();
    EXPECT_EQ((*dup)->url, first);
    EXPECT_EQ((*dup)->uuid.string(), "11111111-1111-4111-8111-111111111111");
    auto all = cache.allContainerIdentifiersForUser(501, kClass, false);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<std::string>{"com.example.dup", "com.example.lone"}));
    auto item = platform::sandbox::userStateItem(501, platform::sandbox::kUserStateDataContainer, "com.example.lone");
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->path, lone);

    // A container whose metadata went away leaves the cache (and the sandbox) when next asked for.
    stdfs::remove(host(lone + "/" + kMetadataFileName));
    auto gone = cache.containerForUser(501, kClass, "com.example.lone", false);
    ASSERT_FALSE(gone);
    EXPECT_EQ(errorNumber(gone.error()), 44u);
    auto again = cache.containerForUser(501, kClass, "com.example.lone", false);
    ASSERT_FALSE(again);
    EXPECT_EQ(errorNumber(again.error()), 21u);
    item = platform::sandbox::userStateItem(501, platform::sandbox::kUserStateDataContainer, "com.example.lone");
    ASSERT_TRUE(item);
    EXPECT_FALSE(*item);
}

TEST_F(HLTContainerCacheTest, ClassesAndUsersOutsideTheirRulesAreRefused) {
    auto& cache = HLTContainerCache::sharedInstance();
    EXPECT_EQ(errorNumber(cache.containerForUser(501, 0, "x", false).error()), 47u);
    EXPECT_EQ(errorNumber(cache.containerForUser(501, 14, "x", false).error()), 47u);
    EXPECT_EQ(errorNumber(cache.containerForUser(501, 1, "x", false).error()), 43u);  // bundles belong to 33
}

}  // namespace
}  // namespace hollet
