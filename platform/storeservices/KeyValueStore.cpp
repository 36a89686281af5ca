/*
 * Keeps values in one file as a dictionary of domains, each a dictionary of keys. Both calls
 * return at once and leave the file work to a shared serial queue, where the callback also runs,
 * so a get queued after a set sees its result.
 */
#include "platform/storeservices/KeyValueStore.h"

#include "platform/dispatch/Queue.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::storeservices {

namespace {

const sharedstate::SharedStateFile& storeFile() {
    static const sharedstate::SharedStateFile file("storeservices", "kvs.plist");
    return file;
}

// The service's one queue: every read and write of the file in this process runs on it in order.
const Queue& serviceQueue() {
    static const Queue queue = Queue::serial("com.tamsor.platform.storeservices.kvs");
    return queue;
}

}  // namespace

void KeyValueStore::getValue(std::string domain, std::string key,
                             common::OnceCallback<void(common::Result<std::optional<common::Value>>)> answer) const {
    // The job outlives this call, so it owns its arguments; it is mutable because answering
    // consumes the callback.
    serviceQueue().async([domain = std::move(domain), key = std::move(key), answer = std::move(answer)]() mutable {
        auto store = storeFile().read();
        if (!store) return std::move(answer)(common::Unexpected(store.error()));
        const common::Value* kept = nullptr;
        // An unknown domain leaves the pointer null, which is answered as no value and not as an
        // error.
        if (auto it = store->find(domain); it != store->end()) kept = it->second.find(key);
        std::move(answer)(kept ? std::optional<common::Value>(*kept) : std::nullopt);
    });
}

void KeyValueStore::setValue(std::optional<common::Value> value, std::string domain, std::string key,
                             common::OnceCallback<void(common::Result<void>)> done) const {
    serviceQueue().async([value = std::move(value), domain = std::move(domain), key = std::move(key),
                          done = std::move(done)]() mutable {
        std::move(done)(storeFile().update([&](common::Dictionary& store) -> common::Result<void> {
            auto& values = store.try_emplace(domain, common::Value(common::Dictionary{})).first->second;
            // Anything else kept under the domain is replaced, so the steps below always have a
            // dictionary to change. Setting k to 5 in domain d of an empty store gives {d: {k:
            // 5}}.
            if (!values.isDictionary()) values = common::Value(common::Dictionary{});
            if (value) values.set(key, std::move(*value));
            else values.dictionary()->erase(key);
            return {};
        }));
    });
}

}  // namespace platform::storeservices
