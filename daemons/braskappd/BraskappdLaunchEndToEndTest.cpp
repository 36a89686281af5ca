// The phone's developer-tool requests through the shell over real processes: launches in each
// mode with their retries, terminations and status, the extension-terminated message and the
// send-error policy that ends apps. The shell lists what it was asked; the opened test app
// records its arguments and environment.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/archive/ArchivedError.h"
#include "common/core/Time.h"
#include "daemons/braskappd/test/BraskEndToEnd.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "platform/shell/AppScenes.h"
#include "platform/shell/ShellControl.h"
#include "platform/shell/TerminationAssertion.h"
#include "platform/testkit/Processes.h"

namespace braskappd::testing {
namespace {

using common::Dictionary;
using common::Value;

std::vector<Value> listed(const Value& state, const char* key) {
    const common::Array* items = state.arrayAt(key);
    return items ? *items : std::vector<Value>{};
}

std::vector<Value> started(const std::vector<Value>& events) {
    std::vector<Value> out;
    for (const auto& event : events)
        if (event.stringAt("event") && *event.stringAt("event") == "started") out.push_back(event);
    return out;
}

// Device-clock seconds from the daemon's log line holding `first` to the next one holding
// `then`: the lines are stamped "YYYY-MM-DD HH:MM:SS.ffffff+0000".
std::optional<double> loggedSecondsBetween(const std::string& log, std::string_view first, std::string_view then) {
    auto stampOfLineAt = [&](std::size_t at) -> std::optional<double> {
        const std::size_t start = log.rfind('\n', at);
        const std::string_view line = std::string_view(log).substr(start == std::string::npos ? 0 : start + 1);
        auto date = common::parseIso8601(std::string(line.substr(0, line.find('+'))) + "Z");
        return date ? std::optional<double>(date->seconds) : std::nullopt;
    };
    const std::size_t from = log.find(first);
    if (from == std::string::npos) return std::nullopt;
    const std::size_t to = log.find(then, from + first.size());
    if (to == std::string::npos) return std::nullopt;
    auto begin = stampOfLineAt(from), end = stampOfLineAt(to);
    if (!begin || !end) return std::nullopt;
    return *end - *begin;
}

std::optional<std::int64_t> errorCode(const Dictionary& reply) {
    auto found = reply.find("d");
    if (found == reply.end()) return std::nullopt;
    auto error = common::Error::fromValue(found->second);
    return error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
}

class BraskLaunchTest : public BraskEndToEndTest {
protected:
    // "lg" with a transaction identifier; the reply.
    std::optional<Dictionary> launch(Dictionary request, std::int64_t tid) {
        request["c"] = "lg";
        request["tid"] = tid;
        if (!request.contains("gi")) request["gi"] = kApp;
        sendFromPhone(request);
        for (auto reply = awaitPhone("lg"); reply; reply = awaitPhone("lg"))
            if (reply->plist["tid"] == Value(tid)) return reply->plist;
        return std::nullopt;
    }
    bool appRunning(const std::string& bundle = kApp) {
        for (const auto& app : listed(shellState(), "SceneApps"))
            if (app.stringAt("BundleIdentifier") && *app.stringAt("BundleIdentifier") == bundle) return app.boolAt("Running").value_or(false);
        return false;
    }
};

TEST_F(BraskLaunchTest, ADeveloperLaunchEndsTheRunningAppAndOpensItWithTheAllowedArguments) {
    startDaemon();
    ASSERT_TRUE(launch({}, 1));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return started(openedAppEvents()).size() == 1; }));
    auto reply = launch({{"lm", "la"},
                         {"xle", Dictionary{{"EVIL", "1"}}},
                         {"xla", common::Array{"-TamsorLocale", "x", "-Other", "y"}}},
                        7);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Dictionary{{"c", "lg"}, {"tid", 7}}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return started(openedAppEvents()).size() == 2; }));
    const Value second = started(openedAppEvents())[1];
    EXPECT_EQ(*second.arrayAt("arguments"), (common::Array{"/Applications/WApp.app/WApp", "-TamsorLocale", "x"}));
    EXPECT_EQ(second.find("environment")->stringAt("WK_APP_LAUNCHED_BY_BRULIO") ? *second.find("environment")->stringAt("WK_APP_LAUNCHED_BY_BRULIO") : "",
              "YES");
    // The phone's own environment passes nothing.
    EXPECT_FALSE(second.find("environment")->find("EVIL"));
    const Value state = shellState();
    bool dockTakenAndDropped = false, backlight = false;
    for (const auto& assertion : listed(state, "SystemAssertions")) {
        if (assertion.stringAt("Kind") && *assertion.stringAt("Kind") == "DockAllowLaunch")
            dockTakenAndDropped = assertion.boolAt("Held") == false && *assertion.stringAt("Reason") == "Launching for Brulio";
        if (assertion.stringAt("Kind") && *assertion.stringAt("Kind") == "Backlight")
            backlight = assertion.doubleAt("TimeoutSeconds") == 20.0 && *assertion.stringAt("Identifier") == "Launching app for Brulio";
    }
    EXPECT_TRUE(dockTakenAndDropped);
    EXPECT_TRUE(backlight);
}

