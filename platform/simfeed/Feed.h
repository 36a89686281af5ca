#pragma once
// A scripted record feed: the channel from a simulator's scripting side (a test, in any process
// of the device root) to the simulated service's clients (in the process that uses them, such
// as the event-agent host). A feed is an append-only file in the platform state folder every
// user may write ("<root>/.platform/shared/simfeed/<name>.feed"), one record per line; clients
// watch it and hear each record appended after they started watching, in order. The records before that stay readable,
// so a client can rebuild the current state (the last layout, the installed apps).
//
// Records are property-list values (no UUIDs or platform objects). Appends are atomic: one write per record.
// Thread-safe.

#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::simfeed {

common::Result<void> append(std::string_view feed, const common::Value& record);

// Every record of the feed so far; none for a feed never written.
common::Result<std::vector<common::Value>> records(std::string_view feed);

using RecordHandler = common::RepeatingCallback<void(const common::Value&)>;

// Hears the records appended after watch() returned, on `queue`, until the last handle is gone
// or cancel() returns (no handler run starts after that).
class FeedWatcher {
public:
    FeedWatcher() = default;
    static common::Result<FeedWatcher> watch(std::string_view feed, Queue queue, RecordHandler handler);

    explicit operator bool() const { return state_ != nullptr; }
    void cancel();

private:
    struct State;
    explicit FeedWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform::simfeed
