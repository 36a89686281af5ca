// quarrishd as the phone meets it on the app-sync channel: the real launcher in a temporary
// device root with the paired-device link's daemon; a message of the phone on the channel
// starts the daemon. Apps are registered through the registry stand-in from this process, or,
// where their bundles and containers matter, installed by kestord, its helper and the container
// manager through the registry's calls; with the event agent and its notification matcher, the
// registry's notices start it too.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/QFYBraskApplicationInstaller.h"
#include "daemons/quarrishd/QFYBraskApplicationManagerProtocol.h"
#include "daemons/quarrishd/QFYDozuraDuvivivoWatcher.h"
#include "daemons/quarrishd/QFYSyncMessages.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/test/KestordInstalls.h"
#include "libs/codefixtures/RidarApps.h"
#include "libs/codefixtures/SystemApps.h"
#include "platform/assetdownload/AssetDownload.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/installcoordination/InstallCoordination.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/security/Digest.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "platform/zipextract/testing/ZipBuilder.h"
#include "tests/peers/http/TestServer.h"
#include "tests/peers/phone/PhonePeer.h"

namespace quarrishd {
namespace {

using common::Array;
using common::Dictionary;
using common::Value;
using peers::phone::IncomingMessage;
using platform::appregistry::AppRegistrySimulator;
using platform::appregistry::ApplicationProxy;
using platform::appregistry::ApplicationWorkspace;
using platform::testkit::waitUntil;

// The same string picks out the daemon's process and job log at the launcher and begins the log
// line the daily-activity test looks for, so it has to equal the label the launcher runs the
// daemon under.
constexpr const char* kLabel = "com.tamsor.quarrishd";
constexpr const char* kInstallerLabel = "com.tamsor.mobile.kestord";

// A file that can't be opened reads as an empty string, not an error. Polls can therefore search a
// log before its process has created it: the text is simply not found yet.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ApplicationProxy wristApp(const std::string& identifier) {
    ApplicationProxy app;
    app.bundleIdentifier = identifier;
    app.applicationType = platform::appregistry::kUserApplicationType;
    app.isWristelApp = true;
    app.wristelVersion = "2.0";
    return app;
}

// The flag decides which side of several checks the app falls on: in the reunion test a built-in
// app with false is left out of the report, and in the system-app test it survives a request to
// delete the others.
ApplicationProxy systemApp(const std::string& identifier, bool deletable) {
    ApplicationProxy app;
    app.bundleIdentifier = identifier;
    app.applicationType = platform::appregistry::kSystemApplicationType;
    app.isDeletable = deletable;
    return app;
}

// A placeholder has a proxy too, so the proxy's presence alone would report an app as installed
// while it is still on its way. Tests that need no record at all, placeholder included, query the
// proxy directly.
bool installedApp(const std::string& bundleID) {
    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID);
    return proxy && !proxy->isPlaceholder;
}

// Gives 0 when the type key is missing or holds no number, so such a message matches none of the
// awaited types unless one of them is 0. The value is cut to eight bits, so a sent 257 would read
// as 1.
std::uint8_t typeOf(const IncomingMessage& message) {
    const Value body(message.message);
    const Value* type = body.find(kQFYSyncTypeKey);
    return type && type->isNumber() ? static_cast<std::uint8_t>(type->asInt64().value_or(0)) : 0;
}

// The bundle identifiers of an "IA" list or of a "BL" list, in order.
std::vector<std::string> identifiersOf(const IncomingMessage& message, const char* key) {
    std::vector<std::string> identifiers;
    const Value body(message.message);
    // A message without the key gives the same empty result as one with an empty list; a test that
    // must tell them apart compares the whole message.
    if (const Array* list = body.arrayAt(key))
        for (const Value& item : *list) {
            // The two kinds of list differ in their items: a dictionary names its app under the
            // entry's bundle key, a plain string is the identifier itself. Anything else is
            // skipped, which shows up as a list shorter than expected.
            const std::string* identifier = item.isDictionary() ? item.stringAt(kQFYAppEntryBundleKey) : item.string();
            if (identifier) identifiers.push_back(*identifier);
        }
    return identifiers;
}

// One simulated device, its paired phone and the client processes of a single test. A message the
// phone sends is answered either by a reply tied to that message's identifier or by notices the
// daemon sends by itself, and both can carry the same type. The helpers request(), notice() and
// phoneGets() each pick out one kind, so tests should not match on the type alone.
class QuarrishdSyncEndToEndTest : public ::testing::Test {
protected:
    // Tests that need the event agent or the installer boot again as their first step. That
    // discards this device and its phone, so any app registered or message sent before the second
    // boot would be lost.
    void SetUp() override { boot(false); }
    void TearDown() override {
        // The logs are printed before anything is torn down, because their paths are asked of the
        // device and the files lie in its temporary root. A boot that failed before making a
        // device leaves nothing to print.
        if (HasFailure() && device_)
            std::cerr << "launcher:\n" << readText(device_->launcherLog()) << "\nquarrishd:\n"
                      << readText(device_->jobLog(kLabel)) << "\nQuarrish.log:\n" << log() << "\nkestord:\n"
                      << readText(device_->jobLog(kInstallerLabel)) << "\n";
        // Whatever talks to the device goes before it: first the client processes, then the phone,
        // and the device with its launcher last.
        clients_.clear();
        phone_.reset();
        device_.reset();
    }

    // With `events`, the event agent and its notification matcher run too; with `installer`,
    // kestord, its helper and the container manager, and this process may install through the
    // registry.
    void boot(bool events, bool installer = false) {
        phone_.reset();
        // Without this reset the assignment below would construct the new device while the old one
        // was still alive, since make_unique runs before the old pointer is released. The phone
        // goes first, as it is connected to the old device's link.
        device_.reset();
        platform::testkit::DeviceOptions options;
        options.components = {"quarrishd"};
        if (events) options.components.insert(options.components.end(), {"Occurrel", "notematcher"});
        // "base" holds the system's extension-point definitions.
        if (installer) options.components.insert(options.components.end(), {"base", "holletd", "KestorHelperService", "kestord"});
        options.companion = true;
        options.linkComponents = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        if (installer) {
            // Takes the same authorities that later sign the apps made by install() and
            // systemAppZip(). A fatal assertion in a called function only leaves that function,
            // hence the wrapper; callers wrap boot() for the same reason.
            ASSERT_NO_FATAL_FAILURE(testing::prepareKestordInstalls(authorities_));
        }
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        // The link's daemon may not be accepting connections yet when boot() returns, so
        // connecting is tried again until it succeeds. A failed attempt's error is dropped; only
        // running out of time fails the test.
        ASSERT_TRUE(waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, kQFYSyncChannel);
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
    }

