#pragma once
// The booted device the host's end-to-end tests share: the launcher in a temporary root with
// the paired-device link, the shell and braskappd; the phone scripted on both channels; the
// test app installed as the wrist app "com.example.wapp" (and the system app "com.example.sys"),
// run by the test or opened by the shell, its records read back.

#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "tests/peers/phone/PhonePeer.h"

namespace braskappd::testing {

// Counts the posts of a system notification.
class PostCounter {
public:
    explicit PostCounter(const std::string& name)
        : registration_(platform::notify::registerHandler(name, platform::Queue::serial("com.example.counter"), [this] { ++count_; })) {}
    bool ok() const { return static_cast<bool>(registration_); }
    int count() const { return count_.load(); }

private:
    std::atomic<int> count_{0};
    common::Result<platform::notify::Registration> registration_;
};

inline constexpr const char* kLabel = "com.tamsor.braskappd";
inline constexpr const char* kApp = "com.example.wapp";
inline constexpr const char* kAppBundle = "/Applications/WApp.app";
inline constexpr const char* kSystemApp = "com.example.sys";
inline constexpr const char* kOtherApp = "com.example.other";

// What a phone message carries: the decoded dictionary and the channel it came on.
struct PhoneMessage {
    common::Dictionary plist;
    bool secure = false;
};

class BraskEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Before boot: preferences and apps of the test.
    virtual void prepare() {}
    // Components booted beside the daemon, the shell and the alert service.
    virtual std::vector<std::string> extraComponents() const { return {}; }

    // The phone's message with command `command` (any app data when empty), on either channel.
    std::optional<PhoneMessage> awaitPhone(const std::string& command, std::chrono::milliseconds wait = std::chrono::seconds(20));
    void sendFromPhone(const common::Dictionary& plist, bool secure = true);

    // The test app run by the test as the mobile user from the app's bundle (or `bundle`).
    std::unique_ptr<platform::testkit::LineProcess> startApp(const std::string& bundle = kAppBundle);
    // Every record the app `process` (or the shell-opened app) wrote, in order.
    static std::vector<common::Value> appEvents(platform::testkit::LineProcess& process);
    // The payload dictionaries of the app's receiveData: calls (MQProtoMarionelMessage plists).
    static std::vector<common::Dictionary> receivedPlists(const std::vector<common::Value>& events);
    // The records of the shell-opened app of `bundle`.
    std::vector<common::Value> openedAppEvents(const std::string& bundle = kApp) const;
    // Waits until `count` receiveData: payloads were recorded by the process.
    std::vector<common::Dictionary> awaitReceived(platform::testkit::LineProcess& process, std::size_t count);

    std::string log() const;
    bool waitForLog(std::string_view text);
    void startDaemon();
    // The paired-device link's broker started again (it starts with nothing cached, the device's
    // first unlock among it); the phone's peers connect to the new one.
    void restartLinkBroker();
    void advanceClocks(double seconds);
    common::Value shellState() const;

    void connectPhone();

    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> secure_;
    std::unique_ptr<peers::phone::PhonePeer> insecure_;
};

}  // namespace braskappd::testing
