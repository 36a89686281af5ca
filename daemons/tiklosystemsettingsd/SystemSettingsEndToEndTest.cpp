// tiklosystemsettingsd as the phone and local clients meet it: the real launcher in a temporary
// device root with the paired-device link, the alert daemon and the device simulator; the phone
// scripted on the system-settings channel; the stand-ins' fixtures written and read back here.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "common/archive/ArchivedError.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSMessageTypes.h"
#include "libs/messages/systemsettings/SystemSettingsAbout.msg.h"
#include "libs/messages/systemsettings/SystemSettingsAccounts.msg.h"
#include "libs/messages/systemsettings/SystemSettingsDeviceControl.msg.h"
#include "libs/messages/systemsettings/SystemSettingsLegal.msg.h"
#include "libs/messages/systemsettings/SystemSettingsLocales.msg.h"
#include "libs/messages/systemsettings/SystemSettingsProfiles.msg.h"
#include "libs/messages/systemsettings/SystemSettingsPurge.msg.h"
#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"
#include "libs/pairedmessaging/KeyedArchiverUtil.h"
#include "platform/accounts/AccountStore.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/device/SystemControls.h"
#include "platform/notify/Notify.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "libs/prefsync/testing/RecordingPrefSyncServer.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/profiles/InstalledProfiles.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tiklosystemsettingsd {
namespace {

namespace companion = platform::companion;
using common::Dictionary;
using common::Value;
using platform::testkit::Succeeded;
using namespace systemsettings;

constexpr const char* kLabel = "com.tamsor.tiklosystemsettingsd";
constexpr std::uint64_t kGB = 1000ull * 1000 * 1000;
constexpr common::Log kTestLog{"com.tamsor.systemsettingstest", "test"};

common::Result<void> writePlist(const std::filesystem::path& host, const Value& value) {
    std::filesystem::create_directories(host.parent_path());
    TRY_ASSIGN(auto bytes, common::plist::write(value, common::plist::Format::Xml));
    return common::fs::writeFileAtomically(host, bytes, 0644);
}

void setDomainValue(std::string_view domain, std::string_view key, Value value) {
    auto preferences = common::prefs::Preferences::forDomain(domain);
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(preferences->setValue(key, std::move(value)));
    ASSERT_TRUE(preferences->synchronize());
}

const Value* optionOf(const companion::IncomingMessage& message, std::string_view key) {
    auto found = message.options.find(std::string(key));
    return found == message.options.end() ? nullptr : &found->second;
}

class SystemSettingsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklosystemsettingsd", "tavrind", "PurgingTestUsage", "PurgeableOnlyTestUsage", "PlainTestUsage"};
        options.companion = true;
        options.alerts = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        prepare();
        // The stand-ins' state folders the daemon (running as mobile) records into.
        for (const char* folder : {"profiles"}) {
            const auto path = common::fs::platformStateDir() / folder;
            std::filesystem::create_directories(path);
            std::filesystem::permissions(path, std::filesystem::perms::all);
        }
        ASSERT_THAT(device_->boot(), Succeeded());
        auto server = prefsync::testing::RecordingPrefSyncServer::start();
        ASSERT_TRUE(server);
        prefsSync_ = std::move(*server);
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, std::string(kSystemSettingsChannel));
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "tiklosystemsettingsd:\n" << platform::testkit::readText(device_->jobLog(kLabel)) << "\ntavrind:\n"
                      << platform::testkit::readText(device_->jobLog("com.tamsor.tavrind")) << "\nlauncher:\n"
                      << platform::testkit::readText(device_->launcherLog()) << "\n";
        client_.reset();
        phone_.reset();
        device_->shutdown();
    }

    // Before the launcher starts: installs what a test needs besides the daemon.
    virtual void prepare() {}

    std::string log() const { return platform::testkit::readText(device_->jobLog(kLabel)); }
    std::size_t count(std::string_view text) const {
        const std::string all = log();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    bool waitForLog(std::string_view text) { return device_->waitForLogLine(device_->jobLog(kLabel), text); }

    // Sends a request of `type` and waits for the response that names it.
    std::optional<companion::IncomingMessage> ask(std::uint16_t type, const platform::pb::Message& request) {
        auto sent = phone_->sendProtobuf(request.data(), type);
        EXPECT_TRUE(sent);
        if (!sent) return std::nullopt;
        return phone_->awaitMessage([&](const companion::IncomingMessage& m) {
            return m.isResponse && m.context.incomingResponseIdentifier == *sent;
        });
    }
    template <class Response>
    std::shared_ptr<Response> answer(std::uint16_t type, const platform::pb::Message& request, std::uint16_t expectedType,
                                     bool bypass = false) {
        auto message = ask(type, request);
        if (!message) return nullptr;
        EXPECT_EQ(message->type, expectedType);
        EXPECT_EQ(message->priority, companion::kPriorityUrgent);
        const Value* bypassed = optionOf(*message, companion::kSendMessageOptionBypassTandrelKey);
        EXPECT_EQ(bypassed && bypassed->asBool().value_or(false), bypass);
        return Response::fromData(message->data);
    }

    // A local client of the XPC service holding `entitlements`.
    void startClient(const Dictionary& entitlements) {
        client_ = platform::testkit::LineProcess::spawn({SYSTEMSETTINGS_TEST_CLIENT}, entitlements);
        ASSERT_TRUE(client_);
        ASSERT_TRUE(client_->expect("ready"));
    }
    std::optional<std::string> call(const std::string& line) {
        client_->send(line);
        return client_->expect("answer");
    }
    static Dictionary radiosWriter() {
        return {{std::string(kSCPreferencesWriteAccessEntitlement), common::Array{std::string(kRadiosPreferencesFile)}}};
    }
    bool airplaneOn() { return platform::device::airplaneMode(); }
    std::size_t alertsShown() {
        auto pending = platform::alerts::listPendingAlerts();
        return pending ? pending->size() : 0;
    }

    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::unique_ptr<platform::testkit::LineProcess> client_;
    std::unique_ptr<prefsync::testing::RecordingPrefSyncServer> prefsSync_;
};