    // The signed app installed by kestord through the registry, as the phone's installs end.
    common::Result<ApplicationProxy> install(const codefixtures::RidarApp& app) {
        // The path is written as the device sees it. The fixtures run in this process and need
        // hostPath() to find the place in the temporary root, while the registry call below is
        // given the device path unchanged.
        const std::string folder = "/private/var/tmp/sync-apps/" + app.identifier;
        TRY_ASSIGN(const std::string made, codefixtures::makeSignedRidarApp(common::fs::hostPath(folder).string(), app, authorities_));
        TRY(codefixtures::zipRidarApp(made, common::fs::hostPath(folder + ".zip").string()));
        namespace registry = platform::appregistry;
        // The zip is passed as a customer package, in contrast to the "System" type with which the
        // system-app test installs its archive. A failure on the way comes back as an error, which
        // the tests print.
        TRY_ASSIGN(auto installed, ApplicationWorkspace::defaultWorkspace().installApplication(
                                       folder + ".zip", {{std::string(registry::kPackageTypeKey), std::string(registry::kPackageTypeCustomer)}}));
        // The call gives back a list of proxies, and the test wants the app's own. The loop
        // variable is a reference into that list, so the explicit move is what avoids copying the
        // proxy.
        for (ApplicationProxy& proxy : installed)
            if (proxy.bundleIdentifier == app.identifier) return std::move(proxy);
        return common::fail(common::Error("test", 1, app.identifier + " is not in the receipt"));
    }

    // kestord reads the system's placeholders once: a new one reads those made since.
    void restartInstaller() {
        // With no process listed there is nothing to replace: the next one started will read the
        // placeholders anyway. Returning early also keeps 0 out of kill(), which would signal this
        // test's whole process group.
        const pid_t pid = device_->listedPid(kInstallerLabel);
        if (pid <= 0) return;
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Any other value will do, 0 or a new process id, since either shows that the old process
        // with its old view of the placeholders is gone.
        ASSERT_TRUE(waitUntil([&] { return device_->listedPid(kInstallerLabel) != pid; }));
    }

    // This is the daemon's own log file, separate from the job log the launcher keeps for it. It
    // is read afresh on each call, so a poll sees lines as they are added.
    std::string log() const { return readText(common::fs::hostPath(std::string(kQFYLogDirectory) + "/Quarrish.log")); }

    // A request of the phone that waits for the daemon's reply (starting the daemon if need be).
    std::optional<IncomingMessage> request(Dictionary message, std::optional<std::string> asDevice = std::nullopt) {
        // Returns the reply, or nothing if sending failed or no reply came in time. The option
        // marks the message as one that expects an answer, and the identifier that sendMessage()
        // gives back is what the answer is recognised by.
        auto sent = phone_->sendMessage(std::move(message),
                                        {{std::string(platform::companion::kSendMessageOptionExpectsPeerResponseKey), true}},
                                        platform::companion::kPriorityDefault, std::move(asDevice));
        EXPECT_TRUE(sent) << sent.error().description();
        if (!sent) return std::nullopt;
        // Matching the identifier and not the type keeps replies and notices apart: a reunion
        // request is answered with a reunion report while the watcher may send a report of the
        // same type by itself. A message that answers nothing has no such identifier and can't
        // match.
        return phone_->awaitMessage(
            [id = *sent](const IncomingMessage& m) { return m.context.incomingResponseIdentifier == id; });
    }
    // The next message of `type` the daemon sent on its own (no reply).
    std::optional<IncomingMessage> notice(std::uint8_t type) {
        // A message once returned is not returned again. Tests rely on this: after taking the
        // first report they can ask whether a second one of the same type has come.
        return phone_->awaitMessage(
            [type](const IncomingMessage& m) { return !m.context.incomingResponseIdentifier && typeOf(m) == type; });
    }
    // Stops the daemon and waits until the launcher has seen it end.
    void stopDaemon() {
        // The check for a positive number comes before the kill, because kill() takes 0 as this
        // process's own group and would end the test run itself.
        const pid_t pid = device_->listedPid(kLabel);
        ASSERT_GT(pid, 0);
        // SIGKILL can't be handled, so the daemon saves nothing on its way out. What its next
        // start knows is what had reached the disk by now; tests that depend on the saved list
        // wait for it before calling this.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Waits for 0 and not merely for a different process id, unlike restartInstaller(): the
        // tests that follow are about what starts the daemon next, so it must really be stopped
        // first.
        ASSERT_TRUE(waitUntil([&] { return device_->listedPid(kLabel) == 0; }));
    }
    // Reads the daemon's saved list from disk on each call. A file that is not there yet or can't
    // be parsed gives a null value, so callers poll until they see a dictionary or the entry they
    // need.
    common::Value availableApps() {
        auto read = common::plist::readFile(common::fs::hostPath(std::string(kQFYDataDirectory) + "/" + kQFYAvailableAppsFile));
        return read ? *read : Value();
    }

    // A client of the client service whose "com.tamsor.quarrishd.allowedSPI" is `allowed` (none: no entitlement).
    platform::testkit::LineProcess& client(std::optional<Value> allowed) {
        Dictionary entitlements;
        // A client without the entitlement lacks the key altogether, which is a different case
        // from holding it with a value of the wrong kind. The admission test tries both.
        if (allowed) entitlements[kQFYAllowedSPIEntitlement] = *allowed;
        // As the wearer's processes run: the daemon (mobile too) may read its executable's name.
        auto mobile = common::fs::userNamed("mobile");
        EXPECT_TRUE(mobile);
        // The vector holds pointers, so a growing vector moves those and not the processes. A
        // reference returned for an earlier client therefore stays valid when a test starts
        // another, up to the end of the test.
        clients_.push_back(platform::testkit::LineProcess::spawn({QUARRISHD_TEST_CLIENT}, entitlements,
                                                                 std::pair{mobile->uid, mobile->gid}));
        EXPECT_TRUE(clients_.back());
        // Reads the greeting here so that the first line a test reads is the answer to its own
        // command. It also shows that the process is up before it is sent anything.
        EXPECT_EQ(clients_.back()->readLine(), "ready");
        return *clients_.back();
    }
    // The phone's next request of `type`, not yet answered.
    std::optional<IncomingMessage> phoneGets(std::uint8_t type) {
        // Asks for messages that expect an answer, which leaves out both notices and replies. The
        // test answers by passing the returned message to sendMessageResponse(), or leaves it
        // alone to play a silent phone.
        return phone_->awaitMessage([type](const IncomingMessage& m) { return m.context.expectsPeerResponse && typeOf(m) == type; });
    }
    // The launcher's view of the work the daemon still holds open. The timeout test expects its
    // output to begin with a count of zero once the last call has ended.
    std::string transactions() { return device_->zidevectl({"idle-state", kLabel}).output; }

    // Declared first, so it is destroyed last, after the device, the phone and the clients. It
    // also lasts across a second boot() in the same test, and SystemAppAssets keeps a reference to
    // it.
    platform::testkit::CodeSigningAuthorities authorities_;
    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::vector<std::unique_ptr<platform::testkit::LineProcess>> clients_;
};

