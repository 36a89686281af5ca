#pragma once
// Unit-test stand-in for the host's exported event-provider functions: linked into a plug-in's
// test binary in place of Occurrel, it keeps the providers the plug-in creates, hands them adds
// and removes on each provider's own serial queue, and records every fire for the test to read.
// Thread-safe.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Occurrel/EventProvider.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace occurrel::testing {

struct FiredEvent {
    std::string stream;
    std::uint64_t token = 0;
    common::Value event;  // null when fired without a payload
};

class FakeEventHost {
public:
    // Forgets every provider and fire (between tests).
    static void reset();
    // A module record with its own serial queue, as the host makes one per plug-in.
    static event_module* module(const std::string& label);

    static bool hasProvider(const std::string& stream);
    static platform::Queue providerQueue(const std::string& stream);
    // Runs the provider's callback on its queue and waits for it.
    static void add(const std::string& stream, std::uint64_t token, const common::Value& descriptor);
    static void remove(const std::string& stream, std::uint64_t token);
    // Waits for everything queued on the provider's queue so far.
    static void drain(const std::string& stream);

    // Fires of `token` fail (answer false) from now on.
    static void failFiresOf(std::uint64_t token);
    static std::vector<FiredEvent> fires();
    // Waits until at least `count` fires are recorded; false after `timeout`.
    static bool waitForFires(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
};

}  // namespace occurrel::testing
