// braskappd as the phone, the apps and the system meet it: the real launcher in a temporary
// root with the paired-device link and the shell, the phone scripted on both channels, the
// test app run by the test or opened by the shell. Clocks are moved for the holds and windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "common/prefs/Preferences.h"
#include "platform/alerts/AlertResponder.h"
#include "common/log/Capture.h"
#include "daemons/braskappd/MQBraskAppServer.h"
#include "daemons/braskappd/MQProtoSerializer.h"
#include "daemons/braskappd/test/BraskEndToEnd.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/Processes.h"

namespace braskappd::testing {
namespace {

using common::Dictionary;
using common::Value;

const common::Bytes kData{0xDE, 0xAD, 0xBE, 0xEF};

// The data of every receiveData: call, as the app recorded it ("hex:...").
std::vector<std::string> deliveredData(const std::vector<Value>& events) {
    std::vector<std::string> out;
    for (const auto& event : events)
        if (event.stringAt("event") && *event.stringAt("event") == "receiveData:" && event.arrayAt("arguments"))
            out.push_back(std::string(event.arrayAt("arguments")->front().stringOr("")));
    return out;
}

Dictionary appData(const std::string& client, common::Bytes data) {
    return {{"i", kApp}, {"ci", common::Array{client}}, {"d", std::move(data)}};
}

TEST_F(BraskEndToEndTest, TheFirstUnlockStateIsAskedOfThePhoneAndAnnouncedToApps) {
    auto app = startApp();
    ASSERT_TRUE(app);
    app->send("register com.example.wapp 1F40001");
    ASSERT_TRUE(app->expect("done"));
    auto request = awaitPhone("pr");
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->secure);
    ASSERT_TRUE(waitForLog("registering connection - com.example.wapp:1F40001"));

    sendFromPhone({{"c", "pd"}, {"pl", false}});
    ASSERT_TRUE(platform::testkit::waitUntil([] { return platform::notify::state("com.tamsor.wristel.notify.first_unlock").value_or(1) == 0; }));
    auto received = awaitReceived(*app, 1);
    ASSERT_GE(received.size(), 1u);
    EXPECT_EQ(received.back(), (Dictionary{{"cu", false}}));

    // Later secure data says the device was unlocked: announced once, then the data itself.
    sendFromPhone(appData("1F40001", kData));
    sendFromPhone(appData("1F40001", kData));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto data = deliveredData(appEvents(*app));
        return std::count(data.begin(), data.end(), "hex:deadbeef") == 2;
    }));
    received = receivedPlists(appEvents(*app));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], (Dictionary{{"cu", true}}));
    EXPECT_EQ(platform::notify::state("com.tamsor.wristel.notify.first_unlock").value_or(0), 1u);
}

TEST_F(BraskEndToEndTest, AppDataReachesTheAppUnchangedAndIsCountedForThePowerLog) {
    auto app = startApp();
    ASSERT_TRUE(app);
    app->send("register com.example.wapp 1F40001");
    ASSERT_TRUE(waitForLog("registering connection - com.example.wapp:1F40001"));
    sendFromPhone(appData("1F40001", kData));
    sendFromPhone(appData("1F40001", {1, 2}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return deliveredData(appEvents(*app)) == std::vector<std::string>{"hex:deadbeef", "hex:0102"};
    }));
    // What is counted is each message's serialized property list.
    const std::uint64_t length = MQProtoSerializer::mqPlistWithDictionary(appData("1F40001", kData))->data().size() +
                                 MQProtoSerializer::mqPlistWithDictionary(appData("1F40001", {1, 2}))->data().size();
    advanceClocks(61);
    std::optional<Value> summed;
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto events = platform::telemetry::powerLogEvents("MQ-transport");
        if (!events) return false;
        for (const auto& event : *events)
            if (const common::Array* sums = event.payload.arrayAt("1"))
                for (const auto& sum : *sums)
                    if (event.client == 44 && sum.stringAt("application") && *sum.stringAt("application") == kApp &&
                        sum.stringAt("action") && *sum.stringAt("action") == "incomingData")
                        summed = sum;
        return summed.has_value();
    }));
    EXPECT_EQ(summed->find("count")->asInt64(), 2);
    EXPECT_EQ(summed->find("length")->asInt64(), static_cast<std::int64_t>(length));
}