// Six records go in and three come out: the wrist app and the deletable stocks app as installed,
// and the unfinished one as a placeholder. The non-wrist app and the undeletable clock are left
// out, and so is the radio app although it is registered as deletable.
TEST_F(QuarrishdSyncEndToEndTest, TheReunionReportHoldsWristAppsAndDeletableBuiltInsOnly) {
    ApplicationProxy wrist = wristApp("com.example.wristapp");
    wrist.companionApplicationIdentifier = "com.example.phoneapp";
    ApplicationProxy stocks = systemApp("com.tamsor.TikloStocks", true);
    // Two counterparts are given so that the check below can tell "the first" from "any": the
    // report has to name com.tamsor.stocks as the companion, not com.tamsor.stocks.other.
    stocks.counterpartIdentifiers = std::vector<std::string>{"com.tamsor.stocks", "com.tamsor.stocks.other"};
    ApplicationProxy plain = wristApp("com.example.plain");
    plain.isWristelApp = false;
    ApplicationProxy placeholder = wristApp("com.example.coming");
    placeholder.isPlaceholder = true;
    ASSERT_TRUE(AppRegistrySimulator::install({wrist, stocks, plain, systemApp(kQFYRadioApp, true),
                                               systemApp("com.tamsor.TikloClock", false), placeholder}));

    auto report = request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}});
    ASSERT_TRUE(report) << log();
    EXPECT_EQ(typeOf(*report), kQFYSyncReunionSyncReport);
    auto installed = identifiersOf(*report, kQFYSyncInstalledAppsKey);
    // Sorted because the order of the report is not what is being tested; the expected list is
    // written in sorted order to match.
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{"com.example.wristapp", "com.tamsor.TikloStocks"}));
    EXPECT_EQ(identifiersOf(*report, kQFYSyncPlaceholdersKey), std::vector<std::string>{"com.example.coming"});
    const Value body(report->message);
    for (const Value& entry : *body.arrayAt(kQFYSyncInstalledAppsKey)) {
        SCOPED_TRACE(entry.description());
        EXPECT_EQ(entry.boolAt(kQFYAppEntryBetaKey), false);
        const std::string* companion = entry.stringAt(kQFYAppEntryCompanionKey);
        ASSERT_TRUE(companion);
        // A built-in app without a companion goes by its first counterpart.
        EXPECT_EQ(*companion, *entry.stringAt(kQFYAppEntryBundleKey) == "com.example.wristapp" ? "com.example.phoneapp"
                                                                                              : "com.tamsor.stocks");
    }
}

// One list names three apps with three fates: an installed one that kestord removes, a
// placeholder, and one the registry has never heard of. The direct reply only acknowledges the
// list, and a later notice names the last two.
TEST_F(QuarrishdSyncEndToEndTest, ADeletionListIsAnsweredThenItsAppsNeverInstalledAreNoticedInOrder) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    ASSERT_NO_FATAL_FAILURE(boot(false, true));
    // kestord removes the installed app.
    codefixtures::RidarApp app;
    app.identifier = "com.example.installed";
    app.entitlements = {{"application-identifier", "TEAM.com.example.installed"}};
    auto installed = install(app);
    ASSERT_TRUE(installed) << installed.error().description();
    ApplicationProxy placeholder = wristApp("com.example.placeholder");
    placeholder.isPlaceholder = true;
    ASSERT_TRUE(AppRegistrySimulator::install({placeholder}));
    // The order of the identifiers matters: the notice is expected to keep it, with the
    // placeholder before the missing app.
    const Dictionary deletion{{kQFYSyncTypeKey, Value::uint8(kQFYSyncDeletionList)},
                              {kQFYSyncBundleListKey, Array{"com.example.installed", "com.example.placeholder", "com.example.missing"}}};

    // Another device's list is dropped: the reply the phone waits for never comes, nothing goes.
    ASSERT_TRUE(phone_->sendMessage(deletion, {}, platform::companion::kPriorityDefault, std::string("another-device")));
    // The drop must be seen in the log before looking at the registry. Otherwise the app could
    // still be there merely because the daemon had not read the message yet.
    ASSERT_TRUE(waitUntil([&] { return log().find("Dropping a deletion list") != std::string::npos; })) << log();
    EXPECT_TRUE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.installed"));

    auto reply = request(deletion);
    ASSERT_TRUE(reply) << log();
    // The whole message is compared, so the reply must hold the type and nothing else; a list of
    // bundles in it would fail here.
    EXPECT_EQ(Value(reply->message), Value(Dictionary{{kQFYSyncTypeKey, Value::uint8(kQFYSyncAppsRemoved)}}));
    auto removed = notice(kQFYSyncAppsRemoved);
    ASSERT_TRUE(removed) << log();
    // com.example.installed is not among them. Its removal is checked through the registry and the
    // disk below.
    EXPECT_EQ(identifiersOf(*removed, kQFYSyncBundleListKey),
              (std::vector<std::string>{"com.example.placeholder", "com.example.missing"}));
    // The reply and the notice do not wait for kestord, so the removal is polled for. The bundle
    // on disk is then looked at once, which requires it to be gone by the time the record is.
    EXPECT_TRUE(waitUntil([] {
        return !ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.installed");
    }));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(*installed->bundleURL)));
}

// Each of five apps gets the same one-key dictionary, and the reply either has no error key or
// gives the reason. One of the two successes writes a file, the other does not.
TEST_F(QuarrishdSyncEndToEndTest, PreferencesReachTheWristPluginsFirstGroupContainerOrSayWhyNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    ASSERT_NO_FATAL_FAILURE(boot(false, true));
    // Installed by kestord, its wrist extension's group container made for it.
    codefixtures::RidarApp app;
    app.identifier = "com.example.good";
    app.entitlements = {{"application-identifier", "TEAM.com.example.good"}};
    app.extensionEntitlements = {{"com.tamsor.security.application-groups", Value(Array{Value("group.com.example.good")})}};
    auto good = install(app);
    ASSERT_TRUE(good) << good.error().description();
    // Both sizes are asserted because preferencesOf() below takes the first plug-in and its first
    // group container without asking.
    ASSERT_EQ(good->fennixPlugins.size(), 1u);
    ASSERT_EQ(good->fennixPlugins[0].groupContainerURLs.size(), 1u);
    // A first-generation wrist app as the registry records it: its plug-in's group is never written.
    ApplicationProxy old = wristApp("com.example.old");
    // Apart from its names this record is built like one that could be written to: a wrist plug-in
    // with a group container. The version is what makes the daemon answer without an error and
    // still leave the container alone.
    old.wristelVersion = "1.0";
    platform::appregistry::PluginProxy oldPlugin;
    oldPlugin.bundleIdentifier = "com.example.old.watchkitextension";
    oldPlugin.protocol = platform::appregistry::kWristelPluginProtocol;
    oldPlugin.groupContainerURLs = {{"group.com.example.old", "/private/var/mobile/Containers/Shared/AppGroup/old"}};
    old.fennixPlugins.push_back(std::move(oldPlugin));
    ApplicationProxy noGroup = wristApp("com.example.nogroup");
    platform::appregistry::PluginProxy plugin;
    plugin.bundleIdentifier = "com.example.nogroup.watchkitextension";
    plugin.protocol = platform::appregistry::kWristelPluginProtocol;
    // The plug-in is of the right protocol but has no group container, so there is nowhere to
    // write. This case is meant to give the resource error, as distinct from an app that is not
    // known at all.
    noGroup.fennixPlugins.push_back(std::move(plugin));
    ASSERT_TRUE(AppRegistrySimulator::install({systemApp("com.tamsor.TikloStocks", true), noGroup, old}));

    struct Case {
        const char* app;
        std::optional<std::int64_t> error;
    };
    // The cases run from success through a built-in app, an unknown one and one without a
    // container to the first-generation app. An empty error stands for a reply without the error
    // key, not for one with a zero in it.
    for (const Case c : {Case{"com.example.good", std::nullopt}, Case{"com.tamsor.TikloStocks", kQFYErrorBadPreferencesUpdate},
                         Case{"com.example.unknown", kQFYErrorNoSuchApp}, Case{"com.example.nogroup", kQFYErrorResource},
                         Case{"com.example.old", std::nullopt}}) {
        SCOPED_TRACE(c.app);
        auto reply = request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncPreferencesUpdate)},
                              {kQFYSyncBundleIDKey, c.app},
                              {kQFYSyncPreferencesKey, Dictionary{{"k", "v"}}}});
        ASSERT_TRUE(reply) << log();
        Dictionary expected{{kQFYSyncTypeKey, Value::uint8(kQFYSyncPreferencesReply)}};
        if (c.error) expected[kQFYSyncErrorKey] = Value::int64(*c.error);
        EXPECT_EQ(Value(reply->message), Value(expected));
    }
    auto preferencesOf = [](const ApplicationProxy& app) {
        const auto& container = app.fennixPlugins.at(0).groupContainerURLs.at(0);
        // The file is named after the group, not the app: for the first case it ends in
        // Library/Preferences/group.com.example.good.plist inside the container, and hostPath()
        // turns that into a path this process can open.
        return common::fs::hostPath(container.path + "/Library/Preferences/" + container.groupIdentifier + ".plist");
    };
    // Read without polling, since the reply has already been received: the daemon has to write the
    // file before it answers.
    auto written = common::plist::readFile(preferencesOf(*good));
    ASSERT_TRUE(written) << written.error().description();
    EXPECT_EQ(*written->find("k"), Value("v"));
    EXPECT_FALSE(std::filesystem::exists(preferencesOf(old)));
}

