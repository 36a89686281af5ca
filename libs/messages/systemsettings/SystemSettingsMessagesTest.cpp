// The purge, about, device-control, legal, locales, accounts and profile messages: their
// encodings and the decoding edge cases peers rely on.
#include <gtest/gtest.h>

#include <functional>

#include "libs/messages/systemsettings/SystemSettingsAbout.msg.h"
#include "libs/messages/systemsettings/SystemSettingsAccounts.msg.h"
#include "libs/messages/systemsettings/SystemSettingsDeviceControl.msg.h"
#include "libs/messages/systemsettings/SystemSettingsLegal.msg.h"
#include "libs/messages/systemsettings/SystemSettingsLocales.msg.h"
#include "libs/messages/systemsettings/SystemSettingsProfiles.msg.h"
#include "libs/messages/systemsettings/SystemSettingsPurge.msg.h"
#include "platform/pb/DataReader.h"
#include "platform/pb/tests/HexBytes.h"

namespace systemsettings {
namespace {

using pbtest::hexBytes;
using pbtest::hexString;

bool decodeMessage(platform::pb::Message& message, const std::string& hex) {
    const common::Bytes bytes = hexBytes(hex);
    platform::pb::DataReader reader(bytes);
    return message.readFrom(reader);
}

template <class M>
std::shared_ptr<platform::pb::Message> make(std::function<void(M&)> fill = {}) {
    auto message = std::make_shared<M>();
    if (fill) fill(*message);
    return message;
}

TEST(SystemSettingsMessagesTest, Encodings) {
    struct Case {
        const char* what;
        std::shared_ptr<platform::pb::Message> message;
        const char* expected;
    };
    const Case cases[] = {
        {"empty purge request", make<YSSUsagePurgeBundleReqMsg>(), ""},
        {"purge response without error", make<YSSUsagePurgeBundleRespMsg>(), ""},
        {"about response with every field 0",
         make<YSSAboutInfoRespMsg>([](auto& m) {
             m.setAvailableStorageInBytes(0), m.setNumberOfApps(0), m.setNumberOfSongs(0), m.setNumberOfPhotos(0);
             m.setBatteryCurrentCapacity(0), m.setBatteryIsCharging(false);
         }),
         "08 00 10 00 18 00 20 00 28 00 30 00"},
        {"airplane on", make<YSSAirplaneModeMsg>([](auto& m) { m.setEnabled(true); }), "08 01"},
        {"airplane off is written", make<YSSAirplaneModeMsg>(), "08 00"},
        {"unflagged obliterate", make<YSSObliterateMsg>(), ""},
        {"reboot", make<YSSRebootDeviceMsg>(), ""},
        {"addUrlToSAR false is flagged", make<YSSLegalDocumentsReqMsg>([](auto& m) { m.setAddUrlToSAR(false); }), "18 00"},
        {"preferred languages en fr",
         make<YSSLegalDocumentsReqMsg>([](auto& m) { m.addPreferredLanguages("en"), m.addPreferredLanguages("fr"); }),
         "12 02 65 6E 12 02 66 72"},
        {"cleared list writes nothing",
         make<YSSLegalDocumentsReqMsg>([](auto& m) { m.addPreferredLanguages("en"), m.clearPreferredLanguages(); }), ""},
        {"empty licence is present", make<YSSLegalDocumentsRespMsg>([](auto& m) { m.setLicense(common::Bytes{}); }), "0A 00"},
        {"sarUrlAdded", make<YSSLegalDocumentsRespMsg>([](auto& m) { m.setSarUrlAdded(true); }), "28 01"},
        {"default calendar",
         make<YSSLocalesInfoRespMsgDefaultCal>([](auto& m) { m.setLocale("*_TH"), m.setCalendar("buddhist"); }),
         "0A 04 2A 5F 54 48 12 08 62 75 64 64 68 69 73 74"},
        {"request for all accounts", make<YSSAccountsInfoReqMsg>(), ""},
        {"no accounts", make<YSSAccountsInfoRespMsg>(), ""},
        {"primary maker account", make<YSSAccountsInfoRespMsgAccountInfo>([](auto& m) { m.setXa_primaryAccount(true); }),
         "38 01"},
        {"only authenticated false", make<YSSAccountsInfoRespMsgAccountInfo>([](auto& m) { m.setAuthenticated(false); }),
         "20 00"},
        {"account fields in number order",
         make<YSSAccountsInfoRespMsgAccountInfo>([](auto& m) {
             m.setXa_isManaged(true), m.setType("t"), m.setDSID("d"), m.setIdentifier("i");
         }),
         "0A 01 69 1A 01 64 32 01 74 40 01"},
        {"no profiles at all", make<YSSProfilesInfoRespMsg>(), ""},
        {"remove response", make<YSSRemoveProfileRespMsg>(), ""},
        {"install request with an empty document",
         make<YSSInstallProfileReqMsg>([](auto& m) { m.setProfileData(common::Bytes{}); }), "0A 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hexString(c.message->data()), c.expected);
    }
}

TEST(SystemSettingsMessagesTest, DecodingEdgeCases) {
    YSSAirplaneModeMsg airplane;
    EXPECT_TRUE(decodeMessage(airplane, "08 02"));
    EXPECT_TRUE(airplane.enabled());
    YSSAirplaneModeMsg withoutField;
    EXPECT_TRUE(decodeMessage(withoutField, ""));
    EXPECT_FALSE(withoutField.enabled());

    YSSObliterateMsg obliterate;
    EXPECT_FALSE(decodeMessage(obliterate, "08"));
    EXPECT_TRUE(obliterate.hasCapability());
    EXPECT_FALSE(obliterate.capability());

    YSSSetDeviceNameReqMsg name;
    EXPECT_TRUE(decodeMessage(name, ""));
    EXPECT_FALSE(name.name().has_value());

    YSSUsagePurgeBundleReqMsg purge;
    EXPECT_TRUE(decodeMessage(purge, ""));
    EXPECT_FALSE(purge.hasBundleIdentifier());

    YSSAboutInfoRespMsg about;
    EXPECT_TRUE(decodeMessage(about, "30 01"));
    EXPECT_TRUE(about.hasBatteryIsCharging());
    EXPECT_FALSE(about.hasAvailableStorageInBytes() || about.hasNumberOfApps() || about.hasNumberOfPhotos());
    EXPECT_EQ(about.dictionaryRepresentation().description(), common::Value(common::Dictionary{{"batteryIsCharging", true}}).description());

    YSSLegalDocumentsRespMsg legal;
    EXPECT_TRUE(decodeMessage(legal, "0A 00 28 80 01"));
    EXPECT_TRUE(legal.hasLicense());
    EXPECT_TRUE(legal.sarUrlAdded()) << "a several-byte varint with a bit set is true";

    YSSLocalesInfoRespMsgDefaultCal calendar;
    EXPECT_TRUE(decodeMessage(calendar, "12 01 78"));
    EXPECT_FALSE(calendar.locale().has_value());
    EXPECT_EQ(calendar.dictionaryRepresentation().find("locale"), nullptr);

    YSSLocalesInfoRespMsg locales;
    EXPECT_FALSE(decodeMessage(locales, "2A 03 0A 01 78 2A 09"));
    EXPECT_EQ(locales.defaultCalendarsCount(), 2u) << "the record cut short is kept, empty";

    YSSAccountsInfoRespMsg accounts;
    EXPECT_FALSE(decodeMessage(accounts, "0A 02 20 01 0A 05 20"));
    EXPECT_EQ(accounts.accountsCount(), 2u);

    YSSProfileDataReqMsg data;
    EXPECT_TRUE(decodeMessage(data, "0A 01 61 0A 01 62"));
    EXPECT_EQ(data.identifier(), "b");

    YSSProfilesInfoRespMsg twice;
    EXPECT_TRUE(decodeMessage(twice, "0A 03 0A 01 61 0A 03 1A 01 62"));
    ASSERT_TRUE(twice.mdmProfile());
    EXPECT_FALSE(twice.mdmProfile()->hasFriendlyName());
    EXPECT_EQ(twice.mdmProfile()->identifier(), "b");
}

TEST(SystemSettingsMessagesTest, ListsPresenceAndEquality) {
    YSSLegalDocumentsReqMsg cleared, never;
    cleared.addPreferredLanguages("en");
    cleared.clearPreferredLanguages();
    EXPECT_FALSE(cleared.isEqual(never));
    ASSERT_NE(cleared.dictionaryRepresentation().find("preferredLanguages"), nullptr);

    YSSLocalesInfoRespMsg locales;
    locales.setSupportedCalendars(std::vector<std::string>{});
    locales.setDefaultCalendars(std::vector<std::shared_ptr<YSSLocalesInfoRespMsgDefaultCal>>{});
    EXPECT_NE(locales.dictionaryRepresentation().find("supportedCalendars"), nullptr);
    EXPECT_EQ(locales.dictionaryRepresentation().find("defaultCalendars"), nullptr);

    YSSLocalesInfoRespMsgNumberingSystemsForLocale numbering;
    numbering.setLocaleIdentifier("ar");
    numbering.addNumberingSystem("arab");
    EXPECT_NE(numbering.dictionaryRepresentation().find("numberingSystem"), nullptr);

    YSSLocalesInfoRespMsgDefaultCal source, destination;
    destination.setCalendar("x");
    source.setLocale("*_TH");
    source.copyTo(destination);
    EXPECT_FALSE(destination.calendar().has_value());

    YSSAccountsInfoRespMsgAccountInfo a, b;
    a.setAuthenticated(true), b.setAuthenticated(false);
    a.setHasAuthenticated(false), b.setHasAuthenticated(false);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());

    YSSProfileDataRespMsg dataResponse;
    YSSInstallProfileReqMsg install;
    dataResponse.setProfileData(common::Bytes{1});
    install.setProfileData(common::Bytes{1});
    EXPECT_FALSE(dataResponse.isEqual(install));

    YSSAirplaneModeMsg on;
    on.setEnabled(true);
    EXPECT_EQ(on.hash(), 2654435761u);
    EXPECT_EQ(YSSAirplaneModeMsg().hash(), 0u);

    YSSProfilesInfoRespMsgProfileInfo profile;
    profile.setUUID("u");
    EXPECT_NE(profile.dictionaryRepresentation().find("UUID"), nullptr);

    YSSProfilesInfoRespMsg mine, theirs;
    auto mineRecord = std::make_shared<YSSProfilesInfoRespMsgProfileInfo>();
    mineRecord->setFriendlyName("mine");
    auto theirRecord = std::make_shared<YSSProfilesInfoRespMsgProfileInfo>();
    theirRecord->setIdentifier("id");
    mine.setMdmProfile(mineRecord);
    theirs.setMdmProfile(theirRecord);
    mine.mergeFrom(theirs);
    EXPECT_EQ(mine.mdmProfile(), mineRecord);
    EXPECT_EQ(mineRecord->identifier(), "id");
    EXPECT_EQ(mineRecord->friendlyName(), "mine");
}

}  // namespace
}  // namespace systemsettings
