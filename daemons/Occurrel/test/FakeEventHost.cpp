#include "FakeEventHost.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "common/log/Log.h"
#include "platform/dispatch/Semaphore.h"

struct event_module {
    platform::Queue queue;
    common::Log log;
};

struct event_provider {
    std::string name;
    xpc_event_provider_callback_t callback = nullptr;
    OccurrelLaunchEventCallback legacyCallback = nullptr;
    void* context = nullptr;
    platform::Queue queue;
};

namespace occurrel::testing {
namespace {

struct HostState {
    platform::Queue queue = platform::Queue::serial("fake-host.state");  // owns the fields below
    platform::Semaphore fired;                                            // a unit per fire
    // Never freed: plug-ins keep their provider pointers for the life of the process.
    std::map<std::string, event_provider*> providers;
    std::vector<FiredEvent> fires;
    std::set<std::uint64_t> failing;
};

HostState& state() {
    static HostState* host = new HostState;
    return *host;
}

event_provider* find(const std::string& stream) {
    return state().queue.syncValue([&]() -> event_provider* {
        auto it = state().providers.find(stream);
        return it == state().providers.end() ? nullptr : it->second;
    });
}

void deliver(const std::string& stream, std::int32_t action, std::uint64_t token, const common::Value* descriptor) {
    event_provider* provider = find(stream);
    if (!provider) return;
    provider->queue.sync([&] {
        if (provider->callback) {
            provider->callback(action, token, descriptor, provider->context);
        } else {
            common::Value tokenValue = common::Value::int64(static_cast<std::int64_t>(token));
            provider->legacyCallback(action, &tokenValue, descriptor, provider->context);
        }
    });
}

bool record(event_provider* provider, std::uint64_t token, const common::Value* event) {
    const bool succeeds = state().queue.syncValue([&] {
        state().fires.push_back({provider->name, token, event ? *event : common::Value()});
        return !state().failing.contains(token);
    });
    state().fired.signal();
    return succeeds;
}

event_provider* create(const char* name, xpc_event_provider_callback_t callback, OccurrelLaunchEventCallback legacy,
                       void* context) {
    auto* provider = new event_provider{name, callback, legacy, context,
                                        platform::Queue::serial(std::string("fake-host.") + name)};
    state().queue.sync([&] { state().providers[name] = provider; });
    return provider;
}

}  // namespace

void FakeEventHost::reset() {
    state().queue.sync([] {
        state().providers.clear();
        state().fires.clear();
        state().failing.clear();
    });
}

event_module* FakeEventHost::module(const std::string& label) {
    return new event_module{platform::Queue::serial(label), common::Log{"com.tamsor.XPCEventAgent", "fake-module"}};
}

bool FakeEventHost::hasProvider(const std::string& stream) { return find(stream) != nullptr; }

platform::Queue FakeEventHost::providerQueue(const std::string& stream) {
    event_provider* provider = find(stream);
    return provider ? provider->queue : platform::Queue();
}

void FakeEventHost::add(const std::string& stream, std::uint64_t token, const common::Value& descriptor) {
    deliver(stream, XPC_EVENT_PROVIDER_ACTION_ADD, token, &descriptor);
}

void FakeEventHost::remove(const std::string& stream, std::uint64_t token) {
    deliver(stream, XPC_EVENT_PROVIDER_ACTION_REMOVE, token, nullptr);
}

void FakeEventHost::drain(const std::string& stream) {
    if (event_provider* provider = find(stream)) provider->queue.sync([] {});
}

void FakeEventHost::failFiresOf(std::uint64_t token) {
    state().queue.sync([&] { state().failing.insert(token); });
}

std::vector<FiredEvent> FakeEventHost::fires() {
    return state().queue.syncValue([] { return state().fires; });
}

bool FakeEventHost::waitForFires(std::size_t count, std::chrono::milliseconds timeout) {
    auto enough = [count] { return state().queue.syncValue([count] { return state().fires.size() >= count; }); };
    // Units left by fires before a reset only make the loop look again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!enough()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero() || !state().fired.waitFor(std::chrono::duration_cast<platform::Duration>(left))) return enough();
    }
    return true;
}

}  // namespace occurrel::testing

using occurrel::testing::create;
using occurrel::testing::record;

extern "C" {

platform::Queue* xpc_event_module_get_queue(event_module* module) { return &module->queue; }
const common::Log* xpc_event_module_get_aslclient(event_module* module) { return &module->log; }

event_provider* xpc_event_provider_create(const char* name, xpc_event_provider_callback_t callback, void* context) {
    return create(name, callback, nullptr, context);
}

event_provider* xpc_event_provider_create_with_flags(const char* name, xpc_event_provider_callback_t callback,
                                                     void* context, std::uint64_t flags) {
    return flags > XPC_EVENT_PROVIDER_FLAG_INITIAL_LOAD ? nullptr : create(name, callback, nullptr, context);
}

platform::Queue* xpc_event_provider_get_queue(event_provider* provider) { return &provider->queue; }

bool xpc_event_provider_token_set_state(event_provider*, std::uint64_t, bool) { return true; }

bool xpc_event_provider_token_fire_with_reply(event_provider* provider, std::uint64_t token, const common::Value* event,
                                              xpc_event_provider_reply_t, void*) {
    return record(provider, token, event);
}

bool xpc_event_provider_token_fire(event_provider* provider, std::uint64_t token, const common::Value* event) {
    return record(provider, token, event);
}

bool xpc_event_provider_token_copy_event_name(event_provider*, std::uint64_t, std::string*) { return false; }

event_provider* OccurrelRegisterForLaunchEvents(const char* name, OccurrelLaunchEventCallback callback, void* context) {
    return create(name, nullptr, callback, context);
}

bool OccurrelSetLaunchEventState(event_provider*, const common::Value*, bool) { return true; }

bool OccurrelFireEvent(event_provider* provider, std::uint64_t token, const common::Value* event) {
    return record(provider, token, event);
}
}
