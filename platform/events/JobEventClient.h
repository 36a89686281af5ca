#pragma once
// The job's one connection to the launcher's event-stream broker and its stream handlers.
// Internal to platform_events. Thread-safe; lives for the process. If the launcher's broker
// goes away, the handlers are set again on the new connection.

#include <map>
#include <mutex>
#include <string>

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/ipc/Connection.h"

namespace platform::events::detail {

class JobEventClient {
public:
    static JobEventClient& shared();

    common::Result<common::Value> request(std::string_view request, common::Dictionary arguments);
    common::Result<void> setHandler(std::string stream, Queue queue, EventStreamHandler handler);

private:
    struct Handler {
        Queue queue;
        EventStreamHandler handler;
    };
    JobEventClient();
    void onEvent(common::Result<ipc::Message> event);

    ipc::Connection connection_;
    std::mutex mutex_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace platform::events::detail