// Three starts of the daemon against one registry. With no saved list it sends everything, with a
// saved list it sends the difference, and after the registry database is rebuilt it sends
// everything again.
TEST_F(QuarrishdSyncEndToEndTest, TheWatcherReportsTheWholeListOnceAndLaterOnlyWhatChanged) {
    ASSERT_TRUE(AppRegistrySimulator::install({wristApp("com.example.wristapp")}));
    // The request serves to start the daemon, and its answer is a report of its own. The notice
    // read next is the one the watcher sends, which is the subject of this test.
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    auto first = notice(kQFYSyncReunionSyncReport);
    ASSERT_TRUE(first) << log();
    EXPECT_EQ(identifiersOf(*first, kQFYSyncInstalledAppsKey), std::vector<std::string>{"com.example.wristapp"});
    // The notice goes out before the list is written, so the file has to be waited for. Stopping
    // the daemon earlier could leave it without a saved list, and the next start would send the
    // whole list.
    ASSERT_TRUE(waitUntil([&] { return availableApps().isDictionary(); })) << log();
    const Value saved = availableApps();
    EXPECT_EQ(saved.int64At("Version"), kQFYAvailableAppsVersion);
    ASSERT_TRUE(saved.dictionaryAt("AppList"));
    EXPECT_TRUE(saved.dictionaryAt("AppList")->count("com.example.wristapp"));
    EXPECT_TRUE(saved.stringAt("LSUUID"));

    // Registered anew while the daemon was stopped: its sequence number moved on.
    stopDaemon();
    // The same identifier with the same version is registered again, so the app itself looks
    // unchanged. It still has to be reported, as an install and not as part of a full report.
    ASSERT_TRUE(AppRegistrySimulator::install({wristApp("com.example.wristapp")}));
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    auto updated = notice(kQFYSyncAppsInstalled);
    ASSERT_TRUE(updated) << log();
    EXPECT_EQ(identifiersOf(*updated, kQFYSyncInstalledAppsKey), std::vector<std::string>{"com.example.wristapp"});
    // The watcher reported the change, not the whole list again.
    EXPECT_FALSE(phone_->awaitMessage(
        [](const IncomingMessage& m) { return !m.context.incomingResponseIdentifier && typeOf(m) == kQFYSyncReunionSyncReport; },
        std::chrono::milliseconds(0)));

    // A rebuilt registry database is one whole report.
    stopDaemon();
    ASSERT_TRUE(AppRegistrySimulator::rebuildDatabase());
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    auto rebuilt = notice(kQFYSyncReunionSyncReport);
    ASSERT_TRUE(rebuilt) << log();
    EXPECT_EQ(identifiersOf(*rebuilt, kQFYSyncInstalledAppsKey), std::vector<std::string>{"com.example.wristapp"});
    // The rebuild gives the registry a new identity, and the daemon must save it in place of the
    // one kept from the first start; otherwise it would take each later start for another rebuild.
    // The presence test comes first because the file may be unreadable while polling.
    EXPECT_TRUE(waitUntil([&] { return availableApps().stringAt("LSUUID") && *availableApps().stringAt("LSUUID") != *saved.stringAt("LSUUID"); }));
}

// With the event agent running, no phone message is needed after the first one: the install and
// the removal each reach the daemon through the registry's own notices.
TEST_F(QuarrishdSyncEndToEndTest, RegistryNoticesStartTheDaemonAndEachInstallAndRemovalIsTold) {
    ASSERT_NO_FATAL_FAILURE(boot(true));
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    // The registry is empty here, and taking this first report leaves the daemon with a known
    // starting point, so the install that follows is told as a change.
    ASSERT_TRUE(notice(kQFYSyncReunionSyncReport)) << log();

    // Set up before the install, because a notification posted before anyone listens would be
    // missed. Its result is collected at the end of this step.
    auto updatedNote = device_->notification(QFYApplicationsUpdatedOmbrinNotification);
    ASSERT_TRUE(AppRegistrySimulator::install({wristApp("com.example.wristapp")}));
    auto installed = notice(kQFYSyncAppsInstalled);
    ASSERT_TRUE(installed) << log();
    const Value body(installed->message);
    const Array* entries = body.arrayAt(kQFYSyncInstalledAppsKey);
    ASSERT_TRUE(entries && entries->size() == 1u);
    EXPECT_EQ(*entries->at(0).find(kQFYAppEntryBundleKey), Value("com.example.wristapp"));
    EXPECT_EQ(entries->at(0).boolAt(kQFYAppEntryBetaKey), false);
    EXPECT_TRUE(updatedNote.get());

    // A notice starts a stopped daemon. The install is told before it is saved: the daemon
    // stops once its saved list holds the app, or the next start would not know what went.
    ASSERT_TRUE(waitUntil([&] {
        const Value saved = availableApps();
        const Value* list = saved.find("AppList");
        return list && list->find("com.example.wristapp");
    })) << log();
    stopDaemon();
    // Nothing has been sent by the phone since the daemon was stopped, so the notice below can
    // come only from a daemon that the registry's notice started.
    ASSERT_TRUE(AppRegistrySimulator::uninstall({wristApp("com.example.wristapp")}));
    auto removed = notice(kQFYSyncAppsRemoved);
    ASSERT_TRUE(removed) << log();
    EXPECT_EQ(identifiersOf(*removed, kQFYSyncBundleListKey), std::vector<std::string>{"com.example.wristapp"});
}

