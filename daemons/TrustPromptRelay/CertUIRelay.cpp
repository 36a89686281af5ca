#include "daemons/TrustPromptRelay/CertUIRelay.h"

#include <chrono>
#include <cstdlib>

#include "common/log/Log.h"
#include "daemons/TrustPromptRelay/CertUIRelayPrompt.h"
#include "platform/certtrustui/CertTrustUI.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"

namespace trustrelay {
namespace {

using common::Value;
namespace ui = platform::certtrustui;

const common::Log kCertUIRelayLog{"com.tamsor.Vouchel", "relay"};
constexpr auto kLinger = std::chrono::seconds(5);

std::string uniqueDigest() { return common::Uuid::random().string(); }

}  // namespace

CertUIRelay& CertUIRelay::shared() {
    static CertUIRelay* relay = new CertUIRelay();
    return *relay;
}

bool CertUIRelay::start() {
    kCertUIRelayLog.info("CertUIRelay starting");
    // Its lingering and its repeat delay run on the device's clocks.
    (void)platform::device::Device::shared().followDeviceClocks();
    auto listener = platform::ipc::takeListener(ui::kVouchelMessagingCenterRelayName);
    if (!listener) {
        kCertUIRelayLog.error("Could not serve %{public}s: %@", std::string(ui::kVouchelMessagingCenterRelayName), listener.error());
        return false;
    }
    listener_ = std::move(*listener);
    listener_.setConnectionHandler(platform::Queue::main(), [this](platform::ipc::Connection connection) {
        connection.setTargetQueue(platform::Queue::main());
        connection.setEventHandler([this](common::Result<platform::ipc::Message> message) {
            if (message) trustInfoMessageReceived(*message);
        });
        connection.activate();
    });
    listener_.activate();
    killTimer_ = platform::Timer::start(platform::Queue::main(), kLinger, platform::Repeat::Once, [this] { shutdown(); });
    return true;
}

void CertUIRelay::trustInfoMessageReceived(const platform::ipc::Message& message) {
    const std::string* name = message.body().stringAt(ui::kMessageNameKey);
    const common::Dictionary* info = message.body().dictionaryAt(ui::kUserInfoKey);
    if (!name || *name != ui::kVouchelPresentTrustInfoMessage || !info) return;
    const auto bundle = ui::bundleIDFromAuditToken(message.peer());
    const auto title = bundle ? ui::localizedAppTitleForBundleID(*bundle) : std::nullopt;
    kCertUIRelayLog.info("Alert message received from app (%@, %@)", bundle.value_or(""), title.value_or(""));
    registerNewRequest();
    auto prompt = std::make_shared<CertUIRelayPrompt>(*info, title, message.createReply());
    // One alert answers a certificate for one app only; a request without a digest is its own.
    const common::Bytes* digest = prompt->trustDigest();
    const std::string app = bundle ? *bundle : message.peer().executable().value_or("pid " + std::to_string(message.peer().pid()));
    const std::string key = digest ? std::string(digest->begin(), digest->end()) + '\0' + app : uniqueDigest();
    auto entry = std::find_if(promptsForDigest_.begin(), promptsForDigest_.end(), [&](const auto& e) { return e.first == key; });
    if (entry == promptsForDigest_.end())
        promptsForDigest_.emplace_back(key, std::vector<std::shared_ptr<CertUIRelayPrompt>>{prompt});
    else
        entry->second.push_back(prompt);
    if (!waitingOnPrompt_) showNextPrompt();
}

void CertUIRelay::registerNewRequest() {
    ++outstandingRequestCount_;
    if (killTimer_) killTimer_.cancel();
    killTimer_ = {};
}

void CertUIRelay::registerReply() {
    const std::int32_t before = outstandingRequestCount_--;
    if (before <= 1 && !killTimer_)
        killTimer_ = platform::Timer::start(platform::Queue::main(), kLinger, platform::Repeat::Once, [this] { shutdown(); });
}

void CertUIRelay::showNextPrompt() {
    waitingOnPrompt_ = true;
    const std::string key = promptsForDigest_.front().first;
    auto prompt = promptsForDigest_.front().second.front();
    // The certificate just answered comes back after a pause, not at once.
    const auto delay = key == previousPromptDigest_ ? kLinger : std::chrono::seconds(0);
    previousPromptDigest_ = key;
    platform::Queue::main().after(delay, [this, key, prompt] {
        prompt->showPromptWithCompletion([this, key, prompt](const std::optional<Value>& reply) {
            prompt->sendReply(reply);
            registerReply();
            waitingOnPrompt_ = false;
            auto entry = std::find_if(promptsForDigest_.begin(), promptsForDigest_.end(), [&](const auto& e) { return e.first == key; });
            if (entry != promptsForDigest_.end()) {
                for (std::size_t i = 1; i < entry->second.size(); ++i) {
                    entry->second[i]->sendReply(reply);
                    registerReply();
                }
                promptsForDigest_.erase(entry);
            }
            if (!promptsForDigest_.empty()) showNextPrompt();
        });
    });
}

void CertUIRelay::shutdown() {
    kCertUIRelayLog.info("CertUIRelay shutting down");
    listener_.cancel();
    std::exit(0);
}

}  // namespace trustrelay
