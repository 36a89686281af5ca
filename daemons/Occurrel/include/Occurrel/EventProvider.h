#pragma once
// The interface Occurrel exports to the event plug-ins it hosts (C linkage; plug-ins are built
// with undefined symbols allowed and resolve these against the host at load time).
//
// An event provider is a plug-in's end of one launch-event stream. Its callback, its reply
// handlers and the legacy adapter run on the provider's serial queue; fire and state calls may
// come from any thread. Providers and module records live until the process ends.

#include <cstdint>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace common {
class Log;
}

extern "C" {

struct event_module;
struct event_provider;

// Provider callback actions.
enum : std::int32_t {
    XPC_EVENT_PROVIDER_ACTION_ADD = 1,
    XPC_EVENT_PROVIDER_ACTION_REMOVE = 2,
    XPC_EVENT_PROVIDER_ACTION_INITIAL_LOAD = 3,
};
// Flag bit 0: tell the provider (action 3) once the subscriptions existing at activation are in.
inline constexpr std::uint64_t XPC_EVENT_PROVIDER_FLAG_INITIAL_LOAD = 1;

// descriptor: the job's event dictionary on add, null otherwise.
typedef void (*xpc_event_provider_callback_t)(std::int32_t action, std::uint64_t token, const common::Value* descriptor,
                                              void* context);
// reply: the job's reply, or null when the job went away before replying.
typedef void (*xpc_event_provider_reply_t)(const common::Value* reply, void* context);
// The module initializer a plug-in's Info.plist names under "XPCEventModuleInitializer".
typedef void (*xpc_event_module_initializer_t)(event_module* module);

platform::Queue* xpc_event_module_get_queue(event_module* module);
// The module's log handle (subsystem "com.tamsor.XPCEventAgent", category the queue's label).
const common::Log* xpc_event_module_get_aslclient(event_module* module);

event_provider* xpc_event_provider_create(const char* name, xpc_event_provider_callback_t callback, void* context);
// Flags other than 0 and 1: null.
event_provider* xpc_event_provider_create_with_flags(const char* name, xpc_event_provider_callback_t callback,
                                                     void* context, std::uint64_t flags);
platform::Queue* xpc_event_provider_get_queue(event_provider* provider);
bool xpc_event_provider_token_set_state(event_provider* provider, std::uint64_t token, bool state);
// `reply` (may be null) runs on the provider's queue with `replyContext`.
bool xpc_event_provider_token_fire_with_reply(event_provider* provider, std::uint64_t token, const common::Value* event,
                                              xpc_event_provider_reply_t reply, void* replyContext);
bool xpc_event_provider_token_fire(event_provider* provider, std::uint64_t token, const common::Value* event);
// The name the subscribing job gave the event; false when the launch service does not know it.
bool xpc_event_provider_token_copy_event_name(event_provider* provider, std::uint64_t token, std::string* name);

// Older launch-event functions: the token travels as a number value (signed 64-bit), the
// descriptor as a property-list value; both belong to the host and end when the callback returns.
typedef void (*OccurrelLaunchEventCallback)(std::int32_t action, const common::Value* token,
                                            const common::Value* descriptor, void* context);
event_provider* OccurrelRegisterForLaunchEvents(const char* name, OccurrelLaunchEventCallback callback, void* context);
bool OccurrelSetLaunchEventState(event_provider* provider, const common::Value* token, bool state);
bool OccurrelFireEvent(event_provider* provider, std::uint64_t token, const common::Value* event);
}