class BraskHoldsTest : public BraskEndToEndTest {
protected:
    virtual int maxHeld() const { return 2; }

private:
    void prepare() override {
        auto prefs = common::prefs::Preferences::forDomain("com.tamsor.braskappd");
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(prefs->setValue("PendingDataMaxCount", maxHeld()));
        ASSERT_TRUE(prefs->synchronize());
    }
};

TEST_F(BraskHoldsTest, DataForAClientNotYetConnectedIsHeldInOrderForItAlone) {
    startDaemon();
    sendFromPhone(appData("1F40002", {1}));
    sendFromPhone(appData("1F40002", {2}));
    sendFromPhone(appData("1F40009", {9}));
    ASSERT_TRUE(waitForLog("no local connection for com.example.wapp:1F40009"));
    advanceClocks(10);
    auto app = startApp();
    ASSERT_TRUE(app);
    app->send("register com.example.wapp 1F40002");
    ASSERT_TRUE(waitForLog("delayed block for com.example.wapp:1F40002"));
    sendFromPhone(appData("1F40002", {3}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto data = deliveredData(appEvents(*app));
        std::erase_if(data, [](const std::string& d) { return d.size() > 6; });  // the first-unlock announcements
        return data == std::vector<std::string>{"hex:01", "hex:02", "hex:03"};
    })) << log();
}

TEST_F(BraskHoldsTest, HoldsExpireAfterTenMinutesAndPastTheCapTheOldestGoes) {
    startDaemon();
    sendFromPhone(appData("1F40003", {1}));
    ASSERT_TRUE(waitForLog("no local connection for com.example.wapp:1F40003"));
    advanceClocks(601);
    // The daemon follows the clocks on its own link to the device, which the phone's data does
    // not wait for: its expiry of the first hold shows the advance reached it.
    ASSERT_TRUE(waitForLog("dropping 1 expired data held for com.example.wapp:1F40003"));
    for (std::uint8_t i = 4; i <= 6; ++i) sendFromPhone(appData("1F40004", {i}));
    ASSERT_TRUE(waitForLog("dropping the oldest data held for com.example.wapp:1F40004"));
    auto expired = startApp();
    ASSERT_TRUE(expired);
    expired->send("register com.example.wapp 1F40003");
    auto capped = startApp();
    ASSERT_TRUE(capped);
    capped->send("register com.example.wapp 1F40004");
    sendFromPhone(appData("1F40003", {0xAA}));
    auto data = [](const std::vector<Value>& events) {
        auto out = deliveredData(events);
        std::erase_if(out, [](const std::string& d) { return d.size() > 6; });  // the first-unlock announcements
        return out;
    };
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return data(appEvents(*expired)) == std::vector<std::string>{"hex:aa"}; }));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return data(appEvents(*capped)) == std::vector<std::string>{"hex:05", "hex:06"}; }));
}

// Holds as many as the test sends.
class BraskRoomyHoldsTest : public BraskHoldsTest {
    int maxHeld() const override { return 2000; }
};

// The phone's data keeps coming while the app registers, so some of it is looked up before the
// registration and handled after it was queued: held or delivered, it all reaches the app in order.
TEST_F(BraskRoomyHoldsTest, DataArrivingWhileTheAppRegistersReachesItInOrder) {
    startDaemon();
    auto app = startApp();
    ASSERT_TRUE(app);
    app->send("register com.example.wapp 1F40005");
    std::vector<std::string> sent;
    std::size_t afterRegistration = 0;
    for (std::uint16_t i = 0; i < 2000 && afterRegistration < 20; ++i) {
        sendFromPhone(appData("1F40005", {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}));
        char text[9];
        std::snprintf(text, sizeof text, "hex:%04x", unsigned(i));
        sent.push_back(text);
        if (afterRegistration > 0 || log().find("registering connection - com.example.wapp:1F40005") != std::string::npos)
            ++afterRegistration;
    }
    ASSERT_EQ(afterRegistration, 20u);
    auto data = [&] {
        auto out = deliveredData(appEvents(*app));
        std::erase_if(out, [](const std::string& d) { return d.size() != 8; });  // the first-unlock announcements
        return out;
    };
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return data().size() >= sent.size(); })) << data().size() << " of " << sent.size();
    EXPECT_EQ(data(), sent);
}

