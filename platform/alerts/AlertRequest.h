#pragma once
// A requester's side of an alert: show() puts it before the wearer (through wrist-alertd) and
// later hands the completion the button pressed and the text typed; cancel() withdraws it.
//
//   auto request = platform::alerts::show(alert, queue, [](common::Result<AlertResponse> r) { ... });
//
// The completion runs exactly once, on the queue given to show(), with:
//   the response                the wearer answered;
//   PlatformError::Timeout      the alert's time-out passed first;
//   PlatformError::Cancelled    the requester called cancel() first;
//   Interrupted/Invalid         wrist-alertd went away (the alert is lost with it).
// The handle may be dropped: the alert stays up until answered, timed out or the process ends.
// AlertRequest is a shared handle; its methods may be called from any thread.

#include <cstdint>
#include <memory>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/alerts/Alert.h"
#include "platform/dispatch/Queue.h"

namespace platform::alerts {

class AlertRequest {
public:
    // wrist-alertd's number for the alert, as the wearer's side lists it.
    std::uint64_t id() const;
    // Withdraws the alert. The completion gets Cancelled once the daemon has taken it down,
    // unless an answer or the time-out came first. Does not block.
    void cancel() const;
    // Shows `alert` in this one's place, under the same id, its time-out counted afresh; an
    // alert already answered, timed out or withdrawn stays gone. Does not block.
    void update(const Alert& alert) const;

    struct State;
    explicit AlertRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Shows `alert` and returns once wrist-alertd holds it. When that fails (no daemon, an alert
// it refuses) the error is returned and the completion runs with it too.
common::Result<AlertRequest> show(const Alert& alert, Queue queue, common::Completion<AlertResponse> done);

}  // namespace platform::alerts
