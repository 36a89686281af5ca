// Silent installation and removal of profiles through the service: the stub and manifest entry
// each leaves, the restrictions that then hold, the refusals and the notifications.

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/telephony/TelephonyClient.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/UserInput.h"
#include "platform/security/Cms.h"
#include "platform/simfeed/Feed.h"
#include "platform/security/DeviceIdentity.h"
#include "platform/security/Keychain.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

// Builds a payload that sets one boolean restriction, nested as feature, then "value". The payload
// identifier is the same for every caller, so tests that install several such payloads side by
// side pass their own uuid where the payloads have to be told apart.
Dictionary restrictionsPayload(std::string_view feature, bool value, const char* uuid = "P-UUID-1") {
    return {{"PayloadType", "com.tamsor.applicationaccess"}, {"PayloadIdentifier", "com.example.restrictions.payload"},
            {"PayloadUUID", uuid}, {"PayloadVersion", Value::int64(1)},
            {std::string(profiles::kRestrictedBoolKey), Value(Dictionary{{std::string(feature), Value(Dictionary{{"value", value}})}})}};
}

// The profile's UUID and display name are derived from its identifier, so installing the same
// identifier again also repeats the UUID. Tests rely on both: the removal passcode is looked up
// under "com.example.locked-UUID", and the tampering test searches the signed bytes for "Test "
// followed by the identifier.
Dictionary profile(const std::string& identifier, Array payloads) {
    return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", identifier}, {"PayloadUUID", identifier + "-UUID"},
            {"PayloadDisplayName", "Test " + identifier}, {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(std::move(payloads))}};
}

// The fixture builds calls and reads back what they left on disk. install() and remove() only
// describe a call; nothing reaches the daemon until the test passes the result to reply() or
// runLines(). The paths come from device_, so boot() has to run before the helpers that write or
// read files.
class TavrindInstallationTest : public TavrindDeviceTest {
protected:
    // The profile written to a host file the probe sends as data.
    std::string file(const Dictionary& profile, const std::string& name, common::plist::Format format = common::plist::Format::Xml) {
        // The returned argument names the path and not the bytes. A second call with the same name
        // overwrites the file, and an argument made earlier would then send the new content. Tests
        // that prepare several calls ahead therefore give each file its own name, while loops that
        // write and send at once may reuse one.
        auto bytes = common::plist::write(Value(profile), format);
        EXPECT_TRUE(bytes);
        const auto path = device_->root() / (name + ".mobileconfig");
        EXPECT_TRUE(common::fs::writeFileAtomically(path, *bytes, 0644));
        return "@data:" + path.string();
    }
    // The two variants are separate probes under separate names, so a test can hold both, yet they
    // share one bundle identifier. Neither has the right to install with an interface of its own;
    // tests of interactive installation make their own probe with "CustomUIInstallation".
    std::string installer(bool master = false) {
        Dictionary entitlements{{std::string(profiles::kConfigurationProfilesEntitlement),
                                 Value(Array{Value("SilentNonUIInstallation"), Value("Removal"), Value("Inspection")})}};
        if (master) entitlements[std::string(profiles::kMasterEntitlement)] = true;
        return probe(master ? "tavrin-admin" : "tavrin-installer", std::move(entitlements), std::string("com.example.installer"));
    }
    // The second argument is false for a silent installation. Interactive tests spell the call out
    // with true there, because the caller must then also answer the daemon's interface calls
    // through runLines().
    Call install(const std::string& data, Dictionary options = {}) {
        return {profiles::kInstallProfileData, {Value(data), Value(false), Value(std::move(options))}};
    }
    // Type 1, the default, is the copy in the system store and type 2 the copy in the user store,
    // as the tests with two copies show. Leaving the type out therefore does not touch a user
    // copy.
    static Call remove(const std::string& identifier, std::int64_t type = 1) {
        return {profiles::kRemoveProfile, {Value(identifier), Value::int64(type)}};
    }
    std::filesystem::path stub(const std::string& identifier, const char* directory = profiles::kSystemProfileStorageDirectory) const {
        return device_->host(std::string(directory) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub"));
    }
    // Gives nothing both when the file is missing and when it does not parse. Where a test has to
    // tell these apart, it looks at stub() directly, as the unreadable-stub test does when it
    // expects the damaged bytes still on disk.
    std::optional<profiles::Profile> installedStub(const std::string& identifier, const char* directory = profiles::kSystemProfileStorageDirectory) {
        auto bytes = common::fs::readFile(stub(identifier, directory));
        if (!bytes) return std::nullopt;
        auto parsed = profiles::Profile::profileWithStoredData(*bytes);
        return parsed ? std::optional<profiles::Profile>(*parsed) : std::nullopt;
    }
    // The cloud configuration says the device is supervised.
    void markSupervised() {
        // Works both as a step of boot() and later with the daemon already running, since the file
        // is simply put in place on the host side. The assertion at the end leaves just this
        // helper, so a failure is reported while the calling test goes on.
        const auto details = device_->host(profiles::kCloudConfigurationDetailsFilePath);
        std::filesystem::create_directories(details.parent_path());
        auto bytes = common::plist::write(Value(Dictionary{{profiles::kCloudConfigurationIsSupervisedKey, true}}), common::plist::Format::Binary);
        ASSERT_TRUE(bytes && common::fs::writeFileAtomically(details, *bytes, 0644));
    }
    // Comparing the result with a number fails on a missing error without dereferencing it, so a
    // call that unexpectedly succeeds gives a readable failure.
    static std::optional<std::int64_t> codeOf(const std::optional<common::Error>& error) {
        return error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
    }
    // The codes of an error and its causes, outermost first.
    static std::vector<std::int64_t> chainOf(const std::optional<common::Error>& error) {
        // Follows underlying() until there is no further cause. A signer mismatch, for example,
        // gives {4001, 4001, 4008}: the reply's own error, the installation step's wrapper, then
        // the reason. No error at all gives an empty list.
        std::vector<std::int64_t> codes;
        for (auto e = error; e; e = e->underlying()) codes.push_back(e->code());
        return codes;
    }
    // Profile data written as it is to a host file the probe sends.
    std::string rawFile(const common::Bytes& bytes, const std::string& name) {
        // Unlike file(), which serialises a dictionary, this keeps the bytes exactly, which a stub
        // made by the framework needs.
        const auto path = device_->root() / (name + ".mobileconfig");
        EXPECT_TRUE(common::fs::writeFileAtomically(path, bytes, 0644));
        return "@data:" + path.string();
    }
};

// Notifications of this process, in arrival order.
class NotificationRecorder {
public:
    // Create the recorder before the action it watches; what was posted earlier is not in its
    // list. The handlers all run on one serial queue and capture this, so the object must stay
    // where it was built for as long as its registrations live.
    explicit NotificationRecorder(std::initializer_list<std::string_view> names) : queue_(platform::Queue::serial("test recorder")) {
        for (std::string_view name : names) {
            // The name is copied into the handler because the string_view may refer to storage
            // that is gone by the time a notification arrives.
            auto r = platform::notify::registerHandler(name, queue_, [this, n = std::string(name)] { heard_.push_back(n); });
            EXPECT_TRUE(r);
            if (r) registrations_.push_back(std::move(*r));
        }
    }
    std::vector<std::string> heard() const {
        std::vector<std::string> copy;
        // Copying on the queue the handlers append on keeps a reader from seeing the vector in the
        // middle of a push, without a lock. Calling heard() from that same queue would wait on
        // itself.
        queue_.sync([&] { copy = heard_; });
        return copy;
    }

private:
    // Members are destroyed in reverse order, so the registrations go first, while the list and
    // the queue their handlers use still exist. Keep registrations_ last.
    platform::Queue queue_;
    std::vector<std::string> heard_;
    std::vector<platform::notify::Registration> registrations_;
};

// Follows one profile through its whole life: installed, replaced by itself, removed. Log counts
// are totals for the daemon's log, so the numbers expected later in the test include the earlier
// steps.
TEST_F(TavrindInstallationTest, ASilentRestrictionsProfileInstallsRestrictsAndIsRemovedAgain) {
    boot();
    const std::string client = installer();
    startDaemon(client);
    NotificationRecorder recorder{profiles::kRestrictionChangedNotification, profiles::kEffectiveSettingsChangedNotification,
                                  profiles::kProfileListChangedNotification};
    const std::string id = "com.example.camera-off";
    // The client claims a cloud lock that it has no master entitlement for. The installation is
    // not refused for that; the option is dropped, as the saved stub shows below.
    const Value installed = reply(client, install(file(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "camera"),
                                                  {{std::string(profiles::kInstallProfileOptionIsCloudLocked), true}}));
    ASSERT_EQ(installed, Value(Array{Value(id), Value()})) << json(installed);
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);
    // The stub under the identifier's SHA-256, with the installer's bundle and without the client's cloud lock.
    EXPECT_EQ(profiles::hashedFilenameWithExtension(id, "stub").size(), 64u + 5u);
    auto saved = installedStub(id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isStub());
    EXPECT_EQ(saved->installOptions().count(std::string(profiles::kInstallProfileOptionIsCloudLocked)), 0u);
    EXPECT_EQ(*saved->installOptions().at(std::string(profiles::kInstallProfileOptionInstalledBy)).string(), "com.example.installer");
    EXPECT_EQ(profiles::Manifest::shared().allInstalledProfileIdentifiers(), std::vector<std::string>{id});
    // The key bag was held unlocked for the installation and let go at its end.
    EXPECT_EQ(logCount("Holding keybag unlock assertion."), 1u);
    EXPECT_EQ(logCount("Releasing keybag unlock assertion."), 1u);
    auto assertions = device_->simulator().assertions();
    ASSERT_TRUE(assertions);
    // The log lines show that the assertion was taken and released once each; this checks the
    // device's own list as well, so that a release that was logged but not carried out would be
    // noticed.
    for (const auto& a : *assertions) EXPECT_NE(a.type, platform::device::protocol::kDeviceLockAssertionType) << a.name;
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return recorder.heard().size() >= 3; }));
    const auto heard = recorder.heard();
    // Gives the position of a name's first arrival, since a name may be heard more than once.
    // Heard as restriction, effective settings, profile list, the three positions are 0, 1 and 2,
    // and both comparisons hold.
    const auto first = [&](std::string_view name) { return std::find(heard.begin(), heard.end(), name) - heard.begin(); };
    EXPECT_LT(first(profiles::kRestrictionChangedNotification), first(profiles::kEffectiveSettingsChangedNotification));
    EXPECT_LT(first(profiles::kEffectiveSettingsChangedNotification), first(profiles::kProfileListChangedNotification));
    EXPECT_EQ(logCount("Beginning profile installation..."), 1u);

    // Installed again, it replaces its own copy, which goes once the new one is in.
    ASSERT_EQ(reply(client, install(file(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "camera-again"))),
              Value(Array{Value(id), Value()}));
    // Two beginnings in total but one setting aside: the first installation had no earlier copy to
    // put away, the second had.
    EXPECT_EQ(logCount("Beginning profile installation..."), 2u);
    EXPECT_EQ(logCount("Removing profiles that were set aside..."), 1u) << daemonLog();

    // This reply has its error first and the answer second, the other way round from an
    // installation, which answers with the identifier first and the error second. A removal
    // answers with the error alone.
    EXPECT_EQ(reply(client, {profiles::kIsProfileInstalled, {Value(id)}}), Value(Array{Value(), Value(true)}));
    EXPECT_EQ(reply(client, remove(id)), Value(Array{Value()}));
    EXPECT_FALSE(std::filesystem::exists(stub(id)));
    EXPECT_TRUE(profiles::Manifest::shared().allInstalledProfileIdentifiers().empty());
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kYes);
}