TEST_F(BraskLaunchTest, EachLaunchModeDoesItsOwnThing) {
    startDaemon();
    auto glance = launch({{"lm", "lG"}}, 2);
    ASSERT_TRUE(glance);
    EXPECT_EQ(errorCode(*glance), 23);
    auto notification = launch({{"lm", "lN"}}, 3);
    ASSERT_TRUE(notification);
    EXPECT_FALSE(errorCode(*notification));
    PostCounter reload("DUVRemoteComplicationReloadOmbrinNotification");
    ASSERT_TRUE(reload.ok());
    auto complication = launch({{"lm", "lc"}, {"lgbl", 0}}, 4);
    ASSERT_TRUE(complication);
    EXPECT_FALSE(errorCode(*complication));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return reload.count() == 1; }));
    const Value state = shellState();
    EXPECT_EQ(listed(state, "ClockNavigations").size(), 1u);
    EXPECT_TRUE(listed(state, "Opened").empty());
    // The glance is refused before the screen is woken; without "lgbl" the notification launch
    // takes the default 20-second backlight, and with "lgbl" 0 the complication one none.
    std::vector<double> backlights;
    for (const auto& assertion : listed(state, "SystemAssertions"))
        if (assertion.stringAt("Kind") && *assertion.stringAt("Kind") == "Backlight") backlights.push_back(*assertion.doubleAt("TimeoutSeconds"));
    EXPECT_EQ(backlights, std::vector<double>{20.0});
    EXPECT_TRUE(waitForLog("Glances are no longer supported"));
}

TEST_F(BraskLaunchTest, APasswordProtectedDeviceRefusesLaunches) {
    startDaemon();
    ASSERT_TRUE(platform::device::Device::shared().setProperties({{"PasswordProtected", true}}));
    auto reply = launch({}, 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ(errorCode(*reply), 19);
    EXPECT_TRUE(listed(shellState(), "Opened").empty());
}

TEST_F(BraskLaunchTest, OpenFailuresAreRetriedByTheirRules) {
    startDaemon();
    // Code 9 with the registration unchanged: error 21 at once.
    ASSERT_TRUE(platform::shell::ShellControl::failNextOpens(9, 1));
    auto unchanged = launch({{"lgbl", 0}}, 10);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(errorCode(*unchanged), 21);
    // Code 6: one retry 5 seconds later, which succeeds.
    ASSERT_TRUE(platform::shell::ShellControl::failNextOpens(6, 1));
    sendFromPhone({{"c", "lg"}, {"gi", kApp}, {"tid", 11}, {"lgbl", 0}});
    ASSERT_TRUE(waitForLog("got error"));
    // Short of the 5 seconds: the device's clock, which runs on, brings the rest, so an early
    // retry is stamped before them.
    advanceClocks(4.5);
    auto retried = awaitPhone("lg");
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->plist["tid"], Value(11));
    EXPECT_FALSE(errorCode(retried->plist));
    EXPECT_EQ(listed(shellState(), "Opened").size(), 3u);
    // The wait before the retry is read from the daemon's own stamps rather than raced against
    // the running clock. They are wall-clock stamps and the timer runs on uptime: a few
    // milliseconds of host clock slewing are allowed for.
    constexpr double kRetrySeconds = 5.0, kSlew = 0.01;
    constexpr std::string_view kOpening = "launching app com.example.wapp with openApplicationOptions";
    EXPECT_GE(loggedSecondsBetween(log(), "got error ZMSOpenApplicationErrorDomain 6", kOpening).value_or(0), kRetrySeconds - kSlew);
    // Code 9 after the registration changed during the open: opened again 5 seconds later.
    auto before = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
    ASSERT_TRUE(before);
    ASSERT_TRUE(platform::shell::ShellControl::failNextOpens(9, 1));
    ASSERT_TRUE(platform::shell::ShellControl::holdNextOpen());
    sendFromPhone({{"c", "lg"}, {"gi", kApp}, {"tid", 12}, {"lgbl", 0}});
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return shellState().stringAt("HeldOpen") != nullptr; }));
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::changeStates({*before}));
    auto after = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
    ASSERT_TRUE(after);
    ASSERT_NE(after->sequenceNumber, before->sequenceNumber);
    ASSERT_TRUE(platform::shell::ShellControl::releaseHeldOpen());
    ASSERT_TRUE(waitForLog("changed while it opened; retrying in 5 s"));
    advanceClocks(4.5);
    auto reopened = awaitPhone("lg");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->plist["tid"], Value(12));
    EXPECT_FALSE(errorCode(reopened->plist));
    const auto opens = listed(shellState(), "Opened");
    ASSERT_EQ(opens.size(), 5u);
    EXPECT_GE(loggedSecondsBetween(log(), "retrying in 5 s", kOpening).value_or(0), kRetrySeconds - kSlew);
    EXPECT_EQ(opens[3].find("Options")->uint64At("ZMSOpenApplicationOptionKeyLSSequenceNumber"), before->sequenceNumber);
    EXPECT_EQ(opens[4].find("Options")->uint64At("ZMSOpenApplicationOptionKeyLSSequenceNumber"), after->sequenceNumber);
}

