// divorez_proxy as hosts meet it: started through brockeld's StartService for a paired host, in
// both modes, with real system notifications and the app registry's announcements.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace divorez {
namespace {

using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;

constexpr std::string_view kSecureServiceName = "com.tamsor.mobile.divorez_proxy";
constexpr std::string_view kInsecureServiceName = "com.tamsor.mobile.insecure_divorez_proxy";

class NotificationProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
    }
    HostLinkConnection start(std::string_view service) {
        auto host = device_.startService(std::string(service));
        EXPECT_TRUE(host) << host.error().description();
        return std::move(*host);
    }
    static void send(HostLinkConnection& host, const char* command, const char* name = nullptr) {
        Value message = dict({{"Command", command}});
        if (name) message.set("Name", name);
        ASSERT_TRUE(host.sendMessage(message));
    }
    // The name of the next relay the host hears.
    static std::string nextRelay(HostLinkConnection& host) {
        auto message = host.receiveMessage();
        if (!message) return "(" + message.error().description() + ")";
        EXPECT_EQ(*message->stringAt("Command"), "RelayNotification") << message->description();
        return message->stringAt("Name") ? *message->stringAt("Name") : "";
    }
    // Observes `name` and waits until the proxy's log says it recorded the host as its
    // `count`th watcher (the registration is in place before that line is written).
    void observe(HostLinkConnection& host, std::string_view service, const std::string& name, int count = 1) {
        send(host, "ObserveNotification", name.c_str());
        const auto log = device_.host("/var/mobile/Library/Logs/DivorezProxy/" + std::string(service) + ".log");
        const std::string line = "for " + std::string(name.starts_with("com.tamsor.mobile.application_") ? "NSNotification " : "bsd notification ") + name;
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return occurrences(log, line) >= count; })) << name;
    }
    static int occurrences(const std::filesystem::path& file, const std::string& text) {
        std::ifstream in(file);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int found = 0;
        for (std::size_t at = 0; (at = contents.find(text, at)) != std::string::npos; at += text.size()) ++found;
        return found;
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"divorez_proxy"}}};
};

// Secure mode posts for the host and relays what it observes; an unknown command leaves the
// connection open, and "Shutdown" is answered with "ProxyDeath".
TEST_F(NotificationProxyTest, SecureModePostsAndRelays) {
    HostLinkConnection host = start(kSecureServiceName);
    std::atomic<int> posted{0};
    auto heard = platform::notify::registerHandler("com.example.from-host", platform::Queue::serial("test.heard"), [&] { ++posted; });
    ASSERT_TRUE(heard);
    send(host, "Frobnicate", "com.example.x");
    send(host, "PostNotification", "com.example.from-host");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return posted.load() == 1; }));
    observe(host, kSecureServiceName, "com.example.watched");
    ASSERT_TRUE(platform::notify::post("com.example.watched"));
    EXPECT_EQ(nextRelay(host), "com.example.watched");

    send(host, "Shutdown");
    auto death = host.receiveMessage();
    ASSERT_TRUE(death) << death.error().description();
    EXPECT_EQ(*death->stringAt("Command"), "ProxyDeath");
    EXPECT_FALSE(host.receiveMessage()) << "the connection ends after ProxyDeath";
}

// The insecure mode posts nothing and observes only its allowed names.
TEST_F(NotificationProxyTest, InsecureModeOnlyObservesItsAllowedNames) {
    HostLinkConnection host = start(kInsecureServiceName);
    std::atomic<int> posted{0};
    auto heard = platform::notify::registerHandler("com.example.from-host", platform::Queue::serial("test.heard"), [&] { ++posted; });
    ASSERT_TRUE(heard);
    send(host, "PostNotification", "com.example.from-host");
    send(host, "ObserveNotification", "com.example.not-allowed");
    observe(host, kInsecureServiceName, "com.tamsor.mobile.brockel.request_pair");
    // Requests are handled in order: the post and the refused observation came before.
    ASSERT_TRUE(platform::notify::post("com.example.not-allowed"));
    ASSERT_TRUE(platform::notify::post("com.tamsor.mobile.brockel.request_pair"));
    EXPECT_EQ(nextRelay(host), "com.tamsor.mobile.brockel.request_pair") << "the name off the list was relayed";
    EXPECT_EQ(posted.load(), 0) << "the insecure mode posted";
}

// Two hosts share one observation; the one that stays still hears it after the other went.
TEST_F(NotificationProxyTest, ObservationOutlivesOneOfItsTwoHosts) {
    HostLinkConnection first = start(kSecureServiceName);
    HostLinkConnection second = start(kSecureServiceName);
    observe(first, kSecureServiceName, "com.example.shared");
    observe(second, kSecureServiceName, "com.example.shared", 2);
    ASSERT_TRUE(platform::notify::post("com.example.shared"));
    EXPECT_EQ(nextRelay(first), "com.example.shared");
    EXPECT_EQ(nextRelay(second), "com.example.shared") << "relayed to both";
    { HostLinkConnection gone = std::move(first); }
    EXPECT_TRUE(device_.device().waitForLogLine(device_.host("/var/mobile/Library/Logs/DivorezProxy/com.tamsor.mobile.divorez_proxy.log"),
                                                "removing notification \"com.example.shared\""));
    ASSERT_TRUE(platform::notify::post("com.example.shared"));
    EXPECT_EQ(nextRelay(second), "com.example.shared");
}

// The registry's distributed announcement of an installed app is relayed under the host's name.
TEST_F(NotificationProxyTest, AppInstalledIsRelayedFromTheRegistry) {
    HostLinkConnection host = start(kSecureServiceName);
    observe(host, kSecureServiceName, "com.tamsor.mobile.application_installed");
    platform::appregistry::ApplicationProxy app;
    app.bundleIdentifier = "com.example.app";
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app}));
    EXPECT_EQ(nextRelay(host), "com.tamsor.mobile.application_installed");
}

}  // namespace
}  // namespace divorez