// Sends several unusable profiles to one daemon and checks once, after the last, that no manifest
// entry and no camera restriction stayed. Several of the profiles would switch the camera off, so
// a partial installation would be visible there.
TEST_F(TavrindInstallationTest, RefusedProfilesLeaveNothingBehind) {
    boot();
    const std::string client = installer();
    Dictionary expired = profile("com.example.expired", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))});
    // One hour before the present, so the profile is past its removal date from the start.
    expired["RemovalDate"] = Value(common::Date{common::now().seconds - 3600});
    Dictionary contacts = profile("com.example.contacts", {Value(restrictionsPayload("TGFeatureManagedWriteUnmanagedContactsAllowed", true))});
    Dictionary unknown = profile("com.example.unknown", {Value(Dictionary{{"PayloadType", "com.example.nothing"}, {"PayloadIdentifier", "x"}, {"PayloadUUID", "y"}})});
    Dictionary noIdentifier = profile("com.example.none", {});
    noIdentifier.erase("PayloadIdentifier");
    Dictionary newer = profile("com.example.newer", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))});
    // One above the format version the framework knows; the payload itself is an ordinary one, so
    // nothing but the version can be the reason for the refusal.
    newer["PayloadVersion"] = Value::int64(profiles::kProfileFormatVersion + 1);
    // What the daemon stores of an installed profile, given back as a profile to install.
    auto stubOfCamera = profiles::Profile::profileWithData(
        *common::plist::write(Value(profile("com.example.stub", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))})),
                              common::plist::Format::Xml));
    ASSERT_TRUE(stubOfCamera);
    struct Case {
        const char* name;
        std::string data;
        std::int64_t underlying;
    };
    // The outer code is 4001 in every row; what tells the rows apart is the error directly beneath
    // it. A profile without an identifier and a stub both end as 1000, since neither reads as a
    // profile to install.
    const std::vector<Case> cases{
        {"past removal date", file(expired, "expired"), 4026},
        {"contacts without management", file(contacts, "contacts"), 4001},
        {"unknown payload type", file(unknown, "unknown"), 4023},
        {"not a profile", file(noIdentifier, "none"), 1000},
        {"a stub", rawFile(*stubOfCamera->stubData(), "stub"), 1000},
        {"a newer format", file(newer, "newer"), profiles::kProfileErrorUnsupportedVersion},
    };
    for (const Case& c : cases) {
        const Value got = reply(client, install(c.data));
        auto error = errorOf(profiles::kInstallProfileData, got);
        ASSERT_TRUE(error) << c.name << ": " << json(got);
        EXPECT_EQ(error->code(), 4001) << c.name;
        EXPECT_EQ(codeOf(error->underlying()), c.underlying) << c.name << ": " << json(got);
    }
    EXPECT_TRUE(profiles::Manifest::shared().allInstalledProfileIdentifiers().empty());
    EXPECT_NE(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);

    // An internal build told to skip the payload check takes the unknown type's profile.
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain, common::prefs::User::Root);
    ASSERT_TRUE(global);
    ASSERT_TRUE(global->setValue(profiles::kInternalOverrideProfileValidationKey, true));
    EXPECT_EQ(codeOf(errorOf(profiles::kInstallProfileData, reply(client, install(file(unknown, "unknown")))) ->underlying()), 4023)
        << "not on a customer build";
    ASSERT_THAT(device_->simulator().setProperties({{"InternalBuild", true}}), platform::testkit::Succeeded());
    const Value taken = reply(client, install(file(unknown, "unknown")));
    EXPECT_EQ(taken, Value(Array{Value("com.example.unknown"), Value()})) << json(taken);
}

// Runs both kinds of installation against the same profile and compares what the interface hears.
// Later steps build on earlier ones: the camera profile installed interactively is read back, then
// installed again silently so that its recorded options change.
TEST_F(TavrindInstallationTest, AnInteractiveInstallationTalksToTheCallersInterfaceAndASilentOneDoesNot) {
    boot();
    const std::string ui = probe("tavrin-ui",
                                 {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("CustomUIInstallation")})}},
                                 std::string("com.example.ui"));
    Dictionary expired = profile("com.example.expired", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))});
    expired["RemovalDate"] = Value(common::Date{common::now().seconds - 3600});
    // Both files are written before the probe runs, under different names, because one probe run
    // sends the two calls one after the other.
    const std::string good = file(profile("com.example.camera", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "camera");
    const std::string bad = file(expired, "expired");
    // The daemon's calls on the interface, then the reply, as the probe printed them.
    // The user goes on past the warnings.
    const Value goOn(Dictionary{{std::string(profiles::kDidRequestShowUserWarnings), Value(Array{Value(Array{Value(true), Value()})})}});
    const auto lines = runLines(ui, {{profiles::kInstallProfileData, {Value(good), Value(true), Value(Dictionary{})}},
                                     {profiles::kInstallProfileData, {Value(bad), Value(true), Value(Dictionary{})}}},
                                goOn);
    // Reduces the printed lines to the names of the calls. A line that is neither a call nor a
    // reply is kept as its full text, so that an unexpected one shows up in the failure message
    // instead of vanishing.
    std::vector<std::string> shown;
    for (const Value& line : lines) {
        const std::string* call = line.find("UICall") ? line.find("UICall")->string() : nullptr;
        shown.push_back(call ? *call : line.find("Reply") ? "Reply" : json(line));
    }
    const std::string status(profiles::kDidUpdateStatus), warnings(profiles::kDidRequestShowUserWarnings), finished(profiles::kDidFinishInstallation);
    // The good profile gives four lines: status, warnings, finish and reply. The expired one gives
    // two, finish and reply, because it is refused before a status or a warning is shown. Together
    // they make the six lines indexed below.
    EXPECT_EQ(shown, (std::vector<std::string>{status, warnings, finished, "Reply", finished, "Reply"})) << json(Value(Array(lines.begin(), lines.end())));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(*lines[0].find("Arguments"), Value(Array{Value("Installing Profile…")}));
    // An unsigned profile warns that it is.
    const Array& shownWarnings = *(*lines[1].find("Arguments")->array())[0].array();
    ASSERT_EQ(shownWarnings.size(), 1u);
    EXPECT_EQ(*shownWarnings[0].stringAt(profiles::kWarningTitleKey), "Unsigned Profile");
    EXPECT_EQ(*lines[2].find("Arguments"), Value(Array{Value("com.example.camera"), Value()}));
    EXPECT_EQ(*lines[3].find("Reply"), Value(Array{Value("com.example.camera"), Value()}));
    // A failure reaches the interface as the reply's error, without an identifier.
    const Array& failed = *lines[4].find("Arguments")->array();
    EXPECT_TRUE(failed[0].isNull());
    EXPECT_EQ(codeOf(profiles::decodeOptionalError(failed[1])), 4001);
    EXPECT_EQ(codeOf(errorOf(profiles::kInstallProfileData, *lines[5].find("Reply"))), 4001);

    // Refused warnings end the installation as cancelled by the user, and nothing is staged.
    const auto refused = runLines(ui, {{profiles::kInstallProfileData, {Value(file(profile("com.example.refused", {}), "refused")), Value(true), Value(Dictionary{})}}},
                                  Value(Dictionary{}));
    ASSERT_FALSE(refused.empty());
    // Keeps the code of the last cause and ignores how many wrappers lie above it, because what
    // matters here is the reason at the bottom, 4004.
    std::optional<std::int64_t> innermost;
    for (auto e = errorOf(profiles::kInstallProfileData, *refused.back().find("Reply")); e; e = e->underlying()) innermost = e->code();
    EXPECT_EQ(innermost, 4004);
    EXPECT_FALSE(installedStub("com.example.refused"));
    // The installed profile records that it was installed interactively.
    auto installed = installedStub("com.example.camera");
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->installOptions().at(std::string(profiles::kInstallProfileOptionIsInstalledInteractively)), Value(true));

    // Asked of the framework rather than written as a number, so the test follows when the version
    // is raised. The same value is expected for the silent installation below, where the caller
    // claims 99.
    const Value currentSignatureVersion = Value::int64(profiles::Profile::newProfileSignatureVersion());
    EXPECT_EQ(installed->installOptions().at(std::string(profiles::kInstallProfileOptionSignatureVersion)), currentSignatureVersion);
    // Its options hold the filter flag the manifest records: the system store's bit, an ordinary profile.
    EXPECT_EQ(installed->installOptions().at(std::string(profiles::kInstallProfileOptionFilterFlag)),
              Value::int64(profiles::kManifestFlagSystem | profiles::kManifestFlagOrdinary));

    // Silent: the same probe exporting the interface hears nothing. The signature version is the
    // daemon's, whatever the caller claims.
    const std::string silent = installer();
    // runLines() exports an interface even though the call is silent, so an interface call made by
    // mistake would appear as an extra line. Exactly one line, the reply, is right.
    const auto quiet =
        runLines(silent, {install(good, {{std::string(profiles::kInstallProfileOptionSignatureVersion), Value::int64(99)}})}, Value(Dictionary{}));
    ASSERT_EQ(quiet.size(), 1u) << json(Value(Array(quiet.begin(), quiet.end())));
    EXPECT_TRUE(quiet[0].find("Reply"));
    // The silent installation replaced the interactive copy, and the flag went from true to false
    // with it: the options describe the latest installation and are not merged with the former
    // ones.
    const Dictionary silentOptions = installedStub("com.example.camera")->installOptions();
    EXPECT_EQ(silentOptions.at(std::string(profiles::kInstallProfileOptionIsInstalledInteractively)), Value(false));
    EXPECT_EQ(silentOptions.at(std::string(profiles::kInstallProfileOptionSignatureVersion)), currentSignatureVersion);

    // A profile naming the apps that may lock the device to themselves installs only silently.
    Dictionary autonomous = restrictionsPayload(profiles::kFeatureCameraAllowed, true, "A-UUID");
    autonomous[std::string(profiles::kIntersectionKey)] = Value(Dictionary{
        {std::string(profiles::kFeatureAutonomousSingleAppModePermittedAppIDs), Value(Dictionary{{"values", Value(Array{Value("com.example.kiosk")})}})}});
    const std::string kiosk = file(profile("com.example.kiosk", {Value(autonomous)}), "kiosk");
    // The warnings are accepted here, so the refusal with 4021 cannot come from the user. The same
    // file then goes in through the silent client, which shows that the profile itself is sound.
    const auto interactive = runLines(ui, {{profiles::kInstallProfileData, {Value(kiosk), Value(true), Value(Dictionary{})}}}, goOn);
    ASSERT_FALSE(interactive.empty());
    std::optional<std::int64_t> innermostKiosk;
    for (auto e = errorOf(profiles::kInstallProfileData, *interactive.back().find("Reply")); e; e = e->underlying()) innermostKiosk = e->code();
    EXPECT_EQ(innermostKiosk, 4021);
    EXPECT_FALSE(installedStub("com.example.kiosk"));
    EXPECT_EQ(reply(silent, install(kiosk)), Value(Array{Value("com.example.kiosk"), Value()}));
}

// An installation waiting on its user holds the worker queue; questions that only read are
// answered on their own connection meanwhile.
TEST_F(TavrindInstallationTest, PolicyQueriesAreAnsweredWhileAnInstallationWaitsOnItsUser) {
    boot();
    const std::string ui = probe("tavrin-ui",
                                 {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("CustomUIInstallation")})}},
                                 std::string("com.example.ui"));
    // The asking client holds no entitlement and is a process of its own, so its questions travel
    // on another connection than the installation that is waiting.
    const std::string asker = probe("tavrin-asker", {}, std::string("com.example.asker"));
    startDaemon(asker);
    const auto goAhead = device_->root() / "warnings-seen";
    // The probe holds its answer to the warnings back until the file goAhead exists. That keeps
    // the installation waiting for as long as the test wants, without relying on a delay.
    const Value held(Dictionary{{std::string(profiles::kDidRequestShowUserWarnings),
                                 Value(Array{Value(Dictionary{{"HoldUntil", goAhead.string()}, {"Reply", Value(Array{Value(true), Value()})}})})}});
    const std::string camera = file(profile("com.example.camera", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "camera");
    // The results are shared with the background block by counted pointers and captured by value,
    // so the block does not depend on the test's stack. The lines are stored before the flag is
    // set; reading them is right only after the flag was seen as true.
    auto lines = std::make_shared<std::vector<Value>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const platform::Queue installing = platform::Queue::serial("held installation");
    // runLines() blocks until the probe has ended, so it runs on a queue of its own while the
    // test's thread asks the questions.
    installing.async([this, ui, camera, held, lines, done] {
        *lines = runLines(ui, {{profiles::kInstallProfileData, {Value(camera), Value(true), Value(Dictionary{})}}}, held);
        *done = true;
    });
    // Whatever fails below, the installation is let go and has ended before the device goes.
    struct LetGo {
        std::filesystem::path file;
        std::shared_ptr<std::atomic<bool>> done;
        // A failed ASSERT leaves the test at once, and the destructor then still creates the file
        // and waits for the installation to end. On the ordinary path the file exists already and
        // is simply written once more. The object is declared after the installation was started,
        // so it goes before the queue and the variables above it.
        ~LetGo() {
            (void)common::fs::writeFileAtomically(file, std::string_view(), 0644);
            EXPECT_TRUE(platform::testkit::waitUntil([&] { return done->load(); }));
        }
    } letGo{goAhead, done};
    // Only when the daemon has logged the warnings call is the installation known to be waiting on
    // its user; asking earlier could be answered before the worker queue was held.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("showUserWarnings:outResult:") == 1; })) << daemonLog();

    // Just the shape of the two answers is checked, because the point is that they come at all
    // while the installation is held. The wait would otherwise end in no answer.
    const Value openIn = reply(asker, {profiles::kAllowedOpenInAppBundleIDs, {Value(Array{Value("com.example.reader")}), Value("com.example.writer"), Value(false)}});
    EXPECT_TRUE(openIn.isArray() && !openIn.array()->empty() && (*openIn.array())[0].isArray()) << json(openIn);
    const Value messages = reply(asker, {profiles::kMayShareToMessages, {Value(), Value(false)}});
    EXPECT_TRUE(messages.isArray() && !messages.array()->empty() && (*messages.array())[0].isBool()) << json(messages);
    // Checked after both answers: the installation is still running and has left no stub, so the
    // questions were not answered late.
    EXPECT_FALSE(done->load());
    EXPECT_FALSE(installedStub("com.example.camera"));

    ASSERT_TRUE(common::fs::writeFileAtomically(goAhead, std::string_view(), 0644));
    // Wait for the flag before touching the lines, since until then the background block may still
    // be writing them.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return done->load(); }));
    ASSERT_FALSE(lines->empty());
    const Value* installed = lines->back().find("Reply");
    ASSERT_TRUE(installed) << json(Value(Array(lines->begin(), lines->end())));
    EXPECT_EQ(*installed, Value(Array{Value("com.example.camera"), Value()}));
}