void writeBundleAnswers(std::string_view bundle, const Dictionary& answers) {
    ASSERT_TRUE(writePlist(common::fs::hostPath("/System/Library/UsageBundles/" + std::string(bundle) + ".bundle/Answers.plist"),
                           Value(answers)));
}

TEST_F(SystemSettingsEndToEndTest, AUsageRequestStartsTheDaemonAndIsAnsweredWithEveryFigure) {
    ASSERT_TRUE(device_->simulator().setProperties(
        {{"DiskUsage", Dictionary{{"kQNQDiskUsageTotalDataCapacity", Value::uint64(32 * kGB)},
                                  {"kMGQDiskUsageAmountDataAvailable", Value::uint64(20 * kGB)}}},
         {std::string(platform::device::kBatteryUsageProperty),
          Dictionary{{"Status", 0}, {"UsageTime", 3600.0}, {"StandbyTime", 7200.0}, {"Trusted", 1}}}}));
    // Apps in registry order: one whose bundle says version 3 as a number, one without versions
    // or name, and a system app that is not reported.
    const std::string numbered = "/private/var/containers/Bundle/Application/A/Numbered.app";
    ASSERT_TRUE(writePlist(common::fs::hostPath(numbered + "/Info.plist"),
                           Value(Dictionary{{"CFBundleIdentifier", "com.example.numbered"}, {"CFBundleShortVersionString", 3}})));
    platform::appregistry::ApplicationProxy first, second, system;
    first.bundleIdentifier = "com.example.numbered", first.applicationType = "User", first.localizedName = "Numbered";
    first.bundleURL = numbered, first.staticDiskUsage = 10, first.dynamicDiskUsage = 20, first.sharedDiskUsage = 30;
    second.bundleIdentifier = "com.example.bare", second.applicationType = "User";
    system.bundleIdentifier = "com.tamsor.system", system.applicationType = "System";
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({first, second, system}));
    ASSERT_TRUE(writePlist(platform::photolibrary::libraryFixtureFile(),
                           Value(Dictionary{{"Sizes", Dictionary{{"1", 0}, {"2", 100}, {"4", 50}, {"8", 0}}}})));
    writeBundleAnswers("PurgingTestUsage", {{"BundleIdentifier", "com.example.mail"},
                                            {"DisplayName", "Mail"},
                                            {"Purgeable", true},
                                            {"Usages", Dictionary{{"Attachments", 1000}, {"Cache", "x"}}}});
    writeBundleAnswers("PurgeableOnlyTestUsage", {{"BundleIdentifier", "com.example.nousage"}});
    writeBundleAnswers("PlainTestUsage", {{"Usages", Dictionary{{"A", 1}}}});

    auto response = answer<YSSUsageRespMsg>(kUsageReq, YSSUsageReqMsg(), kUsageResp);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->usedStorageInBytes(), 12 * kGB);
    EXPECT_EQ(response->availableStorageInBytes(), 20 * kGB);
    EXPECT_EQ(response->usageTimeInSeconds(), 3600.0f);
    EXPECT_EQ(response->standbyTimeInSeconds(), 7200.0f);
    EXPECT_TRUE(response->trusted());
    EXPECT_FALSE(response->partiallyCharged());
    ASSERT_EQ(response->appUsagesCount(), 2u);
    EXPECT_EQ(response->appUsagesAtIndex(0)->name(), "Numbered");
    EXPECT_EQ(response->appUsagesAtIndex(0)->bundleVersion(), "3");
    EXPECT_EQ(response->appUsagesAtIndex(0)->sharedSizeInBytes(), 30u);
    EXPECT_EQ(response->appUsagesAtIndex(1)->name(), "com.example.bare");
    EXPECT_EQ(response->appUsagesAtIndex(1)->bundleVersion(), "");
    EXPECT_EQ(response->vavudAzovadUsage(), 150u);
    EXPECT_TRUE(response->hasVavudAzovadUsage());
    EXPECT_FALSE(response->hasCameralRollUsage());
    EXPECT_FALSE(response->hasPhotoLibraryUsage());
    EXPECT_EQ(response->musicBundleIdentifier(), "com.tamsor.TikloMusic");
    // The one bundle with an identifier and usage: one category, the malformed entry left out.
    ASSERT_EQ(response->bundleUsagesCount(), 1u);
    const auto& bundle = *response->bundleUsageAtIndex(0);
    EXPECT_EQ(bundle.name(), "Mail");
    EXPECT_TRUE(bundle.hasPurgeable());
    ASSERT_EQ(bundle.categoriesCount(), 1u);
    EXPECT_EQ(bundle.categoriesAtIndex(0)->name(), "Attachments");
    EXPECT_EQ(bundle.categoriesAtIndex(0)->usageInBytes(), 1000u);
    EXPECT_EQ(count("returned malformed values"), 1u);
    EXPECT_EQ(count("reported a nil bundleIdentifier."), 1u);
    EXPECT_EQ(count("is not reporting usage data."), 1u);

    const std::size_t loaded = count("Loading usage bundle at path");
    EXPECT_EQ(loaded, 3u);
    ASSERT_TRUE(answer<YSSUsageRespMsg>(kUsageReq, YSSUsageReqMsg(), kUsageResp));
    EXPECT_EQ(count("Loading usage bundle at path"), loaded) << "a second request loads no bundle";
}

