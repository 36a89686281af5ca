#include "platform/sharing/UnlockManager.h"

#include <chrono>

#include "common/log/Log.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"
#include "platform/device/Device.h"

namespace platform::sharing {

namespace {

const common::Log kUnlockLog{"com.tamsor.platform.sharing", "unlock"};

common::Error unlockError(std::int64_t code, std::string what) { return common::Error(kUnlockErrorDomain, code, std::move(what)); }

}  // namespace

struct UnlockManager::Delegate : companion::ServiceDelegate {
    UnlockManager* owner;
    explicit Delegate(UnlockManager* o) : owner(o) {}
    void incomingMessage(companion::Service&, const common::Dictionary& message, const companion::MessageContext& context) override {
        if (context.incomingResponseIdentifier) owner->answered(*context.incomingResponseIdentifier, message);
    }
    void didSend(companion::Service&, const std::string& identifier, bool success, const std::optional<common::Error>& error) override {
        if (!success) owner->finish(identifier, false, error.value_or(unlockError(kUnlockErrorNoAnswer, "the request was not sent")));
    }
};

UnlockManager& UnlockManager::sharedUnlockManager() {
    static UnlockManager* manager = new UnlockManager;  // lives through static destruction
    return *manager;
}

UnlockManager::UnlockManager() : queue_(Queue::serial("com.tamsor.platform.sharing.unlock")), delegate_(std::make_shared<Delegate>(this)) {}

common::Result<void> UnlockManager::attach() {
    if (service_) return {};
    auto service = companion::Service::create(kUnlockChannel);
    TRY(service->addDelegate(delegate_, queue_));
    service_ = std::move(service);
    return {};
}

void UnlockManager::enableUnlockWithDevice(const std::string& device, bool fromKey, const std::string& passcode, Completion completion) {
    // Checked against the device's passcode here; only the request goes to the phone.
    auto checked = device::Device::shared().unlock(passcode);
    queue_.async([this, device, fromKey, checked = std::move(checked), completion = std::move(completion)]() mutable {
        if (!checked) {
            kUnlockLog.notice("enabling unlock refused: the passcode is not the device's");
            completion(false, unlockError(kUnlockErrorWrongPasscode, "the passcode is not the device's"));
            return;
        }
        if (auto attached = attach(); !attached) {
            completion(false, attached.error());
            return;
        }
        const common::Dictionary options{{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), true},
                                         {std::string(companion::kSendMessageOptionTimeoutKey), kUnlockReplyTimeout}};
        auto sent = service_->sendMessage({{"Request", kEnableUnlockRequest}, {"FromKey", fromKey}}, {device},
                                          companion::kPriorityUrgent, options);
        if (!sent) {
            completion(false, sent.error());
            return;
        }
        kUnlockLog.notice("asked the phone to enable unlock");
        const std::string request = *sent;
        Timer timeout = Timer::start(queue_, std::chrono::seconds(static_cast<int>(kUnlockReplyTimeout)), Repeat::Once, [this, request] {
            finish(request, false, unlockError(kUnlockErrorNoAnswer, "the phone did not answer"));
        });
        pending_[request] = Pending{std::move(completion), std::move(timeout)};
    });
}

void UnlockManager::answered(const std::string& request, const common::Dictionary& answer) {
    auto success = answer.find("Success");
    if (success != answer.end() && success->second.asBool() == true) {
        finish(request, true, std::nullopt);
        return;
    }
    auto code = answer.find("ErrorCode");
    const std::int64_t value = code != answer.end() ? code->second.asInt64().value_or(kUnlockErrorNoAnswer) : kUnlockErrorNoAnswer;
    finish(request, false, unlockError(value, value == kUnlockErrorPhoneLocked ? "the phone is locked" : "the phone refused"));
}

void UnlockManager::finish(const std::string& request, bool success, std::optional<common::Error> error) {
    auto found = pending_.find(request);
    if (found == pending_.end()) return;  // answered already, or not ours
    Pending pending = std::move(found->second);
    pending_.erase(found);
    pending.timeout.cancel();
    kUnlockLog.notice("enabling unlock %{public}s", success ? "succeeded" : "failed");
    pending.completion(success, std::move(error));
}

}  // namespace platform::sharing