// Walks through four changes and watches two notices. The keyboard notice may come just when the
// effective setting changes; the profile-list notice marks the end of a step.
TEST_F(TavrindInstallationTest, TheRestrictionsPayloadAnnouncesThePredictiveKeyboardSwitchedOffAndAllowedAgain) {
    boot();
    const std::string client = installer();
    startDaemon(client);
    NotificationRecorder recorder{profiles::kKeyboardSettingsChangedNotification, profiles::kProfileListChangedNotification};
    // Both counters are totals since the recorder was made, so the loop compares them with an
    // earlier value or with the number of calls so far.
    const auto listChanges = [&] {
        const auto heard = recorder.heard();
        return std::count(heard.begin(), heard.end(), profiles::kProfileListChangedNotification);
    };
    const auto keyboard = [&] {
        const auto heard = recorder.heard();
        return std::count(heard.begin(), heard.end(), profiles::kKeyboardSettingsChangedNotification);
    };
    struct Step {
        const char* name;
        Call call;
        // Whether the keyboard setting changes: the writer and the payload handler each post a notice.
        bool keyboardChanges;
    };
    // The files are written while this list is built, well before they are sent, so every step
    // needs its own file name. In the third step one profile forbids the keyboard and another
    // allows it; the prohibition wins and the setting does not move. Removing the forbidding
    // profile in the last step lets the permission take effect, which is a change.
    const std::vector<Step> steps{
        {"switched off", install(file(profile("com.example.keyboard", {Value(restrictionsPayload(profiles::kFeaturePredictiveKeyboardAllowed, false))}), "keyboard")), true},
        {"left alone", install(file(profile("com.example.camera", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "camera")), false},
        {"allowed", install(file(profile("com.example.allows", {Value(restrictionsPayload(profiles::kFeaturePredictiveKeyboardAllowed, true, "P-UUID-2"))}), "allows")), false},
        // The other profile's permission is what holds now.
        {"the switch goes", remove("com.example.keyboard"), true},
    };
    std::ptrdiff_t calls = 0;
    for (const Step& step : steps) {
        // Taken before the call, since a notice may arrive before the reply does.
        const std::ptrdiff_t before = keyboard();
        const Value got = reply(client, step.call);
        EXPECT_FALSE(errorOf(step.call.selector, got)) << step.name << ": " << json(got);
        // Each call ends in the profile-list notice.
        ++calls;
        // After the third step, for instance, at least three list notices must have been heard.
        // Waiting for the total keeps a late notice of an earlier step from passing for this one.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return listChanges() >= calls; })) << step.name;
        if (!step.keyboardChanges) {
            EXPECT_EQ(keyboard(), before) << step.name;
            continue;
        }
        // Notices of different names reach the recorder through their own registrations, in no fixed
        // order, and two posts of one name close together coalesce into one delivery.
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return keyboard() > before; })) << step.name;
        EXPECT_LE(keyboard() - before, 2) << step.name;
    }
}

// Watches one keychain item through installation, reinstallation and removal. The password is a
// payload of the profile, so it would end up in the stub if it were stored there with the rest.
TEST_F(TavrindInstallationTest, ALockedProfilesRemovalPasscodeIsKeptInTheKeychainOnlyWhileItIsInstalled) {
    boot();
    const std::string client = installer();
    Dictionary locked = profile("com.example.locked", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false)),
                                                       Value(Dictionary{{"PayloadType", std::string(profiles::kRemovalPasswordPayloadType)},
                                                                        {"PayloadIdentifier", "com.example.locked.password"},
                                                                        {"PayloadUUID", "PW-UUID"},
                                                                        {"RemovalPassword", "open sesame"}})});
    locked["PayloadRemovalDisallowed"] = true;
    // Opens the system keychain at its device path and looks the item up without asking the
    // daemon. The account is the profile's UUID and not its identifier, which is why two copies
    // with the same UUID share one item.
    const auto stored = [] {
        platform::security::KeychainOptions options;
        options.storePath = std::string(platform::security::kSystemKeychainDevicePath);
        auto keychain = platform::security::Keychain::open(std::move(options));
        EXPECT_TRUE(keychain);
        platform::security::KeychainQuery query;
        query.service = std::string(profiles::kProfileRemovalPasscodeService);
        query.account = "com.example.locked-UUID";
        auto item = (*keychain)->copyFirst(query);
        return item ? std::optional<std::string>(std::string(item->data.begin(), item->data.end())) : std::nullopt;
    };
    EXPECT_EQ(reply(client, install(file(locked, "locked"))), Value(Array{Value("com.example.locked"), Value()}));
    EXPECT_EQ(stored(), "open sesame");
    // The stub keeps no secret.
    auto bytes = common::fs::readFile(stub("com.example.locked"));
    ASSERT_TRUE(bytes);
    // A search through the raw bytes, so the password would be found whatever key it was kept
    // under.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("open sesame"), std::string::npos);
    // Installed again with the same UUID: the replaced copy's removal leaves the new copy's passcode.
    EXPECT_EQ(reply(client, install(file(locked, "locked"))), Value(Array{Value("com.example.locked"), Value()}));
    // The old copy is cleaned up after the new one is in. Both use the same account, so a clean-up
    // that deleted the item without looking would take the passcode of the copy just installed.
    EXPECT_EQ(stored(), "open sesame");
    // The request carries no passcode although the profile disallows its removal; it succeeds for
    // this client, and the keychain item goes with the profile.
    EXPECT_EQ(reply(client, remove("com.example.locked")), Value(Array{Value()}));
    EXPECT_FALSE(stored());
}

// The second version passes the reading of the profile and fails at its payload, so the first
// version has already been dealt with when the error comes. The test then checks everything a
// rollback has to bring back: stub, manifest and restriction.
TEST_F(TavrindInstallationTest, AReplacementThatFailsLeavesTheInstalledProfileAsItWas) {
    boot();
    const std::string client = installer();
    const std::string id = "com.example.replaced";
    EXPECT_EQ(reply(client, install(file(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "first"))),
              Value(Array{Value(id), Value()}));
    // The whole file is kept and compared afterwards, so a stub written anew with other options
    // would count as a difference.
    const auto before = common::fs::readFile(stub(id));
    // The new version's payload may only come from a management server: its installation fails.
    const Value got = reply(client, install(file(profile(id, {Value(restrictionsPayload("TGFeatureManagedWriteUnmanagedContactsAllowed", true))}), "second")));
    auto error = errorOf(profiles::kInstallProfileData, got);
    ASSERT_TRUE(error) << json(got);
    // 4001 over the installation's 4001, over the profile's 1009, over the payload's 4001 over 4022.
    std::vector<std::int64_t> chain;
    for (std::optional<common::Error> e = error; e; e = e->underlying()) chain.push_back(e->code());
    EXPECT_EQ(chain, (std::vector<std::int64_t>{4001, 4001, 1009, 4001, 4022})) << json(got);
    EXPECT_EQ(logCount("Profile “com.example.replaced” failed to install with error:"), 1u) << daemonLog();
    // The stub must match byte for byte, the manifest must name the profile once, and the camera
    // must still be off, which the failed version did not ask for.
    EXPECT_EQ(common::fs::readFile(stub(id)), before);
    EXPECT_EQ(profiles::Manifest::shared().allInstalledProfileIdentifiers(), std::vector<std::string>{id});
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);
}

TEST_F(TavrindInstallationTest, PayloadsOnlyASupervisedOrManagedDeviceTakesAreRefusedBeforeTheyInstall) {
    boot();
    const std::string client = installer();
    // Adds the common keys to a payload's own content. Identifier and UUID both contain the type,
    // so the three payloads made here stay distinct.
    const auto payload = [](const char* type, Dictionary content) {
        content["PayloadType"] = type;
        content["PayloadIdentifier"] = std::string("com.example.payload.") + type;
        content["PayloadUUID"] = std::string(type) + "-UUID";
        content["PayloadVersion"] = Value::int64(1);
        return Value(std::move(content));
    };
    const Value alwaysOn = payload("com.tamsor.vpn.managed", {{"VPNType", "AlwaysOn"}, {"UserDefinedName", "Always"}});
    const Value appLock = payload("com.tamsor.app.lock", {{"App", Value(Dictionary{{"Identifier", "com.example.kiosk"}})}});
    const Value usageRules = payload("com.tamsor.networkusagerules", {});
    // Hides the fixture's function of the same name within this test and takes the raw reply
    // instead of an error.
    const auto chainOf = [&](const Value& got) {
        std::vector<std::int64_t> chain;
        for (auto e = errorOf(profiles::kInstallProfileData, got); e; e = e->underlying()) chain.push_back(e->code());
        return chain;
    };
    struct Case {
        const char* name;
        Value payload;
        Dictionary options;
        std::int64_t refusal;
    };
    // The refusal lies directly under two 4001 wrappers. There is no payload-level error in the
    // chain, unlike the five codes of a payload that failed while installing, which is how the
    // test sees that these are refused beforehand.
    const Case cases[] = {
        {"always-on VPN on an unsupervised device", alwaysOn, {}, 29000},
        {"app lock on an unsupervised device", appLock, {}, 29000},
        {"network usage rules without a manager", usageRules, {}, 4022},
    };
    for (const Case& c : cases) {
        const Value got = reply(client, install(file(profile("com.example.refused", {c.payload}), "refused"), c.options));
        EXPECT_EQ(chainOf(got), (std::vector<std::int64_t>{4001, 4001, c.refusal})) << c.name << ": " << json(got);
        if (c.refusal == 29000) {
            // Three levels down: the reply's error, the installation's, then the refusal itself,
            // whose domain is checked.
            EXPECT_EQ(errorOf(profiles::kInstallProfileData, got)->underlying()->underlying()->domain(), "TGGarvelErrorDomain");
        }
    }
    EXPECT_TRUE(profiles::Manifest::shared().allInstalledProfileIdentifiers().empty());

    // Once the cloud configuration says the device is supervised, the app lock installs.
    markSupervised();
    // The same payload was refused a moment ago with 29000. The daemon has not been restarted in
    // between, so the supervision mark is taken from the file as it stands at the time of the
    // installation.
    EXPECT_EQ(reply(client, install(file(profile("com.example.kiosk", {appLock}), "kiosk"))), Value(Array{Value("com.example.kiosk"), Value()}));
}