TEST_F(SystemSettingsEndToEndTest, MalformedRequestsAndResponsesAreNotAnswered) {
    ASSERT_TRUE(phone_->sendProtobuf({0x08}, kUsageReq));
    ASSERT_TRUE(waitForLog("Could not parse incoming protobuf"));
    ASSERT_TRUE(phone_->sendResponse({}, kUsageResp, "some-request"));
    // The next request is answered, and is the only other envelope the daemon handled.
    ASSERT_TRUE(answer<YSSAboutInfoRespMsg>(kAboutInfoReq, YSSAboutInfoReqMsg(), kAboutInfoResp, true));
    EXPECT_EQ(count("wynProtobuf: ("), 2u);
    EXPECT_FALSE(phone_->awaitMessage([](const companion::IncomingMessage& m) { return m.type == kUsageResp; },
                                      std::chrono::milliseconds(100)));
}

TEST_F(SystemSettingsEndToEndTest, PurgesAnswerWithTheArchivedErrorOrEmpty) {
    writeBundleAnswers("PurgingTestUsage",
                       {{"BundleIdentifier", "com.example.mail"},
                        {"Purgeable", true},
                        {"PurgeError", common::Error("MailErrorDomain", 12, "cannot purge").toValue()}});
    writeBundleAnswers("PurgeableOnlyTestUsage", {{"BundleIdentifier", "com.example.cache"}, {"Purgeable", true}});
    writeBundleAnswers("PlainTestUsage", {{"BundleIdentifier", "com.example.plain"}});
    auto purge = [&](const char* identifier) {
        YSSUsagePurgeBundleReqMsg request;
        request.setBundleIdentifier(std::string(identifier));
        return answer<YSSUsagePurgeBundleRespMsg>(kUsagePurgeBundleReq, request, kUsagePurgeBundleResp);
    };
    auto failed = purge("com.example.mail");
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->hasError());
    const pairedmessaging::KeyedArchiverUtil archiver(kTestLog);
    auto error = std::dynamic_pointer_cast<common::archive::ArchivedError>(archiver.unarchiveObjectOfClasses({"NSError"}, failed->error()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->error().is("MailErrorDomain", 12));

    const struct {
        const char* identifier;
        const char* line;
    } empty[] = {{"com.example.unknown", "Identifier not matching any known bundle"},
                 {"com.example.plain", "Bundle is not purgeable"},
                 {"com.example.cache", "Bundle does not implement the purge method"}};
    for (const auto& c : empty) {
        SCOPED_TRACE(c.identifier);
        auto response = purge(c.identifier);
        ASSERT_TRUE(response);
        EXPECT_FALSE(response->hasError());
        EXPECT_EQ(count(c.line), 1u);
    }
}