TEST_F(QuarrishdSyncEndToEndTest, TheDailyActivitysCriteriaAreSetOnceAndARunReportsEveryApp) {
    // The text the launcher writes when the daemon sets the activity's criteria. Counting it shows
    // whether a later start sets them again.
    const std::string setLine = std::string(kLabel) + " sets its event com.tamsor.quarrishd.applicationdownloadmaintenance";
    ASSERT_TRUE(AppRegistrySimulator::install({wristApp("com.example.wristapp")}));
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    ASSERT_TRUE(notice(kQFYSyncReunionSyncReport)) << log();  // the first start's
    // The daemon must get as far as setting the criteria before it is stopped. Killed any earlier,
    // it would have to set them on the next start, and the count at the end would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return readText(device_->launcherLog()).find(setLine) != std::string::npos; }))
        << readText(device_->launcherLog());

    // The next start finds them in place; its check-in runs before the run it is asked for.
    stopDaemon();
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    // Asking for the run fails until the restarted daemon has checked in for the activity, so the
    // command is repeated until it reports success.
    ASSERT_TRUE(waitUntil([&] {
        return device_->zidevectl({"run-activity", kLabel, "com.tamsor.quarrishd.applicationdownloadmaintenance"}).status == 0;
    }));
    auto report = notice(kQFYSyncReunionSyncReport);
    ASSERT_TRUE(report) << log();
    EXPECT_EQ(identifiersOf(*report, kQFYSyncInstalledAppsKey), std::vector<std::string>{"com.example.wristapp"});
    EXPECT_NE(log().find("Performing periodic resync"), std::string::npos);
    const std::string launcher = readText(device_->launcherLog());
    // The first and the last occurrence are at the same place only if the line is there once. That
    // it is there at all was established by the wait above.
    EXPECT_EQ(launcher.find(setLine), launcher.rfind(setLine)) << launcher;
}

// The rejection a client without the method's value gets.
std::string refusal(const platform::testkit::LineProcess& client, const char* value, const char* requestType) {
    // The client prints a code, the returned bytes in hex and an error text, with "-" for what is
    // missing. For process 812 without the icon value this builds "answer 27 - Process
    // quarrishd_test_client (pid 812) is missing the value ...".
    return "answer 27 - Process quarrishd_test_client (pid " + std::to_string(client.pid()) + ") is missing the value " +
           value + " for the com.tamsor.quarrishd.allowedSPI entitlement so rejecting " + requestType + " request.";
}

// Each call needs its own value, the value must sit in an array, and having one value opens no
// other call. The calls that pass are followed as far as the phone to show that the request went
// through.
TEST_F(QuarrishdSyncEndToEndTest, EachClientCallIsAdmittedOnlyByItsValueInTheEntitlementsArray) {
    auto& icons = client(Value(Array{kQFYIconForWristelAppSPI}));
    icons.send("icon com.example.wristapp 2");
    auto asked = phoneGets(kQFYSyncAppIcon);
    ASSERT_TRUE(asked) << log();
    EXPECT_EQ(Value(asked->message), Value(Dictionary{{kQFYSyncTypeKey, Value::uint8(kQFYSyncAppIcon)},
                                                      {kQFYSyncBundleIDKey, "com.example.wristapp"},
                                                      {kQFYSyncIconVariantKey, Value::uint64(2)}}));
    // The three bytes come back to the client as the hex text 010203 with code 0, so the phone's
    // data passes through the daemon unchanged.
    ASSERT_TRUE(phone_->sendMessageResponse({{kQFYSyncIconDataKey, common::Bytes{1, 2, 3}}}, *asked));
    EXPECT_EQ(icons.readLine(), "answer 0 010203 -");
    // The same client that was just served is turned away for another call, so admission is
    // decided per call and not once per connection.
    icons.send("compatible");
    EXPECT_EQ(icons.readLine(), refusal(icons, kQFYAvailableAppsOnCompanionSPI, "list of available compatible apps on companion"));

    // A string equal to the value is no array holding it.
    auto& byString = client(Value(kQFYInstallWristelAppSPI));
    byString.send("install com.example.wristapp");
    EXPECT_EQ(byString.readLine(), refusal(byString, kQFYInstallWristelAppSPI, "install wristel application from companion"));

    auto& none = client(std::nullopt);
    struct Call {
        const char* line;
        const char* value;
        const char* requestType;
    };
    // One client makes all four calls. Its being refused again and again over the same process
    // also shows that a rejection does not end its service.
    for (const Call& call : {Call{"remove", kQFYRemoveApplicationUserDataSPI, "remove user application data from brask"},
                             Call{"install com.example.wristapp", kQFYInstallWristelAppSPI, "install wristel application from companion"},
                             Call{"compatible", kQFYAvailableAppsOnCompanionSPI, "list of available compatible apps on companion"},
                             Call{"icon com.example.wristapp 1", kQFYIconForWristelAppSPI, "icon for wristel application"}}) {
        none.send(call.line);
        EXPECT_EQ(none.readLine(), refusal(none, call.value, call.requestType));
    }

    // An install request is answered once it is handed on, before the phone has said anything.
    auto& installs = client(Value(Array{kQFYInstallWristelAppSPI}));
    installs.send("install com.example.wristapp");
    EXPECT_EQ(installs.readLine(), "answer 0 - -");
    // The client's answer was read before the phone took this request, and the phone has not
    // responded so far. That order is what shows the client is not kept waiting for the phone.
    auto install = phoneGets(kQFYSyncInstallApp);
    ASSERT_TRUE(install) << log();
    EXPECT_EQ(Value(install->message).find(kQFYSyncBundleListKey)->description(), Value(Array{"com.example.wristapp"}).description());
    ASSERT_TRUE(phone_->sendMessageResponse({{kQFYSyncRecordedBundleKey, "com.example.wristapp"}}, *install));
    // The phone's response leads to no second answer for the client, so the log is the place to
    // see that the daemon received it.
    EXPECT_TRUE(waitUntil([&] { return log().find("The companion has recorded the request to install") != std::string::npos; }));
}