TEST_F(TavrindInstallationTest, TheAppLockListPicksTheAllowedAppsOptionsAndAnAppLockPayloadsOptionsWinOverAClients) {
    // The device is supervised from the boot on, because the app-lock payload used below installs
    // only there.
    boot([&] { markSupervised(); });
    const std::string client = probe("tavrin-kiosk",
                                     {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("SilentNonUIInstallation")})},
                                      {std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})}},
                                     std::string("com.example.kiosk-admin"));
    // The installation's orphan pass keeps the client's truth.
    keepTestClientTypeTruths();
    startDaemon(client);
    // Three descriptions of apps. The first two name the same app and differ in "From", which
    // tells whose options won; the third names an app that the list of allowed apps leaves out.
    const Value fromProfile(Dictionary{{"Identifier", "com.example.kiosk"},
                                       {"Options", Value(Dictionary{{"From", "profile"}, {"EnableZoom", true}})},
                                       {"UserEnabledOptions", Value(Dictionary{{"VoiceOver", true}})}});
    const Value fromClient(Dictionary{{"Identifier", "com.example.kiosk"}, {"Options", Value(Dictionary{{"From", "client"}})}});
    const Value other(Dictionary{{"Identifier", "com.example.other"}});
    Dictionary appLock{{"PayloadType", "com.tamsor.app.lock"}, {"PayloadIdentifier", "com.example.lock.payload"}, {"PayloadUUID", "LOCK-1"},
                       {"PayloadVersion", Value::int64(1)}, {"App", fromProfile}};
    // A file that is missing or does not read gives a null value, so a comparison fails with a
    // readable difference.
    const auto read = [&](const char* path) {
        auto value = common::plist::readFile(device_->host(path));
        return value ? *value : Value();
    };
    NotificationRecorder recorder{profiles::kAppWhitelistDidChangeNotification};
    const Value lockList(Dictionary{{std::string(profiles::kIntersectionKey),
                                     Dictionary{{"TGFeatureAppLockBundleIDs", Dictionary{{"values", Array{Value("com.example.kiosk")}}}}}}});
    const Call truth{profiles::kApplyRestrictionDictionary,
                     {lockList, Value(Array{fromClient, other}), Value("com.example.type"), Value("UUID-KIOSK"), Value("Kiosk"), Value()}};
    ASSERT_TRUE(reply(client, truth).isArray());
    // Two files with different scope: the options file keeps both apps the client described, while
    // the effective list has just com.example.kiosk, the one app the restriction allows.
    EXPECT_EQ(read(profiles::kSystemAppOptionsByBundleIDFilePath), Value(Dictionary{{"com.example.kiosk", fromClient}, {"com.example.other", other}}))
        << daemonLog();
    EXPECT_EQ(read(profiles::kSystemEffectiveAppWhitelistFilePath), Value(Array{fromClient}));
    drainNotifications();
    EXPECT_EQ(recorder.heard().size(), 1u);

    // The installation recomputes them: the app-lock payload's options win over the client's.
    ASSERT_EQ(reply(client, install(file(profile("com.example.lock", {Value(appLock)}), "lock"))), Value(Array{Value("com.example.lock"), Value()}));
    // The profile's entry replaces the client's entry for the kiosk app as a whole instead of
    // being merged with it. The client's entry for the other app is untouched, since no profile
    // describes that app.
    EXPECT_EQ(read(profiles::kSystemAppOptionsByBundleIDFilePath), Value(Dictionary{{"com.example.kiosk", fromProfile}, {"com.example.other", other}}));
    EXPECT_EQ(read(profiles::kSystemAppWhitelistByProfileFilePath),
              Value(Dictionary{{"com.example.lock", Value(Dictionary{{"LOCK-1", Value(Array{fromProfile})}})}}));
    EXPECT_EQ(read(profiles::kSystemEffectiveAppWhitelistFilePath), Value(Array{fromProfile}));
    drainNotifications();
    // From here the counts are lower bounds: the change has to be announced once more than before,
    // and further notices do no harm.
    EXPECT_GE(recorder.heard().size(), 2u);
    // The management client retries what it put off, now that other apps are allowed.
    const auto retries = platform::simfeed::records(profiles::kMDMClientFeed).value_or(std::vector<Value>{});
    EXPECT_GE(std::count(retries.begin(), retries.end(), Value(Dictionary{{"Event", "RetryNotNowResponse"}})), 1);
    // Of the payload's options, the accessibility features reach their own file.
    EXPECT_EQ(read(profiles::kSystemAppAccessibilityParametersFilePath),
              Value(Dictionary{{"com.example.kiosk", Value(Dictionary{{"Options", Value(Dictionary{{"EnableZoom", true}})},
                                                                      {"UserEnabledOptions", Value(Dictionary{{"VoiceOver", true}})}})}}));

    // Without an app-lock list no app is allowed by it any more, and that is a change.
    ASSERT_TRUE(reply(client, {profiles::kApplyRestrictionDictionary,
                               {Value(Dictionary{}), Value(), Value("com.example.type"), Value("UUID-KIOSK"), Value(), Value()}})
                    .isArray());
    // With no list left the file itself goes, instead of staying with an empty array. The client's
    // options went with its restrictions, so com.example.other disappears from the options file,
    // while the kiosk app keeps the entry that comes from the profile.
    EXPECT_FALSE(std::filesystem::exists(device_->host(profiles::kSystemEffectiveAppWhitelistFilePath)));
    EXPECT_EQ(read(profiles::kSystemAppOptionsByBundleIDFilePath), Value(Dictionary{{"com.example.kiosk", fromProfile}}));
    drainNotifications();
    EXPECT_GE(recorder.heard().size(), 3u);
}

// Damages a stub behind the daemon's back and follows the consequences in order: reinstalling is
// refused, other profiles go on working, a removal clears the way, and the profile installs again.
TEST_F(TavrindInstallationTest, RestrictionsKeptUnderAnIdentifierWhoseStubIsUnreadableBlockItsReinstallationUntilItIsRemoved) {
    boot();
    const std::string client = installer();
    const std::string id = "com.example.unreadable";
    const std::string data = file(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "unreadable");
    ASSERT_EQ(reply(client, install(data)), Value(Array{Value(id), Value()}));
    // Overwrites the stub alone. The manifest entry and the stored restrictions stay, so the
    // daemon knows of a profile it can no longer read.
    ASSERT_TRUE(common::fs::writeFileAtomically(stub(id), std::string_view("not a stub"), 0644));

    const Value got = reply(client, install(data));
    std::vector<std::int64_t> chain;
    for (auto e = errorOf(profiles::kInstallProfileData, got); e; e = e->underlying()) chain.push_back(e->code());
    // Refused with 4002 and not replaced, and the camera restriction stays in force meanwhile.
    EXPECT_EQ(chain, (std::vector<std::int64_t>{4001, 4001, 4002})) << json(got);
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);
    // Another profile's installation and removal change only that profile's entry: what was kept
    // for this one stays, and so does the refusal.
    const std::string other = file(profile("com.example.unrelated", {Value(restrictionsPayload(profiles::kFeatureDictationAllowed, false, "OTHER"))}), "unrelated");
    ASSERT_EQ(reply(client, install(other)), Value(Array{Value("com.example.unrelated"), Value()}));
    ASSERT_EQ(reply(client, remove("com.example.unrelated")), Value(Array{Value()}));
    // The camera is still off because of the unreadable profile, while dictation, which the other
    // profile had switched off, is allowed again.
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureDictationAllowed),
              profiles::RestrictionManager::kYes);
    EXPECT_EQ(codeOf(errorOf(profiles::kInstallProfileData, reply(client, install(data)))), 4001);

    // Its removal drops what was kept for it and its manifest entry; the stub no handler could
    // take stays on disk until the profile installs again over it.
    EXPECT_EQ(reply(client, remove(id)), Value(Array{Value()}));
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kYes);
    // The manifest is empty now although the file is still there, so a stub on disk is no proof
    // that its profile is installed.
    EXPECT_TRUE(profiles::Manifest::shared().allInstalledProfileIdentifiers().empty());
    const auto left = common::fs::readFile(stub(id));
    ASSERT_TRUE(left);
    EXPECT_EQ(std::string(left->begin(), left->end()), "not a stub");
    EXPECT_EQ(logCount("Cannot parse profile to uninstall."), 1u);
    EXPECT_EQ(logCount("Removed profile “com.example.unreadable” from manifest anyway"), 1u);
    EXPECT_EQ(reply(client, install(data)), Value(Array{Value(id), Value()}));
    EXPECT_TRUE(installedStub(id));

    // An identifier no manifest lists is only noted.
    EXPECT_EQ(reply(client, remove("com.example.never-installed")), Value(Array{Value()}));
    EXPECT_EQ(logCount("Profile “com.example.never-installed” is not installed. Ignoring."), 1u);
    EXPECT_EQ(profiles::Manifest::shared().allInstalledProfileIdentifiers(), std::vector<std::string>{id});
}

// Without an interface nobody can be asked: a profile the passcode does not meet installs, and the
// passcode stays as it was.
TEST_F(TavrindInstallationTest, ASilentInstallationSkipsThePasscodeCompliancePrompt) {
    boot();
    // Setting the passcode is followed by an unlock, so that the installation meets an unlocked
    // device.
    ASSERT_THAT(device_->simulator().setPasscode("1234"), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().unlock("1234"), platform::testkit::Succeeded());
    Dictionary payload = restrictionsPayload(profiles::kFeatureCameraAllowed, false);
    // A minimum length of 6 against the four characters of "1234", so the passcode in use does not
    // comply.
    payload[std::string(profiles::kRestrictedValueKey)] =
        Value(Dictionary{{std::string(profiles::kFeaturePasscodeMinimumLength), Value(Dictionary{{"value", Value::int64(6)}})}});
    const Value got = reply(installer(), install(file(profile("com.example.six", {Value(payload)}), "six")));
    EXPECT_EQ(got, Value(Array{Value("com.example.six"), Value()})) << json(got);
    // Locking and opening with the old passcode shows that it was neither changed nor cleared.
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    EXPECT_THAT(device_->simulator().unlock("1234"), platform::testkit::Succeeded());
}