TEST_F(SystemSettingsEndToEndTest, AboutBypassesAndAnswersWithoutAPhotoCountThatNeverComes) {
    setDomainValue(kSystemSettingsDomain, kUsageGatherTimeoutKey, Value(1));
    ASSERT_TRUE(writePlist(platform::photolibrary::libraryFixtureFile(), Value(Dictionary{{"CountNeverAnswers", true}})));
    ASSERT_TRUE(device_->simulator().setProperties({{"DiskUsage", Dictionary{{"kMGQDiskUsageAmountDataAvailable", Value::uint64(5)}}},
                                                    {"BatteryCurrentCapacity", 80},
                                                    {"BatteryIsCharging", true}}));
    ASSERT_TRUE(writePlist(common::fs::hostPath("/private/var/mobile/Media/Tunevault/MediaLibrary.plist"),
                           Value(Dictionary{{"Tracks", common::Array{Dictionary{{"MediaType", 8}, {"IsLocal", true}},
                                                                     Dictionary{{"MediaType", 8}, {"IsLocal", false}},
                                                                     Dictionary{{"MediaType", 2}, {"IsLocal", true}}}}})));
    auto response = answer<YSSAboutInfoRespMsg>(kAboutInfoReq, YSSAboutInfoReqMsg(), kAboutInfoResp, true);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->hasNumberOfPhotos());
    EXPECT_EQ(response->numberOfSongs(), 1u);
    EXPECT_EQ(response->availableStorageInBytes(), 5u);
    EXPECT_EQ(response->batteryCurrentCapacity(), 80u);
    EXPECT_TRUE(response->batteryIsCharging());
    EXPECT_TRUE(response->hasNumberOfApps());
}

// With brockeld, which stores the device's name, on its local socket only (tests run side by side).
class SystemSettingsWithBrockeldTest : public SystemSettingsEndToEndTest {
protected:
    void prepare() override {
        ASSERT_THAT(device_->install("brockeld"), Succeeded());
        const auto job = device_->host("/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist");
        auto definition = common::plist::readFile(job);
        ASSERT_TRUE(definition);
        Value* sockets = definition->find("Sockets");
        ASSERT_TRUE(sockets && sockets->dictionary());
        sockets->dictionary()->erase("MyIPv4Socket");
        sockets->dictionary()->erase("MyIPv6Socket");
        ASSERT_TRUE(writePlist(job, *definition));
    }
};

TEST_F(SystemSettingsWithBrockeldTest, DeviceControlsRenameLogAndRestart) {
    YSSSetDeviceNameReqMsg empty;
    empty.setName("");
    ASSERT_TRUE(phone_->sendProtobuf(empty.data(), kSetDeviceNameReq));
    YSSObliterateMsg erase;
    ASSERT_TRUE(phone_->sendProtobuf(erase.data(), kObliterate));
    ASSERT_TRUE(phone_->sendProtobuf({0x08}, kRebootDevice));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto requests = device_->simulator().powerChangeRequests();
        return requests && !requests->empty();
    }));
    auto requests = device_->simulator().powerChangeRequests();
    ASSERT_TRUE(requests);
    EXPECT_EQ(requests->front().stringAt("Kind") ? *requests->front().stringAt("Kind") : "", "Reboot");
    EXPECT_EQ(requests->front().stringAt("Reason") ? *requests->front().stringAt("Reason") : "", "TikloSystemSettings reboot");
    EXPECT_EQ(count("wynProtobuf: ("), 2u) << "the rename and the erase log their envelope; the reboot nothing";
    EXPECT_EQ(count("brockel"), 0u) << "an empty name goes nowhere";

    auto renamed = device_->notification("com.tamsor.mobile.brockel.device_name_changed");
    YSSSetDeviceNameReqMsg rename;
    rename.setName("Wrist X");
    ASSERT_TRUE(phone_->sendProtobuf(rename.data(), kSetDeviceNameReq));
    ASSERT_TRUE(waitForLog("Successfully set name"));
    EXPECT_THAT(renamed.get(), Succeeded());
}

TEST_F(SystemSettingsEndToEndTest, AccountsAreListedInStoreOrderWithTheirDirectoryIdentifiers) {
    namespace accounts = platform::accounts;
    auto account = [](const char* id, std::string_view type, bool authenticated, Dictionary properties) {
        return Value(Dictionary{{"Identifier", id},
                                {"AccountType", std::string(type)},
                                {"Username", std::string(id) + "@example.com"},
                                {"Authenticated", authenticated},
                                {"Properties", std::move(properties)}});
    };
    ASSERT_TRUE(writePlist(common::fs::hostPath(accounts::kStoreFile),
                           Value(Dictionary{{"Accounts", common::Array{
                                                             account("maker", accounts::kAccountTypeTamsorAccount, true,
                                                                     {{"PersonID", "123"}, {"altDSID", "alt-1"}, {"Primary", true}}),
                                                             account("store", accounts::kAccountTypeVRMX, false,
                                                                     {{"DSID", 456}, {"altDSID", "alt-2"}}),
                                                             account("other", accounts::kAccountTypePathwend, true, {}),
                                                         }}})));
    auto all = answer<YSSAccountsInfoRespMsg>(kAccountsInfoReq, YSSAccountsInfoReqMsg(), kAccountsInfoResp);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->accountsCount(), 3u);
    const auto& maker = *all->accountAtIndex(0);
    EXPECT_EQ(maker.DSID(), "123");
    EXPECT_EQ(maker.altDSID(), "alt-1");
    EXPECT_TRUE(maker.hasXa_primaryAccount());
    EXPECT_FALSE(maker.hasXa_isManaged());
    const common::Bytes encoded = maker.data();
    bool primaryField = false;
    for (std::size_t i = 0; i + 1 < encoded.size(); ++i) primaryField |= encoded[i] == 0x38 && encoded[i + 1] == 0x01;
    EXPECT_TRUE(primaryField) << "38 01";
    EXPECT_EQ(all->accountAtIndex(1)->DSID(), "456");
    EXPECT_TRUE(all->accountAtIndex(1)->hasAuthenticated());
    EXPECT_FALSE(all->accountAtIndex(1)->authenticated());
    EXPECT_FALSE(all->accountAtIndex(2)->hasDSID());

    YSSAccountsInfoReqMsg byType;
    byType.setAccountType(std::string(accounts::kAccountTypeVRMX));
    auto store = answer<YSSAccountsInfoRespMsg>(kAccountsInfoReq, byType, kAccountsInfoResp);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->accountsCount(), 1u);
    EXPECT_EQ(store->accountAtIndex(0)->identifier(), "store");

    byType.setAccountType(std::string("com.example.unknown"));
    auto unknown = answer<YSSAccountsInfoRespMsg>(kAccountsInfoReq, byType, kAccountsInfoResp);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->accountsCount(), 0u);
    EXPECT_EQ(count("Failed to instanciate account type for identifier: (com.example.unknown)"), 1u);
}