TEST_F(BraskLaunchTest, TerminatingEndsTheProcessAndOnlyWristAppsMayBeEnded) {
    startDaemon();
    ASSERT_TRUE(launch({{"lgbl", 0}}, 20));
    // The system app is opened by the shell itself: the phone may not launch it.
    auto opened = std::make_shared<std::atomic<int>>(0);  // 1 opened, 2 failed
    platform::shell::SystemService::openApplication(kSystemApp, {}, platform::Queue::serial("com.example.open"),
                                                    [opened](std::optional<common::Error> error) { *opened = error ? 2 : 1; });
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return *opened != 0; }));
    ASSERT_EQ(*opened, 1);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return appRunning() && appRunning(kSystemApp); }));
    const std::size_t opens = listed(shellState(), "Opened").size();
    // Neither a launch nor a developer launch (which would end it first) reaches a system app.
    for (const char* mode : {"", "la"}) {
        SCOPED_TRACE(mode);
        Dictionary request{{"gi", kSystemApp}, {"lgbl", 0}};
        if (*mode) request["lm"] = mode;
        auto refusedLaunch = launch(request, 21);
        ASSERT_TRUE(refusedLaunch);
        EXPECT_EQ(errorCode(*refusedLaunch), 20);
    }
    EXPECT_TRUE(waitForLog("Refusing to launch com.example.sys: not a known wrist app"));
    EXPECT_TRUE(appRunning(kSystemApp));
    EXPECT_EQ(listed(shellState(), "Opened").size(), opens);
    EXPECT_TRUE(listed(shellState(), "Terminated").empty());
    sendFromPhone({{"c", "kg"}, {"gi", kApp}, {"tid", 22}});
    auto killed = awaitPhone("kg");
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->plist, (Dictionary{{"c", "kg"}, {"tid", 22}, {"d", true}}));
    auto assertions = platform::shell::terminationAssertions();
    ASSERT_TRUE(assertions);
    ASSERT_FALSE(assertions->empty());
    EXPECT_EQ(assertions->back().bundleIdentifier, kApp);
    EXPECT_TRUE(assertions->back().name.starts_with("TERM-com.example.wapp-")) << assertions->back().name;
    EXPECT_EQ(assertions->back().efficacy, 3);
    sendFromPhone({{"c", "gs"}, {"gi", kApp}, {"tid", 23}});
    auto status = awaitPhone("gs");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->plist, (Dictionary{{"c", "gs"}, {"tid", 23}, {"d", false}}));
    sendFromPhone({{"c", "kg"}, {"gi", kSystemApp}, {"tid", 24}});
    auto refused = awaitPhone("kg");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->plist["d"], Value(false));
    EXPECT_TRUE(appRunning(kSystemApp));
}

// With the launch-event publishers that turn the app registry's notes into the daemon's events.
class BraskInstallEventsTest : public BraskLaunchTest {
    std::vector<std::string> extraComponents() const override { return {"Occurrel", "notematcher"}; }
};

// Every install or removal announces the complication vendors; a placeholder reaches no app
// manager, and a removed app that runs is ended through a termination assertion.
TEST_F(BraskInstallEventsTest, InstallEventsAnnounceTheVendorsAndARemovedAppIsEnded) {
    PostCounter vendors("MQComplicationVendorsDidChangeNotification");
    ASSERT_TRUE(vendors.ok());
    startDaemon();
    ASSERT_TRUE(launch({{"lgbl", 0}}, 30));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return appRunning(); }));

    platform::appregistry::ApplicationProxy placeholder;
    placeholder.bundleIdentifier = "com.example.coming";
    placeholder.isPlaceholder = true;
    placeholder.isWristelApp = true;
    const int before = vendors.count();
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({placeholder}));
    ASSERT_TRUE(waitForLog("posted MQComplicationVendorsDidChangeNotification due to the set of installed applications changing"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return vendors.count() > before; }));
    EXPECT_EQ(log().find("applicationWithBundleIDsWereInstalled - Processing apps"), std::string::npos);

    platform::appregistry::ApplicationProxy removed;
    removed.bundleIdentifier = kApp;
    const int installed = vendors.count();
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::uninstall({removed}));
    ASSERT_TRUE(waitForLog("applicationsWithBundlefIDsWereUninstalled - Processing apps"));
    ASSERT_TRUE(waitForLog("Acquired termination assertion for app with bundleID com.example.wapp, assertionName=TERM-com.example.wapp-"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !appRunning(); }));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return vendors.count() > installed; }));
}