// Plays several users against one profile that asks for six characters while the passcode has
// four. Each row scripts the answers and names the error, the passcode that must be in force
// afterwards and the number of prompts.
TEST_F(TavrindInstallationTest, AnInteractiveInstallationHasTheUserMakeThePasscodeComplyFirst) {
    boot();
    ASSERT_THAT(device_->simulator().setPasscode("1234"), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().unlock("1234"), platform::testkit::Succeeded());
    const std::string ui = probe("tavrin-ui",
                                 {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("CustomUIInstallation")})}},
                                 std::string("com.example.ui"));
    Dictionary payload = restrictionsPayload(profiles::kFeatureCameraAllowed, false);
    payload[std::string(profiles::kRestrictedValueKey)] =
        Value(Dictionary{{std::string(profiles::kFeaturePasscodeMinimumLength), Value(Dictionary{{"value", Value::int64(6)}})}});
    const std::string data = file(profile("com.example.six", {Value(payload)}), "six");
    // A preflight pass carries the answers of the one payload it checks; the final answer a list per payload.
    const auto typed = [](const char* passcode, bool preflight) {
        const Array answers{Value(Dictionary{{std::string(profiles::kIDResponseKey), passcode}})};
        return Value(Array{preflight ? Value(answers) : Value(Array{Value(answers)}), Value(preflight), Value(0), Value()});
    };
    // Wraps a given list of responses as a final answer, without going through typed(), so that
    // the malformed rows can send an empty list or something that is no dictionary.
    const auto finalAnswer = [](Array answers) { return Value(Array{Value(Array{Value(std::move(answers)), Value(false), Value(0), Value()})}); };
    const Value goOn(Array{Value(Array{Value(true), Value()})});
    const Value knowsCurrent(Array{Value(Array{Value(true), Value("1234")})});
    struct Case {
        const char* name;
        Dictionary script;
        std::optional<std::int64_t> failure;  // the code under the two installation wrappers
        const char* passcodeAfter;
        std::size_t prompts;  // new-passcode prompts shown
    };
    // The rows share one device. All but the last must leave "1234" in place, because the next row
    // starts from it; the last changes the passcode to "135790" and so has to stay last.
    const std::vector<Case> cases{
        {"cancelled at the current passcode",
         {{std::string(profiles::kDidRequestShowUserWarnings), goOn},
          {std::string(profiles::kDidRequestCurrentPasscode), Value(Array{Value(Array{Value(false), Value()})})}},
         4004, "1234", 0},
        // The passcode writer's own refusal, over the device's.
        {"a wrong current passcode",
         {{std::string(profiles::kDidRequestShowUserWarnings), goOn},
          {std::string(profiles::kDidRequestCurrentPasscode), Value(Array{Value(Array{Value(true), Value("0000")})})}},
         profiles::kPasscodeErrorWrongPasscode, "1234", 0},
        {"an empty answer",
         {{std::string(profiles::kDidRequestShowUserWarnings), goOn},
          {std::string(profiles::kDidRequestCurrentPasscode), knowsCurrent},
          {std::string(profiles::kDidRequestUserInput), finalAnswer({})}},
         4006, "1234", 1},
        {"a response that is no dictionary",
         {{std::string(profiles::kDidRequestShowUserWarnings), goOn},
          {std::string(profiles::kDidRequestCurrentPasscode), knowsCurrent},
          {std::string(profiles::kDidRequestUserInput), finalAnswer({Value(Array{Value("135790")})})}},
         4004, "1234", 1},
        // A user who never types a compliant passcode is asked a bounded number of times, then it is a cancel.
        {"never complying",
         {{std::string(profiles::kDidRequestShowUserWarnings), goOn},
          {std::string(profiles::kDidRequestCurrentPasscode), Value(Array{Value(Array{Value(true), Value("1234")})})},
          {std::string(profiles::kDidRequestUserInput), Value(Array{typed("12", true)})},
          {std::string(profiles::kDidFinishPreflight), Value(Array{typed("12", false)})}},
         4004, "1234", 10},
        // Too short while typing: the preflight sends it back for a retry; the final answer complies.
        {"answered",
         {{std::string(profiles::kDidRequestShowUserWarnings), goOn},
          {std::string(profiles::kDidRequestCurrentPasscode), Value(Array{Value(Array{Value(true), Value("1234")})})},
          {std::string(profiles::kDidRequestUserInput), Value(Array{typed("12", true)})},
          {std::string(profiles::kDidFinishPreflight), Value(Array{typed("135790", false)})}},
         std::nullopt, "135790", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run of the probe for each row, with that row's script. The warnings are accepted
        // in every script, so a failure comes from the passcode step.
        const auto lines = runLines(ui, {{profiles::kInstallProfileData, {Value(data), Value(true), Value(Dictionary{})}}}, Value(c.script));
        ASSERT_FALSE(lines.empty());
        const Value* got = lines.back().find("Reply");
        ASSERT_TRUE(got) << json(lines.back());
        const auto chain = chainOf(errorOf(profiles::kInstallProfileData, *got));
        if (c.failure) {
            // At least three codes, since some refusals have a further cause beneath them: the two
            // wrappers come first and the row's own reason is third.
            ASSERT_GE(chain.size(), 3u) << json(*got);
            EXPECT_EQ(chain[0], 4001);
            EXPECT_EQ(chain[1], 4001);
            EXPECT_EQ(chain[2], *c.failure) << json(*got);
        } else {
            EXPECT_TRUE(chain.empty()) << json(*got);
        }
        // Counts how often a new passcode was asked for. A row that fails at the current passcode
        // must show 0, and the one that does not comply stops at 10.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const Value& line) {
                                    return line.find("UICall") && *line.find("UICall") == Value(std::string(profiles::kDidRequestUserInput));
                                }),
                  static_cast<std::ptrdiff_t>(c.prompts));
        ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
        // Does two jobs: it proves which passcode is in force, and it leaves the device unlocked
        // for the next row.
        EXPECT_THAT(device_->simulator().unlock(c.passcodeAfter), platform::testkit::Succeeded());
        if (c.failure) continue;
        // The preflight's answer to the short passcode asked for a retry.
        const auto preflight = std::find_if(lines.begin(), lines.end(), [](const Value& line) {
            return line.find("UICall") && *line.find("UICall") == Value(std::string(profiles::kDidFinishPreflight));
        });
        ASSERT_NE(preflight, lines.end());
        // The first argument of the call is the preflight's error. For "12" it must ask for a
        // retry, which is different from ending the installation.
        auto retry = profiles::decodeOptionalError((*preflight->find("Arguments")->array())[0]);
        ASSERT_TRUE(retry);
        EXPECT_EQ(profiles::errorTypeOf(*retry), profiles::ErrorType::NeedsRetry);
        EXPECT_TRUE(installedStub("com.example.six"));
    }
    // Without an interface nobody is asked, even for a passcode that does not comply.
    Dictionary eight = restrictionsPayload(profiles::kFeatureCameraAllowed, false, "P-UUID-8");
    eight[std::string(profiles::kRestrictedValueKey)] =
        Value(Dictionary{{std::string(profiles::kFeaturePasscodeMinimumLength), Value(Dictionary{{"value", Value::int64(8)}})}});
    EXPECT_EQ(reply(installer(), install(file(profile("com.example.eight", {Value(eight)}), "eight"))), Value(Array{Value("com.example.eight"), Value()}));
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    EXPECT_THAT(device_->simulator().unlock("135790"), platform::testkit::Succeeded());
}

// The same identifier lives in two stores at once, and removal has to tell them apart by type.
TEST_F(TavrindInstallationTest, UserAndSystemCopiesCoexistAndRemovalReachesOnlyItsOwn) {
    boot();
    NotificationRecorder recorder{profiles::kProfileListChangedNotification};
    const std::string client = installer();
    const std::string id = "com.example.both";
    // One file serves both installations; only the option for the installation type differs. It is
    // sent as a binary property list, while most tests here send XML.
    const std::string data = file(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "both", common::plist::Format::Binary);
    ASSERT_EQ(reply(client, install(data)), Value(Array{Value(id), Value()}));
    // Installation type 2 sends the profile to the user store. It does not replace the system
    // copy, as the two stubs below show.
    ASSERT_EQ(reply(client, install(data, {{std::string(profiles::kInstallProfileOptionInstallationType), Value::int64(2)}})), Value(Array{Value(id), Value()}));
    EXPECT_TRUE(installedStub(id, profiles::kSystemProfileStorageDirectory));
    EXPECT_TRUE(installedStub(id, profiles::kUserProfileStorageDirectory));

    EXPECT_EQ(reply(client, remove(id, 2)), Value(Array{Value()}));
    EXPECT_FALSE(installedStub(id, profiles::kUserProfileStorageDirectory));
    EXPECT_TRUE(installedStub(id, profiles::kSystemProfileStorageDirectory));
    // The system copy still forbids the camera after the user copy is gone.
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);

    // An identifier nothing is installed under still announces the profile list.
    const auto before = recorder.heard().size();
    EXPECT_EQ(reply(client, remove("com.example.never")), Value(Array{Value()}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return recorder.heard().size() > before; }));
}

// The removal rights are checked on the copy the request removes: an unlocked user copy lets
// nobody past the system copy's cloud lock, a VPN-only user copy no VPN-only caller past the
// system copy's other payloads.
TEST_F(TavrindInstallationTest, RemovalChecksLookAtTheCopyOfTheRequestedType) {
    boot();
    const std::string admin = installer(true);
    const std::string vpnOnly = probe("tavrin-vpn", {{std::string(profiles::kVPNProfileAccessEntitlement), Value(true)}});
    // Added to an installation, it makes the copy a user copy; the same files without it go to the
    // system store.
    const Dictionary forUser{{std::string(profiles::kInstallProfileOptionInstallationType), Value::int64(2)}};
    const Value camera(restrictionsPayload(profiles::kFeatureCameraAllowed, false));
    const Value vpn(Dictionary{{"PayloadType", std::string(profiles::kVPNPayloadType)}, {"PayloadIdentifier", "com.example.vpn.VPN-1"},
                               {"PayloadUUID", "VPN-1"}, {"PayloadVersion", Value::int64(1)}, {"VPNType", "IKEv2"}, {"UserDefinedName", "VPN-1"}});

    const std::string locked = "com.example.locked-system";
    // These options survive because the client holds the master entitlement. Without it they would
    // be dropped, and there would be no lock to test.
    const Dictionary cloudLocked{{std::string(profiles::kInstallProfileOptionIsCloudProfile), true},
                                 {std::string(profiles::kInstallProfileOptionIsCloudLocked), true}};
    ASSERT_EQ(reply(admin, install(file(profile(locked, {camera}), "locked-system"), cloudLocked)), Value(Array{Value(locked), Value()}));
    ASSERT_EQ(reply(admin, install(file(profile(locked, {camera}), "locked-user"), forUser)), Value(Array{Value(locked), Value()}));
    // Even the client with the master entitlement is refused: the cloud lock on the system copy
    // holds although the user copy under the same identifier has none.
    auto refused = errorOf(profiles::kRemoveProfile, reply(admin, remove(locked, 1)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), profiles::kProfileRemovalErrorProtected);
    EXPECT_TRUE(installedStub(locked));
    // The user copy was installed without the cloud options, so its removal goes through and
    // leaves the locked system copy alone.
    EXPECT_EQ(reply(admin, remove(locked, 2)), Value(Array{Value()}));
    EXPECT_FALSE(installedStub(locked, profiles::kUserProfileStorageDirectory));
    EXPECT_TRUE(installedStub(locked));

    const std::string mixed = "com.example.vpn-user-only";
    // The system copy holds a VPN and a camera restriction, the user copy the VPN alone. A check
    // on the wrong copy would let the VPN client remove the camera restriction.
    ASSERT_EQ(reply(admin, install(file(profile(mixed, {vpn, camera}), "mixed-system"))), Value(Array{Value(mixed), Value()}));
    ASSERT_EQ(reply(admin, install(file(profile(mixed, {vpn}), "mixed-user"), forUser)), Value(Array{Value(mixed), Value()}));
    // This time the refusal is about rights and not about protection, hence the other error code.
    refused = errorOf(profiles::kRemoveProfile, reply(vpnOnly, remove(mixed, 1)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), profiles::kXPCErrorLacksEntitlement);
    EXPECT_TRUE(installedStub(mixed));
    EXPECT_EQ(reply(vpnOnly, remove(mixed, 2)), Value(Array{Value()}));
    EXPECT_FALSE(installedStub(mixed, profiles::kUserProfileStorageDirectory));
    EXPECT_TRUE(installedStub(mixed));
}