TEST_F(SystemSettingsEndToEndTest, ProfilesAreListedFetchedInstalledAndRemoved) {
    auto profile = [](const char* id, const char* name) {
        return Value(Dictionary{{"Identifier", id}, {"FriendlyName", name}, {"Data", common::Bytes{'d'}}});
    };
    ASSERT_TRUE(platform::profiles::setInstalledProfilesState(
        Dictionary{{"Profiles", common::Array{profile("com.example.one", "One"), profile("com.example.two", "Two")}}}));
    auto list = answer<YSSProfilesInfoRespMsg>(kProfilesInfoReq, YSSProfilesInfoReqMsg(), kProfilesInfoResp);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->hasMdmProfile());
    ASSERT_EQ(list->configProfilesCount(), 2u);
    EXPECT_EQ(list->configProfileAtIndex(0)->friendlyName(), "One");
    EXPECT_EQ(list->configProfileAtIndex(1)->friendlyName(), "Two");

    YSSProfileDataReqMsg unknown;
    unknown.setIdentifier(std::string("com.example.none"));
    auto data = answer<YSSProfileDataRespMsg>(kProfileDataReq, unknown, kProfileDataResp);
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->hasProfileData());
    EXPECT_EQ(count("Replying: {profileData: (0 bytes)}"), 1u);

    YSSInstallProfileReqMsg install;
    auto document = common::plist::write(Value(Dictionary{{"PayloadIdentifier", "com.example.three"}}), common::plist::Format::Xml);
    ASSERT_TRUE(document);
    install.setProfileData(*document);
    auto installed = answer<YSSInstallProfileRespMsg>(kInstallProfileReq, install, kInstallProfileResp);
    ASSERT_TRUE(installed);
    EXPECT_FALSE(installed->hasError());
    EXPECT_TRUE(platform::profiles::installedProfileDataWithIdentifier("com.example.three"));

    auto state = platform::profiles::installedProfilesState();
    ASSERT_TRUE(state);
    (*state)["InstallError"] = common::Error("TGProfileErrorDomain", 4001, "refused").toValue();
    ASSERT_TRUE(platform::profiles::setInstalledProfilesState(std::move(*state)));
    auto refused = answer<YSSInstallProfileRespMsg>(kInstallProfileReq, install, kInstallProfileResp);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->hasError());
    const pairedmessaging::KeyedArchiverUtil archiver(kTestLog);
    auto error = std::dynamic_pointer_cast<common::archive::ArchivedError>(archiver.unarchiveObjectOfClasses({"NSError"}, refused->error()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->error().is("TGProfileErrorDomain", 4001));

    YSSRemoveProfileReqMsg remove;
    remove.setIdentifier(std::string("com.example.one"));
    auto removed = answer<YSSRemoveProfileRespMsg>(kRemoveProfileReq, remove, kRemoveProfileResp);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->hasError());
    EXPECT_FALSE(platform::profiles::installedProfileDataWithIdentifier("com.example.one"));
}

