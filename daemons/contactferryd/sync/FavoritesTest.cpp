// The favourites list: a received list installed with the store's record numbers, recorded as
// the last synced list and announced; the current list written for the phone, without the
// entries an older phone cannot take.

#include "daemons/contactferryd/sync/Favorites.h"

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"

namespace contactferryd {
namespace {

std::shared_ptr<contactferry::ABSPBFavoritesEntry> entry(std::optional<std::string> guid, std::int32_t type, std::optional<std::string> value) {
    auto e = std::make_shared<contactferry::ABSPBFavoritesEntry>();
    e->setGuid(std::move(guid));
    e->setEntryType(type);
    e->setAbIdentifier(3);
    e->setProperty(4);
    e->setValue(std::move(value));
    e->setName("Name");
    e->setLabel("Label");
    return e;
}

class FavoritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/Library/Preferences"));
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/pairing"));
        interface_.mutateSync([](contacts::ContactStore&, contacts::SaveRequest& r) {
            contacts::Contact known;
            known.identifier = "KNOWN";
            r.addContact(known);
            return false;
        });
    }
    ABSSyContainer received(std::vector<std::shared_ptr<contactferry::ABSPBFavoritesEntry>> entries) {
        auto favorites = std::make_shared<contactferry::ABSPBFavoritesSyncObject>();
        favorites->setEntrys(std::move(entries));
        contactferry::ABSPBSyncObject envelope;
        envelope.setFavoritesSyncObject(favorites);
        return ABSSyContainer(envelope.data(), ChangeKind::Modify);
    }

    common::testing::TempDeviceRoot root_;
    ABSContactsInterface& interface_ = ABSContactsInterface::sharedInstance();
    ABSFavoritesFiles files_{.previous = std::string("/var/mobile/pairing/Favorites.previous")};
    ABSFavoritesSyncManager manager_{files_, interface_};
};

TEST_F(FavoritesTest, AReceivedListIsInstalledWithRecordNumbersAndBecomesTheLastSyncedList) {
    common::log::Capture capture;
    manager_.replace(received({entry("KNOWN", 1, "+48 600"), entry("UNKNOWN", -1, std::nullopt)}));
    const common::Array list = readFavoritesList(files_.speedDial);
    ASSERT_EQ(list.size(), 2u);
    const common::Dictionary& known = *list[0].dictionary();
    EXPECT_GT(*known.at("ABUid").asInt64(), 0);
    EXPECT_EQ(*known.at("ABDatabaseUUID").string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(*known.at("Value").string(), "+48 600");
    const common::Dictionary& unknown = *list[1].dictionary();
    EXPECT_EQ(*unknown.at("ABUid").asInt64(), -1);
    EXPECT_FALSE(unknown.contains("ABDatabaseUUID"));
    EXPECT_FALSE(unknown.contains("Value"));
    EXPECT_TRUE(capture.contains("Favorites has nil value detected during sync."));
    EXPECT_TRUE(capture.contains("Favorites updated. Sending notification"));
    EXPECT_EQ(readFavoritesList(*files_.previous), list);
    EXPECT_TRUE(ABSFavoritesDiffObject(files_).matches(ABSFavoritesSyncObject(files_, interface_)));

    manager_.deleteReality();
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(files_.speedDial)));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(*files_.previous)));
}

TEST_F(FavoritesTest, TheCurrentListIsSentWholeWithoutTypeMinusOneForAnOlderPhone) {
    manager_.replace(received({entry("KNOWN", 1, "+48 600"), entry("UNKNOWN", -1, "x")}));
    const ABSFavoritesSyncObject current(files_, interface_);
    EXPECT_EQ(ABSFavoritesSyncObject::favoritesCount(files_), 2u);
    for (const auto& [build, count] : {std::pair<const char*, std::size_t>{"13V120", 1}, {"14A100", 2}, {"", 2}}) {
        SCOPED_TRACE(build);
        common::Dictionary options;
        if (*build) options["remote"] = std::string(build);
        auto envelope = contactferry::ABSPBSyncObject::fromData(*current.createProtobufWithOptions(options));
        ASSERT_TRUE(envelope && envelope->favoritesSyncObject());
        ASSERT_EQ(envelope->favoritesSyncObject()->entrysCount(), count);
        // The known contact's identifier; an unknown one gets a new one.
        EXPECT_EQ(envelope->favoritesSyncObject()->entryAtIndex(0)->guid(), "KNOWN");
        if (count == 2) {
            EXPECT_NE(envelope->favoritesSyncObject()->entryAtIndex(1)->guid(), "UNKNOWN");
        }
    }
    // An empty or missing list is a message without entries.
    manager_.deleteReality();
    auto empty = contactferry::ABSPBSyncObject::fromData(*ABSFavoritesSyncObject(files_, interface_).createProtobufWithOptions({}));
    ASSERT_TRUE(empty && empty->favoritesSyncObject());
    EXPECT_EQ(empty->favoritesSyncObject()->entrysCount(), 0u);
}

}  // namespace
}  // namespace contactferryd
