#pragma once
// A job's side of the launch service, and its clients' requests.
//
// A process the launcher started is managed: it knows its job's label and the name of its
// session, takes the listening sockets the launcher made for it, and checks in so the
// launcher can ask whether it is idle (no transaction open, no peer connected).

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace platform::launch {

// Whether the launch service started this process (read once, at the first call).
bool isManaged();
// "System" for daemons, "Aqua" or "LoginWindow" for agents; "" when not managed.
std::string sessionName();
// The job's label; "" when not managed.
std::string jobLabel();

// The listener the launcher made for `serviceName` (standalone: bound here). Checks in first.
common::Result<ipc::Listener> takeListener(std::string_view serviceName);
// Opens the check-in connection (once; later calls do nothing). A no-op when not managed.
void checkIn();

// A one-shot job run on behalf of a privileged client; removed once it exits.
struct JobSubmission {
    std::string label;
    std::vector<std::string> programArguments;  // [0] is a device path
    std::map<std::string, std::string> environment;
    std::string userName;  // empty: root
    std::vector<std::string> serviceNames;
    bool runAtLoad = false;  // start now, even with service names (else on first connection)
};
common::Value submissionValue(const JobSubmission& job);
common::Result<void> submitJob(const JobSubmission& job);

// The label of the job process `pid` runs; none when the launcher does not manage it.
common::Result<std::optional<std::string>> managedJobOf(pid_t pid);
// The job process `pid` runs, with the service names it holds; none when not managed.
struct ManagedJob {
    std::string label;
    std::vector<std::string> serviceNames;
};
common::Result<std::optional<ManagedJob>> managedJobDetailsOf(pid_t pid);

// A command of the launcher's control socket (root only), as zidevectl runs them: its status
// (0 success) and output.
struct ControlOutput {
    int status = 0;
    std::string output;
};
common::Result<ControlOutput> runControlCommand(const std::string& name, const std::vector<std::string>& arguments);

// A connection to the instance `instance` of a MultipleInstances service: each new instance
// gets its own process.
common::Result<ipc::Connection> connectToInstance(std::string_view serviceName, const common::Uuid& instance);

}  // namespace platform::launch