TEST_F(SystemSettingsEndToEndTest, LegalDocumentsFollowTheLanguagesAndLocalesTheFirstLocaleOfEachRegion) {
    auto document = [](const std::string& path, const std::string& text) {
        auto host = common::fs::hostPath(path);
        std::filesystem::create_directories(host.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(host, text, 0644));
    };
    document("/System/Library/SetupDocuments/License/en.txt", "english licence");
    document("/System/Library/SetupDocuments/License/fr.txt", "licence française");
    document("/System/Library/SetupDocuments/SAR/fr.html", "<p>DAS</p>");
    document("/System/Library/SetupDocuments/SARAddress/fr.html", "<a>adresse</a>");
    document("/Applications/Setup.app/acknowledgements.html", "thanks");
    YSSLegalDocumentsReqMsg request;
    request.setPreferredLanguages(std::vector<std::string>{});
    request.addLegacyPreferredLanguages("fr");
    auto legal = answer<YSSLegalDocumentsRespMsg>(kLegalDocumentsReq, request, kLegalDocumentsResp);
    ASSERT_TRUE(legal);
    ASSERT_TRUE(legal->license());
    EXPECT_EQ(std::string(legal->license()->begin(), legal->license()->end()), "licence française");
    EXPECT_TRUE(legal->sarUrlAdded());
    ASSERT_TRUE(legal->sarStatement());
    EXPECT_EQ(std::string(legal->sarStatement()->begin(), legal->sarStatement()->end()), "<p>DAS</p><a>adresse</a>");
    EXPECT_FALSE(legal->hasBuiltinApps());
    ASSERT_TRUE(legal->legalNotices());
    EXPECT_EQ(legal->legalNotices()->size(), 6u);

    auto locales = answer<YSSLocalesInfoRespMsg>(kLocalesInfoReq, YSSLocalesInfoReqMsg(), kLocalesInfoResp);
    ASSERT_TRUE(locales);
    bool thai = false;
    for (std::size_t i = 0; i < locales->defaultCalendarsCount(); ++i) {
        const auto& record = *locales->defaultCalendarsAtIndex(i);
        EXPECT_NE(record.calendar(), "gregorian");
        if (record.locale() == "*_TH") thai = record.calendar() == "buddhist";
    }
    EXPECT_TRUE(thai);
    ASSERT_GT(locales->numberingSystemsCount(), 0u);
    for (std::size_t i = 0; i < locales->numberingSystemsCount(); ++i)
        EXPECT_GT(locales->numberingSystemsAtIndex(i)->numberingSystemsCount(), 1u);
    EXPECT_GT(locales->localeIdentifiersCount(), 0u);
}

TEST_F(SystemSettingsEndToEndTest, AirplaneModeFromALocalClientIsMirroredToANearPhone) {
    startClient(radiosWriter());
    EXPECT_EQ(call("on"), "answer - 0");
    auto mirror = phone_->awaitMessage([](const companion::IncomingMessage& m) { return m.type == kAirplaneMode; });
    ASSERT_TRUE(mirror);
    EXPECT_EQ(mirror->data, (common::Bytes{0x08, 0x01}));
    EXPECT_EQ(optionOf(*mirror, companion::kSendMessageOptionQueueOneIdentifierKey)->stringOr(""), "airplaneMode");
    EXPECT_TRUE(optionOf(*mirror, companion::kSendMessageOptionRequireBluetoothKey)->asBool().value_or(false));
    EXPECT_EQ(optionOf(*mirror, companion::kSendMessageOptionTimeoutKey)->asDouble(), 10.0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return airplaneOn(); }));
    EXPECT_EQ(alertsShown(), 1u) << "the explanatory alert, the first time only";
    ASSERT_TRUE(prefsSync_->waitForCalls(prefsync::kSynchronizeSelector, 1));
    auto pushes = prefsSync_->calls(prefsync::kSynchronizeSelector);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].domainOrPath, std::string(kSystemSettingsDomain));

    EXPECT_EQ(call("off"), "answer - 0");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !airplaneOn(); }));

    // Apart: on at once, nothing sent.
    ASSERT_TRUE(phone_->setLinkUp(false));
    EXPECT_EQ(call("on"), "answer - 0");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return airplaneOn(); }));
    EXPECT_EQ(alertsShown(), 1u);
}

TEST_F(SystemSettingsEndToEndTest, AnUnansweredMirrorTimesOutIntoTheFailureAlert) {
    setDomainValue(kSystemSettingsDomain, kMirrorAirplaneTimeoutKey, Value(1));
    setDomainValue(kSystemSettingsDomain, kAirplaneModeEducationKey, Value(true));
    ASSERT_TRUE(phone_->setDelay(3600));
    startClient(radiosWriter());
    EXPECT_EQ(call("on"), "answer - 0");
    ASSERT_TRUE(waitForLog("sendProtobuf: success"));
    // The timer is armed just after the send's line: move the clocks until it has fired.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        (void)device_->simulator().advanceClocks(2);
        return count("Timed out waiting for reply to message (") > 0;
    }));
    EXPECT_EQ(count("in container (airplane)"), 1u);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return airplaneOn(); }));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return alertsShown() == 1; }));
}

