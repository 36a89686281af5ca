#pragma once
// The host's records behind the exported interface: module records, providers and the switch
// that activates every stream once the plug-ins have initialized.

#include <memory>
#include <optional>
#include <string>

#include "Occurrel/EventProvider.h"
#include "common/log/Log.h"
#include "platform/bundle/Bundle.h"
#include "platform/events/EventPublisher.h"

struct event_module {
    event_module* next = nullptr;
    std::optional<platform::bundle::Library> library;
    platform::Queue queue;
    std::string label;
    std::unique_ptr<common::Log> log;  // made on first request
};

struct event_provider {
    std::string name;
    platform::Queue queue;
    std::shared_ptr<platform::events::EventPublisher> publisher;
    xpc_event_provider_callback_t callback = nullptr;
    void* context = nullptr;
    event_provider* next = nullptr;
    bool noBoost = false;
};

namespace occurrel {

// Inactive -> active once; providers created later are activated at creation. Going back
// ends the process.
void setStreamsActive(bool active);

// Ends the process with the interface's assertion message for `expression`.
[[noreturn]] void assertionFailure(const char* expression);

}  // namespace occurrel