// kestord purges every user app's data and keeps the apps; when it cannot, the failure is told
// once every app was tried, and no app goes with its data.
TEST_F(QuarrishdSyncEndToEndTest, RemovingUserDataPurgesEveryUserAppThroughKestordOrTellsOneFailureAfterTryingAll) {
    // The skip stands before the second boot, so an ordinary user's run does not try to start the
    // installer's processes at all.
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    ASSERT_NO_FATAL_FAILURE(boot(false, true));
    std::vector<ApplicationProxy> apps;
    for (const char* identifier : {"com.example.first", "com.example.second"}) {
        codefixtures::RidarApp app;
        app.identifier = identifier;
        app.entitlements = {{"application-identifier", std::string("TEAM.") + identifier}};
        auto installed = install(app);
        ASSERT_TRUE(installed) << installed.error().description();
        // The notes file is placed in this container, so an app without one would leave nothing to
        // purge and nothing to check.
        ASSERT_TRUE(installed->dataContainerURL);
        apps.push_back(std::move(*installed));
    }
    const auto notes = [](const ApplicationProxy& app) { return common::fs::hostPath(*app.dataContainerURL + "/Documents/notes.txt"); };
    // Called once before each removal, since the first one deletes what it wrote. The assertion
    // inside leaves only the lambda, so both calls are wrapped to stop the test if a file can't be
    // written.
    const auto writeNotes = [&] {
        for (const ApplicationProxy& app : apps) {
            std::filesystem::create_directories(notes(app).parent_path());
            ASSERT_TRUE(common::fs::writeFileAtomically(notes(app), std::string_view("x"), 0644));
        }
    };

    ASSERT_NO_FATAL_FAILURE(writeNotes());
    auto& remover = client(Value(Array{kQFYRemoveApplicationUserDataSPI}));
    remover.send("remove");
    EXPECT_EQ(remover.readLine(), "answer 0 - -");
    for (const ApplicationProxy& app : apps) {
        SCOPED_TRACE(app.bundleIdentifier);
        EXPECT_FALSE(std::filesystem::exists(notes(app)));
        // Purging must stay within the data container: the executable in the bundle and the
        // registry's record are both still expected.
        EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(*app.bundleURL + "/Ridar")));
        EXPECT_TRUE(installedApp(app.bundleIdentifier));
        EXPECT_NE(log().find("Succesfully removed application data for application " + app.bundleIdentifier), std::string::npos);
    }

    // kestord gone: each app's removal fails in turn, the data and the apps stay.
    ASSERT_NO_FATAL_FAILURE(writeNotes());
    // Unloaded and not merely killed, because a killed kestord could be started again by the next
    // request and the removal would then succeed.
    ASSERT_EQ(device_->zidevectl({"unload", kInstallerLabel}).status, 0);
    remover.send("remove");
    // Two apps fail but the client gets a single answer with a general text. The failure line
    // logged for each app below is what shows that the first failure did not end the loop.
    EXPECT_EQ(remover.readLine(), "answer 36 - Removing application data for all applications failed");
    for (const ApplicationProxy& app : apps) {
        SCOPED_TRACE(app.bundleIdentifier);
        EXPECT_TRUE(std::filesystem::exists(notes(app)));
        EXPECT_TRUE(installedApp(app.bundleIdentifier));
        EXPECT_NE(log().find("Removing application data for application=" + app.bundleIdentifier + " failed"), std::string::npos);
    }
}

// The first half feeds the daemon three replies and checks which code the client gets; the second
// leaves the phone silent and moves the device's clock forward instead of really waiting.
TEST_F(QuarrishdSyncEndToEndTest, CompatibleAppsAreDataOrAnErrorAndASilentPhoneTimesOutOnTheDevicesClock) {
    auto& lister = client(Value(Array{kQFYAvailableAppsOnCompanionSPI}));
    struct Case {
        Dictionary reply;
        const char* answer;
    };
    // Data alone is passed on. An error beside data wins, and its number 5 reaches the client as
    // the code. A value of another type than data is turned into code 15 by the daemon itself.
    for (const Case& c : {Case{{{kQFYSyncCompatibleAppsKey, common::Bytes{9}}}, "answer 0 09 -"},
                          Case{{{kQFYSyncErrorKey, 5}, {kQFYSyncCompatibleAppsKey, common::Bytes{9}}}, "answer 5 -"},
                          Case{{{kQFYSyncCompatibleAppsKey, "not data"}}, "answer 15 -"}}) {
        SCOPED_TRACE(c.answer);
        lister.send("compatible");
        auto asked = phoneGets(kQFYSyncCompatibleApps);
        ASSERT_TRUE(asked) << log();
        ASSERT_TRUE(phone_->sendMessageResponse(c.reply, *asked));
        auto answer = lister.readLine();
        ASSERT_TRUE(answer);
        // Tests for a prefix, as the error texts are not of interest here: "answer 5 - some text"
        // passes for "answer 5 -", while a different code does not.
        EXPECT_EQ(answer->rfind(c.answer, 0), 0u) << *answer;
    }

    lister.send("compatible");
    auto unanswered = phoneGets(kQFYSyncCompatibleApps);
    ASSERT_TRUE(unanswered) << log();
    std::optional<std::string> answer;
    // The clock is moved 30 seconds in each round, not once, since the daemon may start its timer
    // only after the first move. The short read then gives the client a moment to print its answer
    // before the next round.
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_EQ(device_->deviceTool({"advance-clocks", "30"}).status, 0);
        answer = lister.readLine(std::chrono::milliseconds(100));
        return answer.has_value();
    }));
    // The text names the identifier of the very request the phone received and left unanswered,
    // which ties the timeout to that message.
    EXPECT_EQ(*answer, "answer 26 - Timed out waiting for a reply to available compatible apps on companion response message with ID " +
                           unanswered->context.outgoingResponseIdentifier);
    // A call that timed out must also release the work it held at the launcher, or the daemon
    // would count as busy for good. The release may come just after the answer, so it is polled
    // for.
    EXPECT_TRUE(waitUntil([&] { return transactions().rfind("Transactions\t0\n", 0) == 0; })) << transactions();
}

// The removable system app of that identifier zipped under "Payload/", the system's signature,
// trust and placeholder of it in the device root.
common::Bytes systemAppZip(const std::string& bundleID, platform::testkit::CodeSigningAuthorities& authorities) {
    // Besides returning the zip this changes the device root, where the system's placeholder and
    // trust for the app are put. A kestord already running has not read that placeholder, so tests
    // call restartInstaller() after their last use of this.
    codefixtures::SystemApp app;
    app.identifier = bundleID;
    const std::string folder = common::fs::hostPath("/private/var/tmp/asset-side/" + bundleID).string();
    auto made = codefixtures::makeSignedRemovableSystemApp(folder, common::fs::hostPath("/").string(), app, authorities);
    EXPECT_TRUE(made) << made.error().description();
    // The failure is already recorded by then; the empty result just lets the caller finish
    // without touching a bundle that was not made.
    if (!made) return {};
    auto entries = platform::zipextract::testing::entriesOfFolder(*made);
    // Each entry of the bundle is moved two folders down, so an Info.plist at its top becomes
    // Payload/<bundle name>.app/Info.plist, the layout of an app archive.
    for (auto& entry : entries) entry.path = "Payload/" + app.bundleName() + ".app/" + entry.path;
    return platform::zipextract::testing::buildZip(entries);
}