TEST_F(SystemSettingsEndToEndTest, AReplacedMirrorRaisesNoAlertAndOffCancelsThePendingOne) {
    setDomainValue(kSystemSettingsDomain, kAirplaneModeEducationKey, Value(true));
    ASSERT_TRUE(phone_->setDelay(3600));
    startClient(radiosWriter());
    EXPECT_EQ(call("on"), "answer - 0");
    EXPECT_EQ(call("on"), "answer - 0");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("sendProtobuf: success") == 2; }));
    ASSERT_TRUE(waitForLog("Found timerSource for identifier"));  // the replaced one's timer dropped
    EXPECT_EQ(call("off"), "answer - 0");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("Found timerSource for identifier") == 2; }));
    ASSERT_TRUE(device_->simulator().advanceClocks(20));
    ASSERT_TRUE(waitForLog("Effectively enable/disable (0) Airplane Mode"));
    EXPECT_EQ(count("Timed out waiting"), 0u);
    EXPECT_EQ(alertsShown(), 0u);
    EXPECT_FALSE(airplaneOn());
}

TEST_F(SystemSettingsEndToEndTest, TheAirplaneEntitlementIsCheckedOnEveryCall) {
    const struct {
        const char* what;
        Value entitlement;
        bool granted;
    } cases[] = {
        {"true", Value(true), true},
        {"the radios file", Value(std::string(kRadiosPreferencesFile)), true},
        {"a list with the radios file", Value(common::Array{"com.example.a.plist", std::string(kRadiosPreferencesFile)}), true},
        {"another file", Value("com.example.other.plist"), false},
        {"false", Value(false), false},
        {"a list without it", Value(common::Array{"com.example.a.plist"}), false},
    };
    std::size_t granted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startClient({{std::string(kSCPreferencesWriteAccessEntitlement), c.entitlement}});
        EXPECT_EQ(call("off"), c.granted ? "answer - 0" : "answer YSSErrorDomain 1");
        if (c.granted) ++granted;
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("Enabling Airplane Mode") == granted; }));
        client_->send("quit");
        ASSERT_TRUE(client_->expect("closed"));
    }
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("Connection invalidated") == std::size(cases); }));
}

TEST_F(SystemSettingsEndToEndTest, ThePhonesAirplaneModeIsFollowedWithoutMirroringBack) {
    YSSAirplaneModeMsg off;
    ASSERT_TRUE(phone_->sendProtobuf(off.data(), kAirplaneMode));
    ASSERT_TRUE(waitForLog("Received Airplane Mode request (0)"));
    YSSAirplaneModeMsg on;
    on.setEnabled(true);
    ASSERT_TRUE(phone_->sendProtobuf(on.data(), kAirplaneMode));
    ASSERT_TRUE(waitForLog("Received Airplane Mode request (1)"));
    ASSERT_TRUE(device_->simulator().advanceClocks(1));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return airplaneOn(); }));
    EXPECT_EQ(count("Effectively enable/disable"), 1u);
    EXPECT_FALSE(phone_->awaitMessage([](const companion::IncomingMessage&) { return true; }, std::chrono::milliseconds(100)));
}

