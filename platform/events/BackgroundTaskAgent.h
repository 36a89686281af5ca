#pragma once
// The client of the background task agent, the job-window plug-in's launch-event stream: a job
// is this process's subscription on the stream, its descriptor the job's criteria (the window
// keys of BackgroundTaskAgentKeys.h), and the agent answers with events that carry the job's
// status. Thread-safe.
//
//   backgroundTaskAgentInit("com.example.client", queue, [](const std::string& job, const common::Dictionary& event) { ... });
//   backgroundTaskAgentAddJob("com.example.job", {{kBackgroundTaskAgentJobWindowStartTime, start}, ...});

#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/events/BackgroundTaskAgentKeys.h"

namespace platform::events {

inline constexpr std::string_view kBackgroundTaskAgentStream = "com.tamsor.backgroundtaskagent";

using BackgroundTaskAgentHandler = common::RepeatingCallback<void(const std::string& jobName, const common::Dictionary& event)>;

// Names the client and takes the agent's events for its jobs on `queue`.
common::Result<void> backgroundTaskAgentInit(std::string clientName, Queue queue, BackgroundTaskAgentHandler handler);
// Adds or replaces the job; the criteria get the client's name.
common::Result<void> backgroundTaskAgentAddJob(std::string_view name, common::Dictionary criteria);
common::Result<void> backgroundTaskAgentRemoveJob(std::string_view name);

}  // namespace platform::events
