// QuorrinEvents: fires a job's event whenever the answer to one of its device-property
// questions changes, naming the changed questions.
#include <cinttypes>
#include <map>
#include <set>
#include <vector>

#include "Occurrel/EventProvider.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"

#define QUORRIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const common::Log kLog{"com.tamsor.Quorrin", "QuorrinEvents"};
constexpr const char* kSource = "QuorrinEvents.cpp";

// Touched only on the provider's queue.
std::map<std::uint64_t, platform::device::Observation> gRegistrations;

void registerQuestions(std::uint64_t token, const common::Value& descriptor);

void callback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void*) {
    switch (action) {
    case XPC_EVENT_PROVIDER_ACTION_ADD: registerQuestions(token, *descriptor); break;
    case XPC_EVENT_PROVIDER_ACTION_REMOVE: gRegistrations.erase(token); break;
    default: kLog.log("%{public}s:%d: unknown action %ld", kSource, __LINE__, static_cast<long>(action));
    }
}

}  // namespace

// The stream's provider, exported for other plug-ins.
extern "C" {
__attribute__((visibility("default"))) event_provider* provider = nullptr;
}

namespace {

void registerQuestions(std::uint64_t token, const common::Value& descriptor) {
    const common::Value* queries = descriptor.find("Queries");
    if (!queries) {
        kLog.log("%{public}s:%d: no queries specified", kSource, __LINE__);
        return;
    }
    if (!queries->array()) {
        kLog.log("%{public}s:%d: queries value is not an array", kSource, __LINE__);
        return;
    }
    std::set<std::string> questions;
    for (std::size_t i = 0; i < queries->array()->size(); ++i) {
        if (const std::string* question = (*queries->array())[i].string()) questions.insert(*question);
        else kLog.log("%{public}s:%d: illegal query at index %zu", kSource, __LINE__, i);
    }
    // An empty key list would mean every property; no question asks for nothing.
    if (questions.empty()) {
        gRegistrations.erase(token);
        return;
    }
    auto& device = platform::device::Device::shared();
    gRegistrations[token] = device.observeProperties(
        {questions.begin(), questions.end()}, platform::Queue::global(), [token](std::set<std::string> changed) {
            common::Array names;
            for (const std::string& name : changed) names.emplace_back(name);
            common::Value event{common::Dictionary{{"ChangedQuestions", common::Value(std::move(names))}}};
            xpc_event_provider_token_fire(provider, token, &event);
        });
    // The device's client connects on its first request; changes are heard from then on.
    (void)device.property(*questions.begin());
}

}  // namespace

QUORRIN_EXPORT void init_quorrin_plugin(event_module*) {
    provider = xpc_event_provider_create("com.tamsor.Quorrin.QuorrinEvents", callback, nullptr);
}