TEST_F(TavrindInstallationTest, VPNAccessAloneRemovesOnlyProfilesOfVPNPayloadsAlone) {
    boot();
    const std::string admin = installer(true);
    const std::string vpnOnly = probe("tavrin-vpn", {{std::string(profiles::kVPNProfileAccessEntitlement), Value(true)}});
    const auto vpn = [](const char* uuid) {
        return Value(Dictionary{{"PayloadType", std::string(profiles::kVPNPayloadType)}, {"PayloadIdentifier", std::string("com.example.vpn.") + uuid},
                                {"PayloadUUID", uuid}, {"PayloadVersion", Value::int64(1)}, {"VPNType", "IKEv2"}, {"UserDefinedName", uuid}});
    };
    // The three rows are a profile of VPN payloads alone, a mixed one and one without a VPN. One
    // payload of another type is enough to put a profile beyond the reach of this right.
    const struct {
        const char* identifier;
        Array payloads;
        bool removable;
    } cases[] = {
        {"com.example.vpn", {vpn("VPN-1"), vpn("VPN-2")}, true},
        {"com.example.vpn-and-camera", {vpn("VPN-3"), Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}, false},
        {"com.example.camera", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        ASSERT_EQ(reply(admin, install(file(profile(c.identifier, c.payloads), c.identifier))), Value(Array{Value(c.identifier), Value()})) << daemonLog();
        const Value removed = reply(vpnOnly, remove(c.identifier));
        if (c.removable) {
            EXPECT_EQ(removed, Value(Array{Value()}));
            EXPECT_FALSE(installedStub(c.identifier));
            continue;
        }
        auto refused = errorOf(profiles::kRemoveProfile, removed);
        ASSERT_TRUE(refused) << json(removed);
        EXPECT_EQ(refused->code(), profiles::kXPCErrorLacksEntitlement);
        EXPECT_TRUE(installedStub(c.identifier));
        // Removed by the full client afterwards, which shows that the refusal lay in the caller's
        // rights and not in the profile.
        EXPECT_EQ(reply(admin, remove(c.identifier)), Value(Array{Value()}));
        EXPECT_FALSE(installedStub(c.identifier));
    }
}

// The first signer's profile stays installed as the yardstick for most of the test. Replacements
// by a changed signature, another signer or a false claim must fail and leave it, and its own
// signer must still get through.
TEST_F(TavrindInstallationTest, SignedProfilesKeepTheirSignersAndOnlyTheSameSignerReplacesThem) {
    boot();
    const std::string client = installer();
    platform::testkit::TestCertificateAuthority authority;
    const auto signer = authority.issueClient("Profile Signer");
    const auto other = authority.issueClient("Another Signer");
    const std::string id = "com.example.signed";
    auto plain = common::plist::write(Value(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))})), common::plist::Format::Xml);
    ASSERT_TRUE(plain);
    // Signs the same plain profile with the given identity, so the files differ in nothing but
    // their signer. With tamper set, one byte of the signed content is changed afterwards.
    const auto signedFile = [&](const platform::security::TlsIdentity& identity, const std::string& name, bool tamper = false) {
        auto bytes = platform::security::signData(*plain, identity.certificate, identity.key);
        EXPECT_TRUE(bytes);
        if (tamper) {
            // The display name "Test com.example.signed" is readable inside the signed data, and
            // its first letter becomes "B". The length stays the same, so the structure still
            // parses and it is the signature that no longer matches.
            const std::string marker = "Test " + id;
            auto at = std::search(bytes->begin(), bytes->end(), marker.begin(), marker.end());
            EXPECT_NE(at, bytes->end());
            *at = 'B';
        }
        const auto path = device_->root() / name;
        EXPECT_TRUE(common::fs::writeFileAtomically(path, *bytes, 0644));
        return "@data:" + path.string();
    };

    ASSERT_EQ(reply(client, install(signedFile(signer, "signed"))), Value(Array{Value(id), Value()}));
    auto saved = installedStub(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->signerCertificates(), std::vector<common::Bytes>{signer.certificate.toDer()});

    auto tampered = errorOf(profiles::kInstallProfileData, reply(client, install(signedFile(signer, "tampered", true))));
    ASSERT_TRUE(tampered);
    // Treated as no profile at all, with 1000 directly beneath the outer error, whereas a valid
    // signature of the wrong signer gets as far as the installation step.
    EXPECT_EQ(codeOf(tampered->underlying()), 1000);

    // Refused by the installation step, which wraps its own errors once before the installer does.
    const std::vector<std::int64_t> refusedBySigner{4001, 4001, 4008};
    auto mismatched = errorOf(profiles::kInstallProfileData, reply(client, install(signedFile(other, "other"))));
    EXPECT_EQ(chainOf(mismatched), refusedBySigner);
    saved = installedStub(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->signerCertificates(), std::vector<common::Bytes>{signer.certificate.toDer()});
    // The client cannot claim an over-the-air update to get past the signer check.
    mismatched = errorOf(profiles::kInstallProfileData, reply(client, install(signedFile(other, "other-ota"),
                                                                             {{std::string(profiles::kInstallProfileOptionIsOTAUpdate), true}})));
    EXPECT_EQ(chainOf(mismatched), refusedBySigner);
    // The right signer still replaces the profile after the refusals, so they left nothing behind
    // that blocks it.
    EXPECT_EQ(reply(client, install(signedFile(signer, "again"))), Value(Array{Value(id), Value()}));

    // Signers count only once verified: a plain profile naming the installed signer itself is
    // unsigned, whatever it claims, and its stub records no signer nor encryption.
    Dictionary forged = profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, true))});
    // Both keys imitate what the daemon itself records in a stub. The certificate is the real one
    // of the installed signer, so a comparison that believed the key would accept this profile.
    forged["SignerCerts"] = Value(Array{Value(signer.certificate.toDer())});
    forged["IsEncrypted"] = true;
    // Tried in both encodings, so that the claim is ignored however the profile is written.
    for (auto format : {common::plist::Format::Xml, common::plist::Format::Binary}) {
        mismatched = errorOf(profiles::kInstallProfileData, reply(client, install(file(forged, "forged", format))));
        EXPECT_EQ(chainOf(mismatched), refusedBySigner);
    }
    saved = installedStub(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->signerCertificates(), std::vector<common::Bytes>{signer.certificate.toDer()});
    const std::string forgedId = "com.example.forged-signer";
    forged["PayloadIdentifier"] = forgedId;
    // Under an identifier that is not installed there is no signer to match, so the unsigned
    // profile goes in. What is then checked is that the false claims did not reach its stub.
    ASSERT_EQ(reply(client, install(file(forged, "forged-new"))), Value(Array{Value(forgedId), Value()}));
    saved = installedStub(forgedId);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->signerCertificates().empty());
    EXPECT_FALSE(saved->isEncrypted());
    EXPECT_EQ(platform::testkit::readText(stub(forgedId)).find("SignerCerts"), std::string::npos);
}

// The installation's work item keeps the device awake: its power assertion is held while the
// daemon is stopped inside the work, and let go once the reply came.
TEST_F(TavrindInstallationTest, AnInstallationHoldsAPowerAssertionUntilItsReply) {
    // The daemon is stopped at a named point, so the test can look at its assertions in the middle
    // of the work instead of racing it.
    bootFollowingTestPoints();
    const std::string client = installer();
    startDaemon(client);
    const pid_t daemon = device_->listedPid(std::string(profiles::kDaemonLabel));
    // Starting from zero matters: an assertion left over from the start-up would be taken for the
    // installation's.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heldWorkAssertions() == 0; })) << "the start-up work let its own go";

    const std::string id = "com.example.awake";
    // Arranged before the call is made, because the installation would otherwise run past the
    // point.
    stopDaemonAt("worker-item");
    // The call runs in a process of its own that the test does not wait for here. A stopped daemon
    // cannot reply, so waiting for the answer on this thread would not end.
    const pid_t caller = spawnCall(client, install(file(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "awake")), "awake");
    ASSERT_GT(caller, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return daemonStopped(); }, std::chrono::seconds(30))) << daemonLog();
    EXPECT_GE(heldWorkAssertions(), 1);
    // Lets the stopped daemon go on; after that the caller gets its reply and exits with 0, and
    // its output file names the profile.
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    EXPECT_EQ(platform::testkit::waitForExit(caller, std::chrono::seconds(30)), 0);
    EXPECT_NE(platform::testkit::readText(device_->root() / "awake.out").find(id), std::string::npos);
    // Waited for instead of checked at once, since the assertion may be let go shortly after the
    // reply is sent.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return heldWorkAssertions() == 0; }));
}

// Content encrypted to the device's identity opens there, signed or not, and the stub keeps it
// readable; content encrypted to another key fails the installation and leaves nothing.
TEST_F(TavrindInstallationTest, AProfileEncryptedToTheDeviceInstallsAndOneForAnotherKeyDoesNot) {
    boot();
    const std::string client = installer();
    auto device = platform::security::deviceIdentity();
    ASSERT_TRUE(device) << device.error().description();
    platform::testkit::TestCertificateAuthority authority;
    const auto otherDevice = authority.issueClient("Another Device");
    const auto signer = authority.issueClient("Profile Signer");
    // Serialises the payload list, encrypts it to the recipient's certificate and puts the result
    // in place of the plain content. The outer keys, such as the identifier, stay readable, so a
    // profile that cannot be opened can still be named.
    const auto encrypted = [&](const std::string& id, const platform::security::Certificate& recipient) {
        auto payloads = common::plist::write(Value(Array{Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), common::plist::Format::Xml);
        EXPECT_TRUE(payloads);
        auto sealed = platform::security::encryptData(*payloads, {recipient});
        EXPECT_TRUE(sealed);
        Dictionary top = profile(id, {});
        top.erase("PayloadContent");
        top["EncryptedPayloadContent"] = Value(*sealed);
        return top;
    };

    const std::string id = "com.example.encrypted";
    ASSERT_EQ(reply(client, install(file(encrypted(id, device->certificate), "encrypted"))), Value(Array{Value(id), Value()}));
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);
    auto saved = installedStub(id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isEncrypted());
    // The stub lists the payload with its type although the content came encrypted, and the
    // encrypted block itself is not kept in it.
    ASSERT_EQ(saved->payloads().size(), 1u);
    EXPECT_EQ(saved->payloads().front().type, "com.tamsor.applicationaccess");
    const std::string stubText = platform::testkit::readText(stub(id));
    EXPECT_EQ(stubText.find("EncryptedPayloadContent"), std::string::npos);

    // Signed over the encrypted profile: the signature verifies first, then the content opens.
    const std::string signedId = "com.example.signed-encrypted";
    // The order is encrypt first, sign second, so the signature covers the encrypted block.
    auto plain = common::plist::write(Value(encrypted(signedId, device->certificate)), common::plist::Format::Xml);
    ASSERT_TRUE(plain);
    auto signedBytes = platform::security::signData(*plain, signer.certificate, signer.key);
    ASSERT_TRUE(signedBytes);
    const Value signedArgument = dataArgument(*signedBytes);
    ASSERT_EQ(reply(client, install(*signedArgument.string())), Value(Array{Value(signedId), Value()}));
    saved = installedStub(signedId);
    ASSERT_TRUE(saved);
    // Both facts are recorded side by side: that the content was encrypted and who signed around
    // it.
    EXPECT_TRUE(saved->isEncrypted());
    EXPECT_EQ(saved->signerCertificates(), std::vector<common::Bytes>{signer.certificate.toDer()});

    const std::string foreignId = "com.example.encrypted-elsewhere";
    auto refused = errorOf(profiles::kInstallProfileData, reply(client, install(file(encrypted(foreignId, otherDevice.certificate), "foreign"))));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), 4001);
    ASSERT_TRUE(refused->underlying());
    EXPECT_EQ(refused->underlying()->domain(), profiles::kProfileErrorDomain);
    // The reason sits directly under the outer error, in the profile domain: the failure comes
    // from reading the profile, before the installation step with its additional wrapper.
    EXPECT_EQ(refused->underlying()->code(), profiles::kProfileErrorCannotDecrypt);
    EXPECT_FALSE(std::filesystem::exists(stub(foreignId)));
    EXPECT_EQ(reply(client, {profiles::kIsProfileInstalled, {Value(foreignId)}}), Value(Array{Value(), Value(false)}));
}

// A managed profile depends on its manager: removing it alone keeps the manager, removing the
// manager takes what it still manages along, and the stored relations follow.
TEST_F(TavrindInstallationTest, RemovingAManagingProfileTakesTheProfilesItManagesAlong) {
    boot();
    const std::string client = installer(true);
    startDaemon(client);
    // The option is kept because the client holds the master entitlement; see the test of
    // device-management options for a caller without it.
    const Dictionary managed{{std::string(profiles::kInstallProfileOptionManagingProfileIdentifier), "com.example.manager"}};
    const struct {
        const char* identifier;
        std::string_view feature;
        bool isManaged;
    } installs[] = {{"com.example.manager", profiles::kFeatureCameraAllowed, false},
                    {"com.example.managed-a", profiles::kFeatureDictationAllowed, true},
                    {"com.example.managed-b", profiles::kFeatureSpellCheckAllowed, true}};
    // The manager is the first row on purpose: a profile whose manager is not installed is cleared
    // away before the next installation. Each payload takes the profile's identifier as its UUID,
    // and each profile restricts another feature, so their effects can be told apart at the end.
    for (const auto& p : installs) {
        const Dictionary data = profile(p.identifier, {Value(restrictionsPayload(p.feature, false, p.identifier))});
        ASSERT_EQ(reply(client, install(file(data, p.identifier), p.isManaged ? managed : Dictionary{})), Value(Array{Value(p.identifier), Value()}))
            << daemonLog();
    }
    // Reads the relation from the dependency store on disk. A missing store, a missing domain and
    // a missing parent all give an empty list, so "no relation" and "no file" look alike here.
    const auto managedBy = [&] {
        auto store = common::plist::readFile(device_->host(profiles::kSystemDependencyStoragePath));
        const Value* parents = store ? store->find(profiles::kDMManagingProfileToManagedProfileKey) : nullptr;
        const Value* list = parents ? parents->find("com.example.manager") : nullptr;
        std::vector<std::string> out;
        if (list && list->array())
            for (const Value& v : *list->array()) out.push_back(*v.string());
        return out;
    };
    EXPECT_EQ(managedBy(), (std::vector<std::string>{"com.example.managed-a", "com.example.managed-b"}));

    ASSERT_EQ(reply(client, remove("com.example.managed-a")), Value(Array{Value()}));
    // Removing a managed profile takes its name off the manager's list and leaves the manager and
    // the other profile alone.
    EXPECT_EQ(managedBy(), std::vector<std::string>{"com.example.managed-b"});
    EXPECT_EQ(profiles::Manifest::shared().allInstalledProfileIdentifiers(), (std::vector<std::string>{"com.example.manager", "com.example.managed-b"}));

    // One request removes two profiles, the manager and managed-b. All three restrictions must be
    // gone afterwards, including that of managed-a from the earlier step.
    ASSERT_EQ(reply(client, remove("com.example.manager")), Value(Array{Value()}));
    EXPECT_TRUE(profiles::Manifest::shared().allInstalledProfileIdentifiers().empty()) << daemonLog();
    EXPECT_TRUE(managedBy().empty());
    for (const auto& p : installs)
        EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(p.feature), profiles::RestrictionManager::kYes) << p.feature;
}