// The system apps' archives and their catalog, as the asset service's server has them: each a
// removable system app, signed as the system signs them.
class SystemAppAssets {
public:
    explicit SystemAppAssets(platform::testkit::CodeSigningAuthorities& authorities)
        : authorities_(authorities), server_(peers::http::TestServer::start().value()) {}
    // Makes the app's archive, serves it under its identifier and notes a catalog entry for it.
    // The entry stays in this object until publish(), so an app added afterwards is not in the
    // catalog until that is called again.
    void add(const std::string& bundleID) {
        const common::Bytes zip = systemAppZip(bundleID, authorities_);
        const std::string path = "/" + bundleID + ".zip";
        server_->route(path, peers::http::Reply{.body = zip});
        namespace assets = platform::assetdownload;
        // The digest and the size are taken from the very bytes the server hands out. Anything
        // that changes the archive after this point would make the entry disagree with the
        // download.
        entries_.emplace_back(Dictionary{
            {assets::kAssetIdKey, bundleID},
            {assets::kAttributesKey, Dictionary{{"AppBundleID", bundleID}}},
            {assets::kURLKey, server_->url(path)},
            {assets::kHashTypeKey, Value::uint64(6)},
            {assets::kHashKey, hex(platform::security::digest(platform::security::DigestAlgorithm::Sha256, zip))},
            {assets::kArchiveSizeKey, Value::uint64(zip.size())},
            {assets::kSpaceNeededKey, Value::uint64(1 << 20)}});
    }
    common::Result<void> publish() {
        // The catalog is written out here with the entries gathered so far, then the asset service
        // is pointed at it. The root certificate goes along because the server's certificate comes
        // from its own test authority.
        server_->route("/catalog", peers::http::Reply{
                                       .body = common::plist::writeXml(Value(Dictionary{{platform::assetdownload::kAssetsKey, entries_}})).value()});
        return platform::assetdownload::AssetServerForTesting::setCatalogSource(platform::assetdownload::kSystemAppAssetType,
                                                                                server_->url("/catalog"), server_->authority().root());
    }

private:
    // Two lower-case digits for each byte, the high half first: 0xAF gives 10 and 15, hence "af".
    // A small byte such as 0x05 keeps its leading zero, so the text is always twice as long as the
    // input.
    static std::string hex(const common::Bytes& bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (std::uint8_t b : bytes) {
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
        return out;
    }
    // Held by reference, so the object must not outlive the fixture that owns the authorities. As
    // a local of a test body it ends before the fixture does.
    platform::testkit::CodeSigningAuthorities& authorities_;
    // Serves both the catalog and the archives, so it has to stay alive as long as the device may
    // still be downloading from it.
    std::unique_ptr<peers::http::TestServer> server_;
    Array entries_;
};

TEST_F(QuarrishdSyncEndToEndTest, SystemAppsThePhoneNamesAreInstalledFromTheirAssetsAndOthersRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    ASSERT_NO_FATAL_FAILURE(boot(false, true));
    SystemAppAssets assets(authorities_);
    assets.add(kQFYMusicApp);
    assets.add(kQFYRadioApp);
    ASSERT_TRUE(assets.publish());
    // A removable system app kestord installed earlier, and a built-in one.
    const common::Bytes stocks = systemAppZip("com.tamsor.TikloStocks", authorities_);
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath("/private/var/tmp/stocks.zip"), stocks, 0644));
    // Comes after the archives of all three apps have been made, since each puts a placeholder in
    // the root, and before the first install that needs one.
    ASSERT_NO_FATAL_FAILURE(restartInstaller());
    auto installedStocks = ApplicationWorkspace::defaultWorkspace().installApplication(
        "/private/var/tmp/stocks.zip", {{std::string(platform::appregistry::kPackageTypeKey), "System"}});
    ASSERT_TRUE(installedStocks) << installedStocks.error().description();
    // With this property set, naming the music app alone is enough to bring the radio app too: the
    // reply and the installed apps below hold both.
    ASSERT_TRUE(device_->simulator().setProperties({{kQFYRadioRuleProperty, true}}));
    ASSERT_TRUE(AppRegistrySimulator::install({systemApp("com.tamsor.TikloClock", false)}));

    auto reply = request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncInstallSystemApps)},
                          {kQFYSyncBundleListKey, Array{kQFYMusicApp}},
                          {kQFYSyncDeleteOthersKey, true}});
    ASSERT_TRUE(reply) << log();
    // The answer lists what the daemon is going to install, the named app first and the added one
    // after it. It comes before the installs are done, which is why those are waited for
    // separately.
    EXPECT_EQ(Value(reply->message), Value(Dictionary{{kQFYSyncTypeKey, Value::uint8(kQFYSyncInstallSystemAppsReply)},
                                                      {kQFYSyncBundleListKey, Array{kQFYMusicApp, kQFYRadioApp}}}));
    // Download and installation both happen in this time, so the limit is set at 30 seconds
    // explicitly.
    EXPECT_TRUE(waitUntil([] { return installedApp(kQFYMusicApp) && installedApp(kQFYRadioApp); }, std::chrono::seconds(30)))
        << log();
    EXPECT_TRUE(waitUntil([] { return !ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.tamsor.TikloStocks"); }))
        << log();
    EXPECT_TRUE(installedApp("com.tamsor.TikloClock"));  // not removable
    auto server = platform::assetdownload::AssetServerForTesting::state();
    ASSERT_TRUE(server);
    std::vector<std::string> downloaded;
    const Value recorded(*server);
    if (const Array* downloads = recorded.arrayAt("Downloads"))
        for (const Value& download : *downloads)
            if (const std::string* id = download.stringAt("AssetId")) downloaded.push_back(*id);
    std::sort(downloaded.begin(), downloaded.end());
    // Sorted, because the two downloads may be recorded in either order. A repeated download would
    // make the list longer and fail here; stocks is absent since it was installed from a local
    // file.
    EXPECT_EQ(downloaded, (std::vector<std::string>{kQFYMusicApp, kQFYRadioApp}));
}

TEST_F(QuarrishdSyncEndToEndTest, BeforeTheFirstUnlockNoSystemAppIsTouchedAndTheUnlockSendsOneReport) {
    ASSERT_TRUE(AppRegistrySimulator::install({wristApp("com.example.wristapp"), systemApp("com.tamsor.TikloStocks", true)}));
    // A first start, so the saved list matches the registry and the next start reports nothing itself.
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    ASSERT_TRUE(notice(kQFYSyncReunionSyncReport)) << log();
    // The report goes out before the list is saved.
    ASSERT_TRUE(waitUntil([&] { return availableApps().isDictionary(); })) << log();
    stopDaemon();
    // The passcode alone does not give the wanted state. Killing the device service makes it come
    // up as after a restart, locked and not yet unlocked, and the wait below confirms this before
    // the phone sends anything.
    ASSERT_TRUE(device_->simulator().setPasscode("1234"));
    ASSERT_EQ(device_->zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
    ASSERT_TRUE(waitUntil([&] {
        auto state = device_->simulator().lockState();
        return state && state->locked && !state->unlockedSinceBoot;
    }));

    auto reply = request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncInstallSystemApps)},
                          {kQFYSyncBundleListKey, Array{kQFYMusicApp}},
                          {kQFYSyncDeleteOthersKey, true}});
    ASSERT_TRUE(reply) << log();
    // The request is still answered at this stage, but with an empty list. The missing music app
    // and the surviving stocks app below show that neither half of the request was carried out.
    EXPECT_EQ(Value(reply->message), Value(Dictionary{{kQFYSyncTypeKey, Value::uint8(kQFYSyncInstallSystemAppsReply)},
                                                      {kQFYSyncBundleListKey, Array{}}}));
    EXPECT_TRUE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.tamsor.TikloStocks"));
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kQFYMusicApp));

    // Nothing else happens between the checks above and the report, so it is the unlock that
    // prompts it. It arrives as a notice, not as an answer to the earlier request.
    ASSERT_TRUE(device_->simulator().unlock(std::string("1234")));
    auto report = notice(kQFYSyncReunionSyncReport);
    ASSERT_TRUE(report) << log();
    auto installed = identifiersOf(*report, kQFYSyncInstalledAppsKey);
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{"com.example.wristapp", "com.tamsor.TikloStocks"}));
    // Later lock changes send nothing more: a round trip after them finds no second report.
    ASSERT_TRUE(device_->simulator().lock());
    ASSERT_TRUE(device_->simulator().unlock(std::string("1234")));
    ASSERT_TRUE(request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncBeginReunionSync)}})) << log();
    // A wait of zero looks only at messages that have already arrived. The round trip just before
    // gives an unwanted report its chance to be among them.
    EXPECT_FALSE(phone_->awaitMessage(
        [](const IncomingMessage& m) { return !m.context.incomingResponseIdentifier && typeOf(m) == kQFYSyncReunionSyncReport; },
        std::chrono::milliseconds(0)));
    EXPECT_EQ(log().find("device just got first unlocked"), log().rfind("device just got first unlocked"));
}

