#include "libs/messages/systemsettings/ProfileInfoConversion.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"

namespace systemsettings {
namespace {

constexpr common::Log kConversionLog{"com.tamsor.profileinfotest", "conversion"};

TEST(ProfileInfoConversionTest, RecordsAndDescriptionsGoBothWays) {
    const pairedmessaging::KeyedArchiverUtil archiver(kConversionLog);
    platform::profiles::ProfileInfo info{"Name", "About", "com.example.profile", "U-1", "Example", common::Date{1000}};
    auto record = profileRecordFromInfo(info, archiver);
    ASSERT_TRUE(record->hasExpiryDate());
    auto back = profileInfoFromRecord(*record, archiver);
    EXPECT_EQ(back.friendlyName, "Name");
    EXPECT_EQ(back.profileDescription, "About");
    EXPECT_EQ(back.identifier, "com.example.profile");
    EXPECT_EQ(back.UUID, "U-1");
    EXPECT_EQ(back.organization, "Example");
    EXPECT_EQ(back.expiryDate, common::Date{1000});

    info.expiryDate.reset();
    info.organization.reset();
    record = profileRecordFromInfo(info, archiver);
    EXPECT_FALSE(record->hasExpiryDate());
    EXPECT_FALSE(record->hasOrganization());
    EXPECT_FALSE(profileInfoFromRecord(*record, archiver).expiryDate);

    common::log::Capture capture;
    record->setExpiryDate(common::Bytes{1, 2, 3});
    back = profileInfoFromRecord(*record, archiver);
    EXPECT_FALSE(back.expiryDate);
    EXPECT_EQ(back.friendlyName, "Name");
    EXPECT_TRUE(capture.contains("unarchiving expected classes"));
}

}  // namespace
}  // namespace systemsettings