// The device-management and cloud keys give a profile's certificates full trust, skip the
// managed-profile and signer checks or lock it against removal: a caller keeps them only with the
// master entitlement.
TEST_F(TavrindInstallationTest, DeviceManagementAndCloudOptionsAreKeptOnlyForTheMasterEntitlement) {
    boot();
    // The four options that need the master entitlement, sent in the same form by both clients.
    const Dictionary managed{{std::string(profiles::kInstallProfileOptionIsInstalledByMDM), true},
                             {std::string(profiles::kInstallProfileOptionManagingProfileIdentifier), "com.example.manager"},
                             {std::string(profiles::kInstallProfileOptionIsCloudProfile), true},
                             {std::string(profiles::kInstallProfileOptionIsCloudLocked), true}};
    for (const bool master : {false, true}) {
        SCOPED_TRACE(master ? "master" : "installation right only");
        const std::string client = installer(master);
        startDaemon(client);
        const std::string id = master ? "com.example.admin-managed" : "com.example.self-managed";
        const Value installed = reply(client, install(file(profile(id, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), id), managed));
        // The caller without the entitlement is not refused: its profile installs and the options
        // are left out without an error.
        ASSERT_EQ(installed, Value(Array{Value(id), Value()})) << json(installed) << daemonLog();
        auto saved = installedStub(id);
        ASSERT_TRUE(saved);
        // With the entitlement every option must be stored with the value that was sent; without
        // it the key must be missing altogether, not merely false.
        for (const auto& [key, value] : managed) {
            const auto it = saved->installOptions().find(key);
            if (master) EXPECT_TRUE(it != saved->installOptions().end() && it->second == value) << key;
            else EXPECT_TRUE(it == saved->installOptions().end()) << key;
        }
    }
}

// The data SIM's carrier bundle supplies a profile: installed as a carrier profile, kept while it
// is the same, reinstalled when forced or changed, and gone with the profile or the SIM.
TEST_F(TavrindInstallationTest, TheReadyDataSIMsCarrierProfileIsKeptInstalledAndGoesWithIt) {
    namespace telephony = platform::telephony;
    boot();
    // A forced check reinstalls, so it takes the carrier right.
    const std::string client = probe("tavrin-carrier", {{std::string(profiles::kConfigurationProfilesEntitlement),
                                                         Value(Array{Value("CarrierInstallation")})}});
    startDaemon(client);
    const std::string bundle = "/System/Library/Carrier Bundles/Example.bundle";
    // The secondary subscription is set up first and its bundle holds no profile. A choice by
    // order instead of by the data SIM would therefore find nothing to install.
    ASSERT_TRUE(telephony::RemoteTelephonySimulator::setSubscription({2, "+15550102", "Travel", false}));
    ASSERT_TRUE(telephony::RemoteTelephonySimulator::setSubscription({1, "+15550101", "Primary", true}));
    ASSERT_TRUE(telephony::RemoteTelephonySimulator::setSimStatus(1, std::string(telephony::kCTSIMSupportSIMStatusReady)));
    ASSERT_TRUE(telephony::RemoteTelephonySimulator::setCarrierBundleLocation(1, bundle));
    ASSERT_TRUE(telephony::RemoteTelephonySimulator::setCarrierBundleLocation(2, "/System/Library/Carrier Bundles/Other.bundle"));
    const auto profileFile = device_->host(bundle + "/profile.mobileconfig");
    Dictionary carrier = profile("com.example.carrier", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))});
    // Writes the profile as it stands at that moment, so change carrier first and call this
    // afterwards.
    const auto writeProfile = [&] {
        std::filesystem::create_directories(profileFile.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(profileFile, *common::plist::write(Value(carrier), common::plist::Format::Xml), 0644));
    };
    const auto check = [&](bool force) { return reply(client, {profiles::kCheckCarrierProfile, {Value(force)}}); };
    const auto carriers = [] { return profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(profiles::kManifestFlagCarrier); };
    // Counts successful carrier installations since the daemon's log began, so the number also
    // tells when a check left the profile alone.
    const auto installs = [&] { return logCount("CheckCarrierProfile: Successfully installed carrier configuration profile."); };

    writeProfile();
    ASSERT_EQ(check(false), Value(Array{Value()})) << daemonLog();
    EXPECT_EQ(carriers(), std::vector<std::string>{"com.example.carrier"});
    EXPECT_TRUE(profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(17).empty()) << "not an ordinary profile";
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);
    // The description names the phone number, so it is private in the log.
    EXPECT_EQ(logCount("Data SIM status: ready: <private>"), 1u);

    // installs is the total expected after the step and not the increase. Beginning with the one
    // installation above, the steps give 1 for the same profile, 2 when forced and 3 for a new
    // UUID.
    struct Step {
        const char* what;
        bool force;
        const char* uuid;
        std::size_t installs;
    };
    // Every check reschedules the janitor; only a check that changed the profiles announces the list.
    NotificationRecorder listChanges{profiles::kProfileListChangedNotification};
    const auto janitorChecks = [&] { return logCount("Checking profiles for expiry."); };
    for (const Step& step : {Step{"the same profile", false, nullptr, 1}, Step{"forced", true, nullptr, 2},
                             Step{"a new UUID", false, "com.example.carrier-UUID-2", 3}}) {
        if (step.uuid) {
            carrier["PayloadUUID"] = step.uuid;
            writeProfile();
        }
        // Both totals are read before the check, so that what follows is measured from there.
        const std::size_t checksBefore = janitorChecks(), noticesBefore = listChanges.heard().size();
        ASSERT_EQ(check(step.force), Value(Array{Value()})) << step.what;
        EXPECT_EQ(installs(), step.installs) << step.what;
        EXPECT_EQ(carriers(), std::vector<std::string>{"com.example.carrier"}) << step.what;
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return janitorChecks() > checksBefore; })) << step.what;
        drainNotifications();
        // A reinstallation announces both the removal of the old copy and the installation.
        EXPECT_EQ(listChanges.heard().size(), noticesBefore + (step.installs > 1 ? 2 : 0)) << step.what;
    }
    EXPECT_EQ(logCount("CheckCarrierProfile: Carrier profile has already been installed."), 1u);
    // Each installation takes the carrier's HD-upload preference into the user's settings.
    const std::string_view hdUploads = "TGFeatureCellularHDUploadsAllowed";
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(hdUploads), profiles::RestrictionManager::kNo);
    // The preference alone does not change the user's settings. The profile is unchanged too, so
    // the check has to be forced for an installation to take the new value in.
    ASSERT_TRUE(common::prefs::Preferences::forDomain("com.tamsor.carrier")->setValue("HDVideoUpload", true));
    ASSERT_EQ(check(true), Value(Array{Value()}));
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(hdUploads), profiles::RestrictionManager::kYes);

    // No profile in the bundle: the installed one goes.
    std::filesystem::remove(profileFile);
    // The profile's file is gone while the SIM is still ready, so it is the empty bundle that
    // causes the removal.
    ASSERT_EQ(check(false), Value(Array{Value()}));
    EXPECT_TRUE(carriers().empty());
    EXPECT_EQ(logCount("CheckCarrierProfile: Removing carrier configuration profile."), 1u);
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kYes);

    // Back, then the SIM goes: no data SIM, no carrier profile, and no error.
    writeProfile();
    // No force is needed here: nothing is installed, so an ordinary check installs the profile.
    ASSERT_EQ(check(false), Value(Array{Value()}));
    ASSERT_EQ(carriers().size(), 1u);
    ASSERT_TRUE(telephony::RemoteTelephonySimulator::setSimStatus(1, std::string(telephony::kCTSIMSupportSIMStatusNotInserted)));
    // The file is still in the bundle this time; the missing SIM alone is enough for the profile
    // to go, and the check still succeeds.
    ASSERT_EQ(check(false), Value(Array{Value()}));
    EXPECT_TRUE(carriers().empty());
    EXPECT_EQ(logCount("Data SIM status: not ready"), 1u);
}

// Two profiles that cannot be updated, one installed and one unknown. Both give 4013, and the
// cause beneath it and the message key tell them apart.
TEST_F(TavrindInstallationTest, AnUpdateFailsWith4013OverWhyItCannotRun) {
    boot();
    const std::string client = installer();
    startDaemon(client);
    const std::string identifier = "com.example.update";
    ASSERT_FALSE(errorOf(profiles::kInstallProfileData,
                         reply(client, install(file(profile(identifier, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false))}), "update")))));
    struct Case {
        std::string identifier;
        std::string key;
        std::int64_t underlying;
    } const cases[] = {
        {identifier, "ERROR_PROFILE_UPDATE_FAILED_P_ID", 4012},  // installed, but not over the air
        {"com.example.absent", "ERROR_PROFILE_UPDATE_FAILED", 1000},
    };
    for (const Case& c : cases) {
        const Value got = reply(client, {profiles::kUpdateProfileIdentifier, {Value(c.identifier), Value(false)}});
        auto error = errorOf(profiles::kUpdateProfileIdentifier, got);
        ASSERT_TRUE(error) << c.identifier;
        EXPECT_EQ(error->code(), 4013) << c.identifier;
        const Value details(error->details());
        const std::string* key = details.stringAt(profiles::kErrorLocalizationKey);
        EXPECT_EQ(key ? *key : std::string(), c.key) << c.identifier;
        ASSERT_TRUE(error->underlying()) << c.identifier;
        EXPECT_EQ(error->underlying()->code(), c.underlying) << c.identifier;
        // The first place of the reply is null on a failure, where the refused queue call of the
        // other tests has an empty string.
        EXPECT_EQ(got.array()->front(), Value()) << c.identifier;
    }
    EXPECT_TRUE(installedStub(identifier)) << "the installed profile stays";
}

