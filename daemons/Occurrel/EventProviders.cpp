// The event-provider half of the exported interface: one launch-service publisher per stream,
// all kept inactive until the host has loaded every plug-in.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/core/Errno.h"

#include "HostState.h"

namespace {

using platform::events::EventPublisher;
using platform::events::PublisherAction;

const common::Log kEventProvidersLog{"com.tamsor.Occurrel", "default"};

// Streams whose fired jobs are not lent a priority boost.
constexpr std::string_view kNoBoostStreams[] = {"com.tamsor.notifyd.matching", "com.tamsor.cts",
                                                "com.tamsor.notebroadd.matching", "com.tamsor.xpc.activity"};

// gProviders and gActive live on this queue.
const platform::Queue& providersQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.Occurrel.providers");
    return queue;
}
event_provider* gProviders = nullptr;
bool gActive = false;

struct LegacyRegistration {
    OccurrelLaunchEventCallback callback;
    void* context;
};

void deliver(event_provider* provider, PublisherAction action, std::uint64_t token, const common::Value& descriptor) {
    switch (action) {
    case PublisherAction::Added:
        provider->callback(XPC_EVENT_PROVIDER_ACTION_ADD, token, &descriptor, provider->context);
        break;
    case PublisherAction::Removed:
        if (!descriptor.isNull()) occurrel::assertionFailure("descriptor == ((void*)0)");
        provider->callback(XPC_EVENT_PROVIDER_ACTION_REMOVE, token, nullptr, provider->context);
        break;
    case PublisherAction::InitialLoadCompleted:
        provider->callback(XPC_EVENT_PROVIDER_ACTION_INITIAL_LOAD, 0, nullptr, provider->context);
        break;
    }
}

void legacyAdapter(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void* context) {
    auto* legacy = static_cast<LegacyRegistration*>(context);
    const common::Value number = common::Value::int64(static_cast<std::int64_t>(token));
    legacy->callback(action == XPC_EVENT_PROVIDER_ACTION_ADD ? 1 : 2, &number, descriptor, legacy->context);
}

event_provider* withPublisher(event_provider* provider) {
    if (!provider || !provider->publisher) occurrel::assertionFailure("sys->publisher != ((void*)0)");
    return provider;
}

}  // namespace

namespace occurrel {

void assertionFailure(const char* expression) {
    kEventProvidersLog.fault("assertion failure: \"%{public}s\" -> %lld", expression, 0LL);
    std::fprintf(stderr, "assertion failure: \"%s\" -> %lld\n", expression, 0LL);
    std::abort();
}

void setStreamsActive(bool active) {
    providersQueue().sync([active] {
        if (active == gActive) return;
        if (!active) {
            std::fprintf(stderr, "active->inactive transition is not supported\n");
            std::abort();
        }
        gActive = true;
        for (event_provider* p = gProviders; p; p = p->next) p->publisher->activate();
    });
}

}  // namespace occurrel

extern "C" {

platform::Queue* xpc_event_module_get_queue(event_module* module) { return &module->queue; }

const common::Log* xpc_event_module_get_aslclient(event_module* module) {
    if (!module->log) module->log = std::make_unique<common::Log>("com.tamsor.XPCEventAgent", module->label);
    return module->log.get();
}

event_provider* xpc_event_provider_create(const char* name, xpc_event_provider_callback_t callback, void* context) {
    return xpc_event_provider_create_with_flags(name, callback, context, 0);
}

event_provider* xpc_event_provider_create_with_flags(const char* name, xpc_event_provider_callback_t callback,
                                                     void* context, std::uint64_t flags) {
    if (flags > XPC_EVENT_PROVIDER_FLAG_INITIAL_LOAD) return nullptr;
    if (!name) occurrel::assertionFailure("sys->name");
    if (!callback) occurrel::assertionFailure("sys->callback");
    auto* provider = new event_provider;
    provider->name = name;
    for (std::string_view quiet : kNoBoostStreams) provider->noBoost |= provider->name == quiet;
    provider->queue = platform::Queue::serial(provider->name, platform::QualityOfService::Utility);
    provider->callback = callback;
    provider->context = context;
    provider->publisher = EventPublisher::create(
        provider->name, provider->queue,
        [provider](PublisherAction action, std::uint64_t token, const common::Value& descriptor) {
            deliver(provider, action, token, descriptor);
        },
        [provider](int error) {
            kEventProvidersLog.fault("error on event stream %{public}s: %d - %{public}s", provider->name, error, common::deviceErrnoString(error));
            std::fprintf(stderr, "error on event stream %s: %d - %s\n", provider->name.c_str(), error, common::deviceErrnoString(error));
            std::abort();
        },
        (flags & XPC_EVENT_PROVIDER_FLAG_INITIAL_LOAD) ? platform::events::InitialLoadNotice::Deliver
                                                       : platform::events::InitialLoadNotice::None);
    providersQueue().sync([provider] {
        provider->next = gProviders;
        gProviders = provider;
        if (gActive) provider->publisher->activate();
    });
    return provider;
}

platform::Queue* xpc_event_provider_get_queue(event_provider* provider) { return &provider->queue; }

bool xpc_event_provider_token_set_state(event_provider* provider, std::uint64_t token, bool state) {
    return withPublisher(provider)->publisher->setSubscriberKeepAlive(token, state) == 0;
}

bool xpc_event_provider_token_fire_with_reply(event_provider* provider, std::uint64_t token, const common::Value* event,
                                              xpc_event_provider_reply_t reply, void* replyContext) {
    auto& publisher = *withPublisher(provider)->publisher;
    common::Value payload = event ? *event : common::Value(common::Dictionary{});
    if (reply) {
        return publisher.fireWithReply(token, std::move(payload), [reply, replyContext](common::Result<common::Value> answer) {
            reply(answer ? &*answer : nullptr, replyContext);
        }) == 0;
    }
    auto boost = provider->noBoost ? platform::events::Boost::None : platform::events::Boost::Lend;
    return publisher.fire(token, std::move(payload), boost) == 0;
}

bool xpc_event_provider_token_fire(event_provider* provider, std::uint64_t token, const common::Value* event) {
    return xpc_event_provider_token_fire_with_reply(provider, token, event, nullptr, nullptr);
}

bool xpc_event_provider_token_copy_event_name(event_provider* provider, std::uint64_t token, std::string* name) {
    auto found = withPublisher(provider)->publisher->eventName(token);
    if (!found) return false;
    *name = std::move(*found);
    return true;
}

event_provider* OccurrelRegisterForLaunchEvents(const char* name, OccurrelLaunchEventCallback callback, void* context) {
    return xpc_event_provider_create(name, legacyAdapter, new LegacyRegistration{callback, context});
}

bool OccurrelSetLaunchEventState(event_provider* provider, const common::Value* token, bool state) {
    auto number = token ? token->asInt64() : std::nullopt;
    if (!number) return false;
    return xpc_event_provider_token_set_state(provider, static_cast<std::uint64_t>(*number), state);
}

bool OccurrelFireEvent(event_provider* provider, std::uint64_t token, const common::Value* event) {
    return xpc_event_provider_token_fire(provider, token, event);
}

}  // extern "C"
