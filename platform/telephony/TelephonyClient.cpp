#include "platform/telephony/TelephonyClient.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform::telephony {

struct TelephonyClient::State {
    Queue queue;
    // Held while a delegate call runs, so clearing the delegate waits it out; recursive so a
    // delegate may clear itself.
    std::recursive_mutex running;
    TelephonyClientDelegate* delegate = nullptr;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<TelephonyClient::State>> clients;
    std::map<int, SubscriptionContext> subscriptions;
};

Registry& registry() {
    static Registry* const shared = new Registry;
    return *shared;
}

SubscriptionContext& subscriptionLocked(Registry& r, int slot) {
    auto [it, inserted] = r.subscriptions.try_emplace(slot);
    if (inserted) it->second.slotId = slot;
    return it->second;
}

// Tells every client, each on its own queue, with the slot's details as they are now.
void tell(int slot, std::function<void(TelephonyClientDelegate&, const SubscriptionContext&)> call) {
    Registry& r = registry();
    std::vector<std::shared_ptr<TelephonyClient::State>> clients;
    SubscriptionContext context;
    {
        std::lock_guard lock(r.mutex);
        context = subscriptionLocked(r, slot);
        std::erase_if(r.clients, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : r.clients)
            if (auto client = weak.lock()) clients.push_back(std::move(client));
    }
    for (auto& client : clients) {
        client->queue.async([client, context, call] {
            std::lock_guard running(client->running);
            if (client->delegate) call(*client->delegate, context);
        });
    }
}

}  // namespace

TelephonyClient::TelephonyClient(Queue queue) : state_(std::make_shared<State>()) {
    state_->queue = std::move(queue);
    std::lock_guard lock(registry().mutex);
    registry().clients.push_back(state_);
}

TelephonyClient::~TelephonyClient() { setDelegate(nullptr); }

void TelephonyClient::setDelegate(TelephonyClientDelegate* delegate) {
    std::lock_guard running(state_->running);
    state_->delegate = delegate;
}

void TelephonySimulator::setSubscription(SubscriptionContext context) {
    std::lock_guard lock(registry().mutex);
    registry().subscriptions[context.slotId] = std::move(context);
}

void TelephonySimulator::setSimStatus(int slot, std::string status) {
    tell(slot, [status = std::move(status)](TelephonyClientDelegate& delegate, const SubscriptionContext& context) {
        delegate.simStatusDidChange(context, status);
    });
}

void TelephonySimulator::changeCarrierBundle(int slot) {
    tell(slot, [](TelephonyClientDelegate& delegate, const SubscriptionContext& context) {
        delegate.carrierBundleChange(context);
    });
}

void TelephonySimulator::setPreferredDataSlot(int slot) {
    {
        std::lock_guard lock(registry().mutex);
        subscriptionLocked(registry(), slot);
        for (auto& [id, context] : registry().subscriptions) context.userDataPreferred = id == slot;
    }
    tell(slot, [](TelephonyClientDelegate& delegate, const SubscriptionContext& context) {
        delegate.preferredDataSimChanged(context);
    });
}

void TelephonySimulator::reset() {
    std::lock_guard lock(registry().mutex);
    registry().subscriptions.clear();
}

}  // namespace platform::telephony