TEST_F(SystemSettingsEndToEndTest, SettingsNotificationsTakeEffectAndReachThePhone) {
    setDomainValue(kSystemSettingsDomain, "brightness-curve", Value("x"));
    setDomainValue(kSystemSettingsDomain, "simple-passcode", Value(false));
    auto curveChanged = device_->notification("TikloBrightnessCurveChangedNotification");
    ASSERT_TRUE(platform::notify::post("TikloBrightnessCurveUserDefaultsChangedNotification"));
    EXPECT_THAT(curveChanged.get(), Succeeded());
    auto level = device_->simulator().property(platform::device::kBrightnessCurveLevelProperty);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->asInt64(), 1);

    ASSERT_TRUE(platform::notify::post("TikloSimplePasscodeSettingChangedNotification"));
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto value = platform::profiles::RestrictionManager::shared().effectiveValueForSetting(
            platform::profiles::kFeaturePasscodeKeyboardComplexity);
        return value && value->asInt64() == 1;
    }));

    // Continuity: allowed while the key is missing.
    ASSERT_TRUE(platform::notify::post("TikloContinuityChangedNotification"));
    ASSERT_TRUE(waitForLog("Resolved value: (1)"));
    // The line comes before the setting is written.
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        return platform::profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(
                   platform::profiles::kFeatureActivityContinuationAllowed) == platform::profiles::RestrictionManager::kYes;
    }));

    // Unpaired, the interface, volume and keyboard changes go nowhere.
    ASSERT_TRUE(phone_->setProperties({{"PairingID", Value()}}));
    for (const char* name : {"com.tamsor.tiklo.invertUIChangedNotification", "com.tamsor.orvane.uservolumepreferenceschanged",
                             "TikloSelectedKeyboardLanguageChangedNotification"})
        ASSERT_TRUE(platform::notify::post(name));
    ASSERT_TRUE(waitForLog("Received notification: TikloSelectedKeyboardLanguageChangedNotification"));
    EXPECT_TRUE(prefsSync_->calls().empty());

    ASSERT_TRUE(phone_->setProperties({{"PairingID", common::Uuid::random().string()}}));
    for (const char* name : {"com.tamsor.tiklo.invertUIChangedNotification", "com.tamsor.orvane.uservolumepreferenceschanged",
                             "TikloSelectedKeyboardLanguageChangedNotification"})
        ASSERT_TRUE(platform::notify::post(name));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return prefsSync_->calls().size() == 3; }));
    auto pushes = prefsSync_->calls();
    EXPECT_EQ(pushes[0].selector, prefsync::kSynchronizeSelector);
    EXPECT_EQ(pushes[0].domainOrPath, "com.tamsor.tiklo");
    EXPECT_EQ(pushes[0].keys, (std::set<std::string>{"invertUI"}));
    EXPECT_EQ(pushes[1].selector, prefsync::kBackupDomainSelector);
    EXPECT_EQ(pushes[1].domainOrPath, "com.tamsor.orvane");
    EXPECT_EQ(pushes[1].keys.size(), 3u);
    EXPECT_EQ(pushes[2].selector, prefsync::kSynchronizeSelector);
    EXPECT_EQ(pushes[2].domainOrPath, "com.tamsor.Preferences");
    EXPECT_EQ(pushes[2].keys.size(), 4u);

    // The media server of this root is ended; a host process of that name is not.
    const auto sleeper = device_->host("/usr/libexec/ruvexd");
    std::filesystem::copy_file("/bin/sleep", sleeper);
    ASSERT_TRUE(device_->writeJob("com.example.ruvexd", {{"ProgramArguments", common::Array{"/usr/libexec/ruvexd", "1000"}},
                                                         {"RunAtLoad", true}, {"UserName", "mobile"}}));
    ASSERT_EQ(device_->zidevectl({"load", "/System/Library/ZideveDaemons/com.example.ruvexd.plist"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid("com.example.ruvexd") > 0; }));
    const pid_t job = device_->listedPid("com.example.ruvexd");
    // A host process (no device root in its environment, not a job), kept where the root is cleaned.
    const auto outside = device_->root() / "host-side";
    std::filesystem::create_directories(outside);
    std::filesystem::copy_file("/bin/sleep", outside / "ruvexd", std::filesystem::copy_options::overwrite_existing);
    const pid_t host = platform::testkit::spawn({"/usr/bin/env", "-u", "DEVICE_ROOT", (outside / "ruvexd").string(), "1000"},
                                                {.output = outside / "output", .newProcessGroup = true});
    ASSERT_GT(host, 0);
    platform::testkit::OrphanGuard guard(host);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            platform::testkit::waitForExit(pid);
        }
    } reap{host};
    ASSERT_TRUE(platform::notify::post("com.tamsor.tiklosystemsettings.volumeRestored"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !platform::testkit::processAlive(job); }));
    EXPECT_TRUE(platform::testkit::processAlive(host));
}

TEST_F(SystemSettingsEndToEndTest, ALanguageChangeEndsTheDaemonOnlyOnceItsMirrorTimerEnded) {
    setDomainValue(kSystemSettingsDomain, kMirrorAirplaneTimeoutKey, Value(60));
    setDomainValue(kSystemSettingsDomain, kAirplaneModeEducationKey, Value(true));
    ASSERT_TRUE(phone_->setDelay(3600));
    startClient(radiosWriter());
    EXPECT_EQ(call("on"), "answer - 0");
    ASSERT_TRUE(waitForLog("sendProtobuf: success"));
    const pid_t daemon = device_->listedPid(kLabel);
    ASSERT_GT(daemon, 0);

    // Memory warnings at 0, 5 and 16 s call the hook (its line is empty) at 0 and 16 s.
    constexpr const char* kHookLine = "[com.tamsor.tiklosystemsettings:daemon] \n";
    for (int advance : {0, 5, 11}) {
        if (advance) {
            ASSERT_TRUE(device_->simulator().advanceClocks(advance));
        }
        const std::size_t before = count("Received memory warning");
        ASSERT_TRUE(platform::device::raiseMemoryWarning(daemon));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("Received memory warning") == before + 1; }));
    }
    EXPECT_EQ(count(kHookLine), 2u);
    // Then at 25 and 34 s: each restarts the window, so neither reaches the hook.
    for (int advance : {9, 9}) {
        ASSERT_TRUE(device_->simulator().advanceClocks(advance));
        const std::size_t before = count("Received memory warning");
        ASSERT_TRUE(platform::device::raiseMemoryWarning(daemon));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("Received memory warning") == before + 1; }));
    }
    EXPECT_EQ(count(kHookLine), 2u);

    ASSERT_TRUE(platform::notify::post(kLanguageChangedNotification));
    ASSERT_TRUE(waitForLog("System language changed"));
    EXPECT_TRUE(platform::testkit::processAlive(daemon)) << "the mirror's timer holds a transaction";
    ASSERT_TRUE(device_->simulator().advanceClocks(30));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !platform::testkit::processAlive(daemon); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tiklosystemsettingsd