// The coordinators that ended, as "<bundle id> <outcome>".
std::vector<std::string> endedCoordinators() {
    // Stays empty when the state can't be read, so a test polling for a certain count goes on
    // waiting. The list is in the order recorded, and an app installed twice appears twice.
    std::vector<std::string> ended;
    auto state = platform::installcoordination::CoordinationForTesting::state();
    if (!state) return ended;
    const Value recorded(*state);
    if (const Array* list = recorded.arrayAt("Ended"))
        for (const Value& entry : *list)
            if (entry.stringAt("BundleID") && entry.stringAt("Outcome"))
                ended.push_back(*entry.stringAt("BundleID") + " " + *entry.stringAt("Outcome"));
    return ended;
}

// Two coordinators exist before the daemon runs, one under its own client number and one under 7.
// It has to finish the first and must not touch the second, though both are for system apps.
TEST_F(QuarrishdSyncEndToEndTest, AnEarlierRunsCoordinatorIsTakenUpAtStartAndAnotherClientsIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    ASSERT_NO_FATAL_FAILURE(boot(false, true));
    SystemAppAssets assets(authorities_);
    assets.add(kQFYMusicApp);
    ASSERT_TRUE(assets.publish());
    ASSERT_NO_FATAL_FAILURE(restartInstaller());
    using platform::installcoordination::CoordinationForTesting;
    // Added while nothing has yet started the daemon after the boot, so that it meets them as
    // leftovers of an earlier run.
    ASSERT_TRUE(CoordinationForTesting::addCoordinator(kQFYMusicApp, kQFYCoordinationClient));
    ASSERT_TRUE(CoordinationForTesting::addCoordinator(kQFYRadioApp, 7));

    // Any client's call starts the daemon.
    auto& lister = client(Value(Array{kQFYAvailableAppsOnCompanionSPI}));
    lister.send("compatible");
    ASSERT_TRUE(phoneGets(kQFYSyncCompatibleApps)) << log();
    EXPECT_TRUE(waitUntil([&] { return log().find("Recovered ") != std::string::npos; })) << log();
    // The phone has asked for no install in this test, so the recovered coordinator is the one
    // thing that leads to this app being fetched.
    EXPECT_TRUE(waitUntil([] { return installedApp(kQFYMusicApp); }, std::chrono::seconds(30))) << log();
    EXPECT_NE(log().find(std::string("for ") + kQFYRadioApp + ", created by 7"), std::string::npos) << log();
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kQFYRadioApp));
    // The comparison is with the full list: one entry, completed. An ended coordinator of the
    // other client would appear here as a second one.
    EXPECT_TRUE(waitUntil([] { return endedCoordinators() == std::vector<std::string>{std::string(kQFYMusicApp) + " Completed"}; }))
        << log();
}

TEST_F(QuarrishdSyncEndToEndTest, AnAssetSaidToBePresentIsPurgedAndFetchedOnceMoreThenItsInstallIsCancelled) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    ASSERT_NO_FATAL_FAILURE(boot(false, true));
    SystemAppAssets assets(authorities_);
    assets.add(kQFYMusicApp);
    assets.add(kQFYRadioApp);
    ASSERT_TRUE(assets.publish());
    ASSERT_NO_FATAL_FAILURE(restartInstaller());
    namespace assetdownload = platform::assetdownload;
    // Returns once the daemon has replied, while the install is still under way; callers wait for
    // the coordinator's end themselves. The other apps are left alone, as the request does not ask
    // for their deletion.
    auto installSystemApp = [&](const char* bundleID) {
        auto reply = request({{kQFYSyncTypeKey, Value::uint8(kQFYSyncInstallSystemApps)}, {kQFYSyncBundleListKey, Array{bundleID}}});
        ASSERT_TRUE(reply) << log();
        EXPECT_EQ(Value(reply->message), Value(Dictionary{{kQFYSyncTypeKey, Value::uint8(kQFYSyncInstallSystemAppsReply)},
                                                          {kQFYSyncBundleListKey, Array{bundleID}}}));
    };
    // Gives a copy of the recorded purges, empty if there are none or the state can't be read.
    auto purges = [] {
        auto server = assetdownload::AssetServerForTesting::state();
        const Value recorded(server ? Value(*server) : Value());
        return recorded.arrayAt("Purges") ? *recorded.arrayAt("Purges") : Array{};
    };
    const std::string music = kQFYMusicApp, radio = kQFYRadioApp;

    // Fetched once, so the asset service keeps a copy of it.
    installSystemApp(kQFYMusicApp);
    // Both conditions are needed before going on: the coordinator must have ended, so that the
    // counts below start from one, and the app must be registered, so that it can be uninstalled.
    ASSERT_TRUE(waitUntil([&] { return endedCoordinators().size() == 1 && installedApp(kQFYMusicApp); }, std::chrono::seconds(30)))
        << log();
    // Takes the app away again but leaves the asset service's copy, which is the situation the
    // next step needs.
    ASSERT_TRUE(ApplicationWorkspace::defaultWorkspace().uninstallApplication(kQFYMusicApp, {}));

    // "Already have it": the copy is purged and the app asked for once more; the second time ends it.
    ASSERT_TRUE(assetdownload::AssetServerForTesting::scriptDownloadResults(
        kQFYMusicApp, {assetdownload::kDownloadResultAlreadyHaveAsset, assetdownload::kDownloadResultAlreadyHaveAsset}));
    installSystemApp(kQFYMusicApp);
    // One request adds two endings, from one to three: the first attempt is cancelled, and so is
    // the repeat after the purge.
    ASSERT_TRUE(waitUntil([&] { return endedCoordinators().size() == 3; })) << log();
    EXPECT_EQ(endedCoordinators(), (std::vector<std::string>{music + " Completed", music + " Canceled", music + " Canceled"}));
    // Two results said the asset was present but a single purge is recorded, so the second one
    // ends the matter instead of starting another round.
    EXPECT_EQ(purges(), Array{kQFYMusicApp});
    EXPECT_FALSE(installedApp(kQFYMusicApp));

    // Said to be present when there is nothing to purge: the install ends rather than waits.
    ASSERT_TRUE(assetdownload::AssetServerForTesting::scriptDownloadResults(kQFYRadioApp, {assetdownload::kDownloadResultAlreadyHaveAsset}));
    installSystemApp(kQFYRadioApp);
    // Here one request adds a single ending, from three to four. The purge is recorded as asked
    // for, yet it has nothing to remove, so the app is not requested a second time.
    ASSERT_TRUE(waitUntil([&] { return endedCoordinators().size() == 4; })) << log();
    EXPECT_EQ(endedCoordinators().back(), radio + " Canceled");
    EXPECT_EQ(purges(), (Array{kQFYMusicApp, kQFYRadioApp}));
}

}  // namespace
}  // namespace quarrishd