TEST_F(BraskEndToEndTest, AServerIdentifierOutsideTheCallersBundleIsRefused) {
    auto other = startApp("/Applications/Other.app");
    ASSERT_TRUE(other);
    other->send("register com.example.wapp 1F40001");
    ASSERT_TRUE(waitForLog("server identifier com.example.wapp is not its own"));
    sendFromPhone(appData("1F40001", kData));
    ASSERT_TRUE(waitForLog("no local connection for com.example.wapp:1F40001"));
    EXPECT_TRUE(receivedPlists(appEvents(*other)).empty());
}

TEST_F(BraskEndToEndTest, TheAppManagerServiceAdmitsOnlyEntitledClients) {
    startDaemon();
    struct Case {
        const char* name;
        Dictionary entitlements;
        bool admitted;
    };
    const Case cases[] = {
        {"none", {}, false},
        {"false", {{"com.tamsor.braskappd.appmanager.allow", false}}, false},
        {"not a boolean", {{"com.tamsor.braskappd.appmanager.allow", "yes"}}, false},
        {"true", {{"com.tamsor.braskappd.appmanager.allow", true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = platform::testkit::LineProcess::spawn({WRISTAPP_TEST_APP}, c.entitlements, std::pair{501u, 501u});
        ASSERT_TRUE(client);
        client->send("go");
        ASSERT_TRUE(client->expect("ready"));
        client->send("manager-set [\"com.example.wapp\"]");
        ASSERT_TRUE(client->expect("done"));
        client->send("manager-get");
        auto answer = client->expect("complications");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer == "complications [\"com.example.wapp\"]", c.admitted) << *answer;
    }
    EXPECT_TRUE(waitForLog("is not entitled. Rejecting connection"));
}

// The second user signal dumps the installed wrist apps and each local connection with the
// connection it names.
TEST_F(BraskEndToEndTest, TheSignalDumpListsTheLocalConnections) {
    auto app = startApp();
    ASSERT_TRUE(app);
    app->send("register com.example.wapp 1F40001");
    ASSERT_TRUE(waitForLog("registering connection - com.example.wapp:1F40001"));
    const pid_t daemon = device_->listedPid(kLabel);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGUSR2), 0);
    const std::string entry = "<connection pid " + std::to_string(app->pid()) + ">";
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);)
            if (line.find(entry) != std::string::npos && line.find("com.example.wapp:1F40001") != std::string::npos) return true;
        return false;
    })) << log();
    EXPECT_TRUE(waitForLog("-------- XPC Connected Applications"));
}

// Entitlements that cannot be read (the process is gone, or it names no one) admit no one.
TEST(BraskAppManagerAdmission, UnreadableEntitlementsAreRefused) {
    common::log::Capture capture;
    EXPECT_FALSE(MQBraskAppServer::applicationManagerAdmits(platform::ipc::Peer()));
    EXPECT_TRUE(capture.contains("while checking entitlement for process (unknown) with pid 0"));
    EXPECT_TRUE(capture.contains("is not entitled. Rejecting connection"));
    EXPECT_FALSE(MQBraskAppServer::applicationManagerAdmits(std::nullopt));
}

// The headers of the alerts before the wearer; none when they cannot be listed.
std::optional<std::vector<std::pair<std::uint64_t, std::string>>> shownAlerts() {
    auto pending = platform::alerts::listPendingAlerts();
    if (!pending) return std::nullopt;
    std::vector<std::pair<std::uint64_t, std::string>> shown;
    for (const auto& alert : *pending) shown.emplace_back(alert.id, alert.alert.header);
    return shown;
}

// One permission alert at a time: a further "ns" shows its text in the same alert, "nh" takes
// it down; a type without a text gives an empty header.
TEST_F(BraskEndToEndTest, ThePermissionAlertIsShownUpdatedAndWithdrawn) {
    startDaemon();
    sendFromPhone({{"c", "ns"}, {"nt", 1}, {"n", "Maps"}});
    std::uint64_t id = 0;
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto shown = shownAlerts();
        if (!shown || shown->size() != 1 || shown->front().second != "“Maps” Would Like to Access Your Contacts") return false;
        id = shown->front().first;
        return true;
    })) << log();
    sendFromPhone({{"c", "ns"}, {"nt", 7}, {"n", "Maps"}});
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto shown = shownAlerts();
        return shown && *shown == std::vector<std::pair<std::uint64_t, std::string>>{{id, ""}};
    })) << log();
    sendFromPhone({{"c", "nh"}});
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto shown = shownAlerts();
        return shown && shown->empty();
    })) << log();
}

}  // namespace
}  // namespace braskappd::testing
