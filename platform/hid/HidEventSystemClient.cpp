/*
 * Keeps one HidServiceClient per service path in services_, filled from two sides: copyServices()
 * asks the registry for the present matches, and registryChanged() reacts to what the observation
 * reports. Scheduling and setMatching() may come in either order, since each stores its part and
 * calls observe(), which does nothing until there is a queue. mutex_ guards the members and is
 * released before handlers run, so a handler may call back into the client.
 */
#include "platform/hid/HidEventSystemClient.h"

#include <algorithm>

#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"

namespace platform::hid {

void HidServiceClient::registerRemovalHandler(common::OnceCallback<void()> handler) {
    std::lock_guard lock(mutex_);
    removalHandler_ = std::move(handler);
}

bool HidServiceClient::setProperty(const std::string& key, common::Value value) {
    return static_cast<bool>(device_.setServiceProperties(path_, {{key, std::move(value)}}));
}

void HidServiceClient::removed() {
    common::OnceCallback<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // The handler is taken out under the lock and run after it, so it runs at most once and
        // may itself register another.
        handler = std::move(removalHandler_);
        removalHandler_ = nullptr;
    }
    if (handler) std::move(handler)();
}

std::unique_ptr<HidEventSystemClient> HidEventSystemClient::create(device::Device& device) {
    return std::unique_ptr<HidEventSystemClient>(new HidEventSystemClient(device));
}

HidEventSystemClient::~HidEventSystemClient() { unscheduleFromQueue(); }

void HidEventSystemClient::scheduleWithQueue(Queue queue) {
    {
        std::lock_guard lock(mutex_);
        queue_ = std::move(queue);
    }
    observe();
}

void HidEventSystemClient::unscheduleFromQueue() {
    // Declared before the lock, so it is destroyed after the lock is released; ending the
    // observation under mutex_ could block against a handler that wants it.
    std::unique_ptr<device::DeviceObservation> observation;
    std::lock_guard lock(mutex_);
    queue_.reset();
    observation = std::move(observation_);
}

void HidEventSystemClient::setMatching(common::Dictionary properties) {
    {
        std::lock_guard lock(mutex_);
        matching_ = std::move(properties);
    }
    observe();
}

void HidEventSystemClient::registerDeviceMatching(MatchingHandler handler) {
    std::lock_guard lock(mutex_);
    // Shared so that registryChanged() can keep its own copy and run it unlocked, even if the
    // handler is replaced or unregistered meanwhile.
    handler_ = std::make_shared<MatchingHandler>(std::move(handler));
}

void HidEventSystemClient::unregisterDeviceMatching() {
    std::lock_guard lock(mutex_);
    handler_.reset();
}

void HidEventSystemClient::observe() {
    std::optional<Queue> queue;
    common::Dictionary matching;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
        matching = matching_;
    }
    if (!queue) return;
    // The observation is a member; it ends, handler and all, before the client does.
    auto observation = device_.observeServices(device::ServiceMatch::byProperties(std::move(matching)), *queue,
                                               [this](std::string path, std::string change) { registryChanged(path, change); });
    std::lock_guard lock(mutex_);
    // The new observation is already running when it replaces the old one, so no change falls
    // between them. A service reported by both is announced once, as serviceFor() finds it the
    // second time.
    std::swap(observation_, observation);
}  // the old observation ends here, outside the lock its handler takes

void HidEventSystemClient::registryChanged(const std::string& path, const std::string& change) {
    namespace p = device::protocol;
    if (change == p::kServiceTerminated) {
        std::shared_ptr<HidServiceClient> gone;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s->path() == path; });
            // A service that was never handed out or announced has no client object, so there is
            // nobody to tell.
            if (it == services_.end()) return;
            gone = *it;
            services_.erase(it);
        }
        gone->removed();
        return;
    }
    // A property change can make a service start matching as well as a publication.
    bool created = false;
    // created stays false for a path already held, for instance one copyServices() returned
    // earlier, so later property changes do not announce it again.
    auto service = serviceFor(path, &created);
    std::shared_ptr<MatchingHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (created && handler) (*handler)(std::move(service));
}

// Finds or adds the client object under one lock, so two callers asking for the same path share
// one object and its removal handler.
std::shared_ptr<HidServiceClient> HidEventSystemClient::serviceFor(const std::string& path, bool* created) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s->path() == path; });
    *created = it == services_.end();
    if (!*created) return *it;
    return services_.emplace_back(std::make_shared<HidServiceClient>(path, device_));
}

std::vector<std::shared_ptr<HidServiceClient>> HidEventSystemClient::copyServices() {
    common::Dictionary matching;
    {
        std::lock_guard lock(mutex_);
        matching = matching_;
    }
    std::vector<std::shared_ptr<HidServiceClient>> out;
    auto matches = device_.matchServices(device::ServiceMatch::byProperties(std::move(matching)));
    // A failed query gives an empty list, which callers cannot tell from no matches.
    if (!matches) return out;
    for (const common::Value& match : *matches) {
        const common::Value* path = match.find("Path");
        if (!path || !path->string()) continue;
        bool created = false;
        // The flag is dropped: services found here go to the caller only and do not run the
        // matching handler.
        out.push_back(serviceFor(*path->string(), &created));
    }
    return out;
}

}  // namespace platform::hid