TEST_F(BraskLaunchTest, TwoExtensionTerminatedMessagesWithinASecondEndTheAppOnce) {
    startDaemon();
    ASSERT_TRUE(launch({{"lgbl", 0}}, 30));
    ASSERT_TRUE(waitForLog("registering connection - com.example.wapp:"));
    sendFromPhone({{"c", "et"}, {"i", kApp}});
    sendFromPhone({{"c", "et"}, {"i", kApp}});
    ASSERT_TRUE(waitForLog("terminated less than 1.0 secs ago. ignoring"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !appRunning(); }));
    std::size_t told = 0;
    for (const auto& event : openedAppEvents())
        if (event.stringAt("event") && *event.stringAt("event") == "extensionDidTerminate") ++told;
    // The call is one-way and the end follows it at once, so a busy app may be ended before it
    // records the call; it is never told twice.
    EXPECT_LE(told, 1u);
    const auto terminated = listed(shellState(), "Terminated");
    ASSERT_EQ(terminated.size(), 1u);
    EXPECT_EQ(*terminated[0].stringAt("Description"), "Extension terminated - killing brask apps");
}

TEST_F(BraskLaunchTest, ContinuousSendFailuresForARunningAppEndIt) {
    startDaemon();
    ASSERT_TRUE(launch({{"lgbl", 0}}, 40));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return appRunning(); }));
    auto sender = startApp();
    ASSERT_TRUE(sender);
    auto activate = [&] {
        sender->send("call didActivateDataConnection:clientIdentifier: [\"com.example.wapp\",\"1F40001\"]");
        ASSERT_TRUE(sender->expect("done"));
    };
    using platform::companion::LinkError;
    ASSERT_TRUE(secure_->failNextWristSends(LinkError::NotConnected, 3));
    activate();
    ASSERT_TRUE(waitForLog("sendMQPlist failed"));
    advanceClocks(4);
    activate();
    advanceClocks(2);
    activate();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !appRunning(); }));
    auto terminated = listed(shellState(), "Terminated");
    ASSERT_EQ(terminated.size(), 1u);
    EXPECT_EQ(*terminated[0].stringAt("Description"), "Got continous send errors for more than 5 secs. Killing com.example.wapp");

    // An incompatible phone ends it at once.
    ASSERT_TRUE(launch({{"lgbl", 0}}, 41));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return appRunning(); }));
    ASSERT_TRUE(secure_->failNextWristSends(LinkError::IncompatibleDestinationVersion, 1));
    activate();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !appRunning(); }));
    EXPECT_EQ(listed(shellState(), "Terminated").size(), 2u);
}

// The daemon's own errors (here "no space" while the link has none) are no link failures: one
// ends the run of continuous failures, so a failure 6 s after the first only logs.
TEST_F(BraskLaunchTest, AnErrorOfTheDaemonsOwnDomainCountsAsASuccessfulSend) {
    startDaemon();
    ASSERT_TRUE(launch({{"lgbl", 0}}, 50));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return appRunning(); }));
    auto sender = startApp();
    ASSERT_TRUE(sender);
    auto activate = [&] {
        sender->send("call didActivateDataConnection:clientIdentifier: [\"com.example.wapp\",\"1F40001\"]");
        ASSERT_TRUE(sender->expect("done"));
    };
    auto failures = [&] {
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find("sendMQPlist failed"); at != std::string::npos; at = text.find("sendMQPlist failed", at + 1)) ++count;
        return count;
    };
    using platform::companion::LinkError;
    ASSERT_TRUE(secure_->failNextWristSends(LinkError::NotConnected, 1));
    activate();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return failures() == 1; }));
    advanceClocks(2);
    ASSERT_TRUE(secure_->failNextWristSends(LinkError::NoSpace, 1));
    activate();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return failures() == 2; }));
    advanceClocks(1);
    activate();
    ASSERT_TRUE(waitForLog("Got Wristel error"));
    ASSERT_TRUE(secure_->reportSpaceAvailable());
    ASSERT_TRUE(waitForLog("serviceSpaceDidBecomeAvailable:"));
    advanceClocks(3);
    ASSERT_TRUE(secure_->failNextWristSends(LinkError::NotConnected, 1));
    activate();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return failures() == 3; })) << log();
    EXPECT_TRUE(appRunning());
    EXPECT_TRUE(listed(shellState(), "Terminated").empty());
}

}  // namespace
}  // namespace braskappd::testing
