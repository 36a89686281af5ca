#pragma once
// The commands waiting for the phone's answer, by message identifier, confined to one access
// queue. A delivery failure or the phone's reply may come before the sender has parked its
// handler (the link can answer before the send returns): such an outcome is kept for the park
// that follows, but only while a command send is in flight, so other messages' are never kept.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "platform/dispatch/Queue.h"

namespace tiklomediaremoted {

// A command's outcome: the error code and the handler statuses.
using CommandResultsHandler = std::function<void(std::int64_t errorCode, const std::vector<std::int32_t>& statuses)>;

struct PendingCommandResult {
    std::uint32_t command = 0;
    CommandResultsHandler handler;
};

// What ended a command before its handler was parked.
struct EarlyCommandOutcome {
    std::int64_t errorCode = 0;
    std::vector<std::int32_t> statuses;
    bool failedToSend = false;
};

class YMRPendingCommandResults {
public:
    explicit YMRPendingCommandResults(platform::Queue accessQueue);
    // Waits for the queued work; never called on the access queue.
    ~YMRPendingCommandResults();
    YMRPendingCommandResults(const YMRPendingCommandResults&) = delete;
    YMRPendingCommandResults& operator=(const YMRPendingCommandResults&) = delete;

    // Before a command's send: from now a failure for an unknown identifier may be this one's.
    void willSend();
    // The send gave nothing to park (refused, or no identifier).
    void sendEnded();
    // After a send that gave `identifier`: parks the handler, or, when the message's outcome came
    // first, hands both to `endedEarly` (on the access queue). Queued, never waits.
    void push(std::string identifier, PendingCommandResult pending,
              common::OnceCallback<void(PendingCommandResult, EarlyCommandOutcome)> endedEarly);
    // Takes the handler under `identifier`. An `outcome` that finds none while a command send is
    // in flight is kept for that send's push (then `kept`); the look-up and the note are one step.
    // A time-out passes no outcome: it is never early.
    std::optional<PendingCommandResult> pop(const std::string& identifier, std::optional<EarlyCommandOutcome> outcome,
                                            bool* kept = nullptr);

private:
    void sendFinished();

    const platform::Queue accessQueue_;
    std::map<std::string, PendingCommandResult> pending_;
    std::map<std::string, EarlyCommandOutcome> earlyOutcomes_;
    std::size_t sendsInFlight_ = 0;
};

}  // namespace tiklomediaremoted
