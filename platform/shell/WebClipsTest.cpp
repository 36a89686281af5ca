// Web clips on disk and on the home screen, and identifiers that would leave their folder.
#include "platform/shell/WebClips.h"

#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"

namespace platform::shell {
namespace {

using ::testing::ElementsAre;

TEST(WebClipsTest, AClipWrittenToDiskReadsBackAndShowsOnceOnTheHomeScreen) {
    common::testing::TempDeviceRoot root;
    WebClip clip = WebClip::webClipWithIdentifier("clip1");
    clip.setPageURL("https://example.com/");
    clip.setTitle("Example");
    clip.setFullScreen(true);
    clip.setRemovalDisallowed(true);
    clip.setIconImage({1, 2, 3}, true);
    ASSERT_TRUE(clip.createOnDisk());
    const auto clips = WebClip::webClips();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].identifier(), "clip1");
    EXPECT_EQ(clips[0].pageURL(), "https://example.com/");
    EXPECT_EQ(clips[0].title(), "Example");
    EXPECT_TRUE(clips[0].fullScreen());
    EXPECT_TRUE(clips[0].removalDisallowed());
    EXPECT_EQ(clips[0].iconData(), (common::Bytes{1, 2, 3}));
    EXPECT_TRUE(clips[0].iconIsPrecomposed());

    ASSERT_TRUE(addWebClipToHomeScreen("clip1"));
    ASSERT_TRUE(addWebClipToHomeScreen("clip1"));
    ASSERT_TRUE(addWebClipToHomeScreen("clip2"));
    EXPECT_THAT(homeScreenWebClips(), ElementsAre("clip1", "clip2"));
    ASSERT_TRUE(removeWebClipFromHomeScreen("clip1"));
    ASSERT_TRUE(removeWebClipFromHomeScreen("absent"));
    EXPECT_THAT(homeScreenWebClips(), ElementsAre("clip2"));

    ASSERT_TRUE(clip.removeFromDisk());
    ASSERT_TRUE(clip.removeFromDisk());
    EXPECT_TRUE(WebClip::webClips().empty());
}

TEST(WebClipsTest, IdentifiersThatAreNoSingleNameAreRefused) {
    common::testing::TempDeviceRoot root;
    for (const char* bad : {"", "../x", "a/b", "..", ".hidden"}) {
        EXPECT_FALSE(WebClip::webClipWithIdentifier(bad).createOnDisk()) << bad;
        EXPECT_FALSE(addWebClipToHomeScreen(bad)) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/private/var/mobile/Library/x.webclip")));
}

}  // namespace
}  // namespace platform::shell