TEST_F(TavrindInstallationTest, OnlyAProfilesManagerReplacesItAndAManagerCannotTakeOverAnotherProfile) {
    boot();
    const std::string admin = installer(true);
    startDaemon(admin);
    // The two option sets name the same manager. They differ in the mark that the installation
    // comes through device management, and it is this mark that makes the caller count as the
    // manager.
    const Dictionary managed{{std::string(profiles::kInstallProfileOptionManagingProfileIdentifier), "com.example.manager"}};
    Dictionary byManager = managed;
    byManager[std::string(profiles::kInstallProfileOptionIsInstalledByMDM)] = true;
    const Dictionary emptyManager{{std::string(profiles::kInstallProfileOptionManagingProfileIdentifier), ""}};
    // The name serves as display name and as file name. The display name is how the test sees
    // afterwards which version is installed, "first", "second" or "third".
    const auto data = [&](const char* identifier, const char* name) {
        Dictionary p = profile(identifier, {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false, identifier))});
        p["PayloadDisplayName"] = name;
        return file(p, name);
    };
    for (const char* identifier : {"com.example.manager", "com.example.plain"})
        ASSERT_EQ(reply(admin, install(data(identifier, identifier))), Value(Array{Value(identifier), Value()}));
    ASSERT_EQ(reply(admin, install(data("com.example.managed", "first"), managed)), Value(Array{Value("com.example.managed"), Value()}));
    struct Case {
        const char* name;
        const char* identifier;
        Dictionary options;
        std::optional<const char*> refusal;  // the 12013 key
    };
    // The order matters. The refusals come first, while the installed copies still have their
    // first names, and the accepted replacements follow. The manager's push appears twice so that
    // a relation added a second time would show in the store below.
    const std::vector<Case> cases{
        {"a managed profile replaced without its manager", "com.example.managed", managed, "MDM_ERROR_PROFILE_MANAGED_REMOVE_P_ID"},
        {"an unmanaged profile replaced as a managed one", "com.example.plain", managed, "MDM_ERROR_PROFILE_UNMANAGED_REMOVE_P_ID"},
        {"a managed profile replaced by its manager", "com.example.managed", byManager, std::nullopt},
        {"an empty managing identifier names none", "com.example.plain", emptyManager, std::nullopt},
        {"a managed profile pushed again by its manager", "com.example.managed", byManager, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value got = reply(admin, install(data(c.identifier, "second"), c.options));
        auto error = errorOf(profiles::kInstallProfileData, got);
        if (!c.refusal) {
            EXPECT_FALSE(error) << json(got);
            EXPECT_EQ(installedStub(c.identifier)->friendlyName(), "second");
            continue;
        }
        // The reason is the third code, 12013 in the device-management domain; the message key
        // says in which direction the replacement was wrong.
        ASSERT_EQ(chainOf(error), (std::vector<std::int64_t>{4001, 4001, 12013})) << json(got);
        const common::Error refusal = *error->underlying()->underlying();
        EXPECT_EQ(refusal.domain(), profiles::kMDMErrorDomain);
        EXPECT_EQ(*Value(refusal.details()).stringAt(profiles::kErrorLocalizationKey), *c.refusal);
        EXPECT_NE(installedStub(c.identifier)->friendlyName(), "second");
    }
    // Each push replaces the relation instead of adding another one; the plain profile has none.
    const auto relations = [&](std::string_view domain, const char* parent) {
        auto store = common::plist::readFile(device_->host(profiles::kSystemDependencyStoragePath));
        const Value* parents = store ? store->find(domain) : nullptr;
        const Value* list = parents ? parents->find(parent) : nullptr;
        return list && list->array() ? *list->array() : Array{};
    };
    EXPECT_EQ(relations(profiles::kDMManagingProfileToManagedProfileKey, "com.example.manager"), Array{Value("com.example.managed")});
    EXPECT_EQ(relations(profiles::kDMManagedProfileToManagingProfileKey, "com.example.managed"), Array{Value("com.example.manager")});
    EXPECT_EQ(relations(profiles::kDMManagedProfileToManagingProfileKey, "com.example.plain"), Array{});

    // Device management replacing it without naming a manager leaves it unmanaged.
    const Dictionary byMDMOnly{{std::string(profiles::kInstallProfileOptionIsInstalledByMDM), true}};
    ASSERT_EQ(reply(admin, install(data("com.example.managed", "third"), byMDMOnly)), Value(Array{Value("com.example.managed"), Value()}));
    // Both directions are empty now, so the profile was not just taken off the manager's list but
    // has lost its manager as well.
    EXPECT_EQ(relations(profiles::kDMManagingProfileToManagedProfileKey, "com.example.manager"), Array{});
    EXPECT_EQ(relations(profiles::kDMManagedProfileToManagingProfileKey, "com.example.managed"), Array{});
}

TEST_F(TavrindInstallationTest, BeforeAnInstallationProfilesWhoseManagerIsGoneAndManagementFilesGo) {
    boot();
    const std::string client = installer(true);
    startDaemon(client);
    NotificationRecorder listChanges{profiles::kProfileListChangedNotification};
    // The manager named here is not installed at any time in this test. The installation still
    // succeeds, since the pass that would remove the profile runs before an installation and not
    // after it.
    const Dictionary managed{{std::string(profiles::kInstallProfileOptionManagingProfileIdentifier), "com.example.gone-manager"}};
    ASSERT_EQ(reply(client, install(file(profile("com.example.orphan", {Value(restrictionsPayload(profiles::kFeatureCameraAllowed, false, "ORPHAN"))}), "orphan"), managed)),
              Value(Array{Value("com.example.orphan"), Value()}));
    ASSERT_TRUE(installedStub("com.example.orphan"));
    const auto mdmFile = device_->host(profiles::kMDMFilePath);
    // A single byte is enough, because the test looks only at whether the file is still there
    // after the next installation.
    ASSERT_TRUE(common::fs::writeFileAtomically(mdmFile, common::Bytes{'x'}, 0644));

    ASSERT_EQ(reply(client, install(file(profile("com.example.next", {Value(restrictionsPayload(profiles::kFeatureDictationAllowed, false, "NEXT"))}), "next"))),
              Value(Array{Value("com.example.next"), Value()}));
    EXPECT_FALSE(installedStub("com.example.orphan"));
    EXPECT_TRUE(installedStub("com.example.next"));
    EXPECT_FALSE(std::filesystem::exists(mdmFile));
    EXPECT_EQ(logCount("Checking for MDM installation..."), 2u);
    // Each installation and the clean-up's removal announce the profile list.
    drainNotifications();
    // Three in total: the installation of the orphan, its removal, and the installation of the
    // next profile.
    EXPECT_EQ(listChanges.heard().size(), 3u);
}

// After a crash the start-up rebuilds the profile restrictions from the stubs: a stub that does
// not read or parse contributes nothing while the others still count, and what other subsystems
// derive from the profiles is rebuilt with them.
TEST_F(TavrindInstallationTest, TheCrashCleanUpRebuildsRestrictionsFromTheStubsThatReadAndWhatDerivesFromThem) {
    // Supervised, for the app-lock payload.
    boot([&] { markSupervised(); });
    const std::string client = installer();
    startDaemon(client);
    struct Installed {
        const char* identifier;
        std::string_view feature;
    };
    // One profile for each condition a stub can be in after the crash: unreadable, missing and
    // intact. Each restricts another feature, so the rebuilt restrictions show which stubs were
    // counted.
    const Installed installed[] = {{"com.example.broken", profiles::kFeatureCameraAllowed},
                                   {"com.example.gone", profiles::kFeatureDictationAllowed},
                                   {"com.example.kept", profiles::kFeatureSpellCheckAllowed}};
    for (const Installed& i : installed)
        ASSERT_EQ(reply(client, install(file(profile(i.identifier, {Value(restrictionsPayload(i.feature, false, i.identifier))}), i.identifier))),
                  Value(Array{Value(i.identifier), Value()}));
    const Dictionary appLock{{"PayloadType", "com.tamsor.app.lock"}, {"PayloadIdentifier", "com.example.lock.payload"}, {"PayloadUUID", "LOCK-1"},
                             {"PayloadVersion", Value::int64(1)}, {"App", Value(Dictionary{{"Identifier", "com.example.kiosk"}})}};
    ASSERT_EQ(reply(client, install(file(profile("com.example.lock", {Value(appLock)}), "lock"))), Value(Array{Value("com.example.lock"), Value()}));
    // A file derived from the installed app-lock profile. It is deleted below, so finding it again
    // shows that the clean-up rebuilt it.
    const auto options = device_->host(profiles::kSystemAppOptionsByBundleIDFilePath);
    ASSERT_TRUE(std::filesystem::exists(options));

    // An idle daemon touches none of these: laid before it ends, they are what its next start finds.
    ASSERT_TRUE(common::fs::writeFileAtomically(stub("com.example.broken"), std::string_view("not a stub"), 0644));
    std::filesystem::remove(stub("com.example.gone"));
    std::filesystem::remove(options);
    ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(profiles::kCrashDetectionFilePath), std::string_view(), 0644));
    const pid_t daemon = device_->listedPid(std::string(profiles::kDaemonLabel));
    // SIGKILL cannot be caught, so the daemon has no chance to put its files in order and the next
    // start finds the marker and the stubs as they were laid.
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    // The old process must no longer be the listed one before a client starts the daemon again;
    // otherwise the client might still be talking of the one that was killed.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(std::string(profiles::kDaemonLabel)) != daemon; }));
    startDaemon(client);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("Cleaning up after previous crash") == 1; })) << daemonLog();

    auto& reader = profiles::RestrictionManager::shared();
    // The camera and dictation are allowed again, because their stubs gave nothing, and spell
    // checking stays off because of the intact one.
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed), profiles::RestrictionManager::kYes);
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureDictationAllowed), profiles::RestrictionManager::kYes);
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureSpellCheckAllowed), profiles::RestrictionManager::kNo);
    EXPECT_EQ(logCount("Error parsing stub for profile ID com.example.broken. Error:"), 1u) << daemonLog();
    EXPECT_EQ(logCount("Can't read stub for profile ID com.example.gone"), 1u);
    EXPECT_TRUE(std::filesystem::exists(options)) << "the app options are rebuilt with the restrictions";
}

// A profile that shortens the grace period makes the period in force the user's own setting, so
// it stays when the profile goes.
TEST_F(TavrindInstallationTest, AProfilesShorterGracePeriodBecomesTheUsersSetting) {
    boot();
    // This client needs a second right beside installation and removal, since it also sets the
    // user's own setting at the start.
    const std::string client = probe("tavrin-installer-settings",
                                     {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("SilentNonUIInstallation"), Value("Removal")})},
                                      {std::string(profiles::kSetEntitlement), Value(Array{Value("UserSettings")})}},
                                     std::string("com.example.installer"));
    startDaemon(client);
    const auto grace = [](std::int64_t seconds) {
        return Value(Dictionary{{std::string(profiles::kRestrictedValueKey),
                                 Dictionary{{std::string(profiles::kFeaturePasscodeLockGraceTime), Dictionary{{"value", Value::int64(seconds)}}}}}});
    };
    // Reads the user's settings file and not the effective value, which the profile would
    // influence while it is installed.
    const auto usersGrace = [&] {
        auto settings = common::plist::readFile(device_->host(profiles::kSystemUserSettingsFilePath));
        return settings && settings->dictionary() ? profiles::restrictedValue(*settings->dictionary(), profiles::kFeaturePasscodeLockGraceTime)
                                                  : std::nullopt;
    };
    ASSERT_EQ(reply(client, {profiles::kSetParametersForSettingsByType, {grace(300), Value(), Value(true), Value(false), Value(), Value()}}),
              Value(Array{Value()}));
    ASSERT_EQ(usersGrace(), Value::int64(300));

    const Dictionary payload{{"PayloadType", "com.tamsor.applicationaccess"}, {"PayloadIdentifier", "com.example.grace.payload"},
                             {"PayloadUUID", "GRACE"}, {"PayloadVersion", Value::int64(1)},
                             {std::string(profiles::kRestrictedValueKey), *grace(60).find(profiles::kRestrictedValueKey)}};
    ASSERT_EQ(reply(client, install(file(profile("com.example.grace", {Value(payload)}), "grace"))), Value(Array{Value("com.example.grace"), Value()}));
    // 60 is shorter than the 300 set before, and it already stands in the user's own file while
    // the profile is installed. After the removal nothing brings 300 back.
    EXPECT_EQ(usersGrace(), Value::int64(60)) << daemonLog();
    ASSERT_EQ(reply(client, remove("com.example.grace")), Value(Array{Value()}));
    EXPECT_EQ(usersGrace(), Value::int64(60));
}

// Every installation ends in the whole orphan pass: the truths of clients gone go with it.
TEST_F(TavrindInstallationTest, AnInstallationDropsTheTruthsOfClientsNoLoaderKnows) {
    boot();
    const std::string client = probe("tavrin-installer-and-client",
                                     {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("SilentNonUIInstallation")})},
                                      {std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})}},
                                     std::string("com.example.installer"));
    // The start's login drops such truths too: set it after.
    startDaemon(client);
    // Sets a restriction on behalf of a client known only by the UUID "UUID-GONE". The check that
    // follows makes sure it was in force, so that its disappearance later means something.
    ASSERT_TRUE(reply(client, clientTruth(boolRestrictions(profiles::kFeatureCameraAllowed, false), "UUID-GONE")).isArray());
    auto& reader = profiles::RestrictionManager::shared();
    ASSERT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed), profiles::RestrictionManager::kNo);

    // The profile restricts dictation and has nothing to do with the camera, so the client's entry
    // is dropped by the pass at the end and not by being replaced.
    ASSERT_EQ(reply(client, install(file(profile("com.example.any", {Value(restrictionsPayload(profiles::kFeatureDictationAllowed, false))}), "any"))),
              Value(Array{Value("com.example.any"), Value()}));
    auto stored = common::plist::readFile(device_->host(profiles::kSystemClientRestrictionsFilePath));
    ASSERT_TRUE(stored && stored->dictionary());
    EXPECT_EQ(stored->dictionary()->count("UUID-GONE"), 0u) << daemonLog();
    EXPECT_EQ(logCount("Found orphaned system client uuids"), 1u);
}

}  // namespace
}  // namespace tavrind::testing
