#pragma once
// Test helpers for pairing: alerts held until the test answers them as the wearer, a device
// with its pairing environment on a temporary root, connections served as the listener serves them with
// the host-link client as the host, and the wearer's part when brockeld runs as a launched job.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/core/Fd.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/DevicePlatform.h"
#include "daemons/brockeld/Lockstart.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/pairing/TrustPrompts.h"
#include "daemons/brockeld/pairing/TrustState.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/HostLinkConnection.h"
#include "tests/peers/host/HostPairing.h"

namespace brockeld::testing {

inline constexpr const char* kPasscode = "1234";
inline constexpr auto kWait = std::chrono::seconds(10);

class FakeAlerts {
public:
    struct Shown {
        platform::alerts::Alert alert;
        alert_completion done;
        bool withdrawn = false;
    };

    alert_presenter presenter() {
        return [this](const platform::alerts::Alert& alert, alert_completion done) -> std::function<void()> {
            auto shown = std::make_shared<Shown>(Shown{alert, std::move(done)});
            {
                std::lock_guard guard(lock_);
                shown_.push_back(shown);
            }
            changed_.notify_all();
            return [this, shown] { finish(shown, common::Unexpected(common::Error(common::PlatformError::Cancelled, "withdrawn"))); };
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return shown_.size();
    }
    // The alert shown as number `index` (from 0), once it is.
    std::shared_ptr<Shown> waitFor(std::size_t index) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, kWait, [&] { return shown_.size() > index; });
        return shown_.size() > index ? shown_[index] : nullptr;
    }
    void answer(std::size_t index, platform::alerts::AlertButton button, std::string text = {}) {
        auto shown = waitFor(index);
        ASSERT_TRUE(shown) << "no alert " << index;
        finish(shown, platform::alerts::AlertResponse{button, std::move(text)});
    }

private:
    void finish(const std::shared_ptr<Shown>& shown, common::Result<platform::alerts::AlertResponse> answer) {
        alert_completion done;
        {
            std::lock_guard guard(lock_);
            if (!shown->done) return;
            shown->withdrawn = !answer;
            done = std::move(shown->done);
            shown->done = nullptr;
        }
        done(std::move(answer));
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Shown>> shown_;
};

// One served connection whose host end speaks through the host-link client.
class ServedHost {
public:
    ServedHost(data_ark* store, brockel_platform* platform, int type, std::optional<common::Dictionary> entitlements = {}) {
        auto [device, host] = socketPair();
        host_ = std::make_unique<peers::host::HostLinkConnection>(common::UniqueFd(host));
        served_ = std::make_unique<testing::ServedConnection>(store, platform, type, device, std::move(entitlements));
    }
    ~ServedHost() { finish(); }
    peers::host::HostLinkConnection& host() { return *host_; }
    common::Result<common::Value> request(common::Value message) {
        message.set("ProtocolVersion", "2");
        return host_->request(message);
    }
    // Ends the connection and waits for the end-of-connection work.
    void finish() {
        host_.reset();
        served_.reset();
    }

private:
    std::unique_ptr<peers::host::HostLinkConnection> host_;
    std::unique_ptr<ServedConnection> served_;
};

// A set-up, unlocked device with a passcode and its home-screen shell, its pairing key made,
// and one host identity. Trusted-device notices to the credential manager are counted.
class PairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(common::fs::hostPath(kHomeScreenShellPath));
        // The prompts' texts, as brockeld's install lays them out.
        const auto strings = common::fs::hostPath(kLocalizationBundle);
        std::filesystem::create_directories(strings.parent_path());
        std::filesystem::copy(BROCKELD_LOCALIZATION_BUNDLE, strings, std::filesystem::copy_options::recursive);
        platform_.properties = {{"SerialNumber", "SN123"}, {"ProductVersion", "9.1"}};
        platform_.preferences.insert_or_assign("com.tamsor.tiklowelko/SetupDone", common::Value(true));
        store_ = lockstart_local(platform_);
        pairing_environment environment;
        environment.platform = &platform_;
        environment.store = store_;
        environment.present_alert = alerts_.presenter();
        environment.check_passcode = [](const std::string& passcode) { return passcode == kPasscode; };
        environment.host_may_pair = [this](const common::Value*, const common::Bytes*) { return gate_; };
        environment.notify_trusted_device = [this] {
            ++notices_;
            return 0;
        };
        pairing_environment_install(std::move(environment));
        reset_trust_state_for_testing();
        auto publicKey = copy_pairing_public_key();
        ASSERT_TRUE(publicKey);
        auto record = peers::host::makeHostPairRecord(*publicKey);
        ASSERT_TRUE(record) << record.error().description();
        host_ = std::make_unique<peers::host::HostPairRecord>(std::move(*record));
    }
    void TearDown() override {
        pairing_environment_install({});
        reset_trust_state_for_testing();
        data_ark_free(store_);
    }

    common::testing::TempDeviceRoot root_;
    FakePlatform platform_;
    data_ark* store_ = nullptr;
    FakeAlerts alerts_;
    int gate_ = kTGYesWithPrompt;
    std::atomic<int> notices_{0};
    std::unique_ptr<peers::host::HostPairRecord> host_;
};

// Polls `condition` (each poll is a round trip or a queue submission) until it holds.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// With brockeld launched as a job: its prompts go through the alert daemon, and the launch and
// the attach take a while to reach it.
inline constexpr auto kLaunchedWait = std::chrono::seconds(20);

// A host link through the multiplexer stand-in listening on `socket`, once brockeld answers on
// it: the multiplexer closes a host it cannot relay to brockeld yet.
inline std::optional<peers::host::HostLinkConnection> connectThroughMultiplexer(const std::filesystem::path& socket) {
    std::optional<peers::host::HostLinkConnection> link;
    platform::testkit::waitUntil([&] {
        auto made = peers::host::HostLinkConnection::connectUnix(socket);
        if (!made || !made->request(common::Value(common::Dictionary{{"Request", common::Value("QueryType")}}))) return false;
        link.emplace(std::move(*made));
        return true;
    }, kLaunchedWait);
    return link;
}

// What a Pair request answers as its "Error" ("" once paired).
inline std::string pairError(peers::host::HostLinkConnection& link, const peers::host::HostPairRecord& record) {
    auto reply = peers::host::requestPair(link, record, "Build Host", {{"ExtendedPairingErrors", common::Value(true)}});
    if (!reply) return "no reply: " + reply.error().description();
    return reply->stringAt("Error") ? *reply->stringAt("Error") : "";
}

// Asks to pair until the device holds its trust prompt open.
inline bool askUntilPromptOpen(peers::host::HostLinkConnection& link, const peers::host::HostPairRecord& record) {
    return platform::testkit::waitUntil([&] { return pairError(link, record) == "PairingDialogResponsePending"; }, kLaunchedWait);
}

// Answers as the wearer the one alert the alert daemon holds, once it is shown.
inline bool answerTheAlert(platform::alerts::AlertButton button, std::string text = {}) {
    std::uint64_t shown = 0;
    const bool one = platform::testkit::waitUntil([&] {
        auto pending = platform::alerts::listPendingAlerts();
        if (!pending || pending->size() != 1) return false;
        shown = pending->front().id;
        return true;
    }, kLaunchedWait);
    return one && platform::alerts::answerAlert(shown, button, std::move(text));
}

}  // namespace brockeld::testing
