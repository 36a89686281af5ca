#include "libs/holletcontainer/HLTGlobalConfiguration.h"

#include "libs/holletcontainer/HLTContainerTestSupport.h"

namespace hollet {
namespace {

class HLTGlobalConfigurationTest : public testing::ContainerLibraryTest {
protected:
    HLTGlobalConfiguration& config() { return HLTGlobalConfiguration::sharedInstance(); }
};

TEST(HLTClassRuleTest, BundlesTakeUser33SystemsTake499DataTakeAnyone) {
    struct Case {
        std::uint64_t containerClass;
        std::uint32_t user;
        bool valid;
    };
    const Case cases[] = {{1, 33, true},  {1, 501, false}, {8, 33, true},  {2, 33, true},  {2, 0, true},
                          {11, 501, true}, {12, 499, true}, {12, 0, false}, {13, 501, false}, {13, 499, true},
                          {0, 501, false}, {14, 33, false}, {14, 499, false}};
    for (const Case& c : cases)
        EXPECT_EQ(HLTIsUserIdValidForClass(c.containerClass, c.user), c.valid) << c.containerClass << "/" << c.user;
}

TEST_F(HLTGlobalConfigurationTest, ClassDirectoriesLieWhereTheirClassSaysAndAreCreated) {
    struct Case {
        std::uint32_t user;
        std::uint64_t containerClass;
        bool transient;
        const char* path;
        uid_t owner;
    };
    const Case cases[] = {
        {501, 1, false, "/private/var/containers/Bundle/Application", 33},
        {0, 1, true, "/private/var/containers/Temp/Bundle/Application", 33},
        {499, 12, true, "/private/var/root/Library/Caches/com.tamsor.holletd/Temp/Data/System", 0},
        {501, 2, false, "/private/var/mobile/Containers/Data/Application", 501},
        {501, 7, true, "/private/var/mobile/Library/Caches/com.tamsor.holletd/Temp/Shared/AppGroup", 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(config().containerDirectoryURLForUser(c.user, c.containerClass, c.transient), c.path);
        EXPECT_TRUE(S_ISDIR(lstatOf(c.path).st_mode));
        EXPECT_EQ(lstatOf(c.path).st_uid, c.owner);
    }
    EXPECT_EQ(config().containerDirectoryURLForUser(501, 0, false), "");
    EXPECT_EQ(config().containerDirectoryURLForUser(501, 14, false), "");
    EXPECT_TRUE(capture_.contains("Invalid class for a per user container directory: 14"));
}

TEST_F(HLTGlobalConfigurationTest, UsersAbove500StageInTheirOwnHome) {
    EXPECT_EQ(config().stagingDirectoryURLForUser(500), "/private/var/root/Library/Caches/com.tamsor.holletd/Staging");
    EXPECT_EQ(config().stagingDirectoryURLForUser(501), "/private/var/mobile/Library/Caches/com.tamsor.holletd/Staging");
    EXPECT_EQ(config().currentMobileUserId(), 501u);
    EXPECT_FALSE(config().getPerUserConfigurationForUserId(777).existsUserBaseDirectory());
    EXPECT_EQ(config().getPerUserConfigurationForUserId(777).userBaseDirectory(), "");
}

TEST_F(HLTGlobalConfigurationTest, ADirectoryThatCannotBeMadeIsStillReturnedAndLoggedEachTime) {
    writeFile("/private/var/root/Library/Caches/com.tamsor.holletd/Dead");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(config().deathrowDirectory(), "/private/var/root/Library/Caches/com.tamsor.holletd/Dead");
    EXPECT_EQ(capture_.count({.text = "Failed to create deathrow dir at \"/private/var/root/Library/Caches/com.tamsor.holletd/Dead\""}),
              2u);
    EXPECT_EQ(config().legacyTransientBundleDirectory(), "");
    EXPECT_EQ(HLTGlobalConfiguration::appUserDataItemNames(),
              (std::vector<std::string>{"Documents", "Library", "tmp", "Pursekit"}));
}

}  // namespace
}  // namespace hollet
