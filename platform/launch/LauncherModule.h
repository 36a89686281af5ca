#pragma once
// Extension point for code that runs inside the launcher (the notification broker, launch-event
// streams, scheduled activities). The launcher creates every module at start, hands it the
// services below and keeps it until shutdown. Everything here runs on the launcher's queue:
// modules call the services from it and are called on it.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Peer.h"

namespace platform::launch {

enum class JobState { Waiting, Running, Stopping };
const char* jobStateName(JobState state);

struct JobSnapshot {
    std::string label;
    JobState state = JobState::Waiting;
    pid_t pid = 0;  // 0 unless running
    // The job file's LaunchEvents dictionary (null when it has none).
    common::Value launchEvents;
    std::vector<std::string> serviceNames;
    // The status of the last exit as waitpid reports it; none before the first exit.
    std::optional<int> lastExitStatus;
};

// Told about changes of the job table. Default bodies ignore them.
class JobObserver {
public:
    virtual ~JobObserver() = default;
    virtual void jobLoaded(const JobSnapshot&) {}
    virtual void jobUnloaded(const std::string& /*label*/) {}
    virtual void jobStarted(const JobSnapshot&) {}
    // The launcher has decided to end the job (SIGTERM sent); it still runs until jobExited.
    virtual void jobStopping(const JobSnapshot&) {}
    virtual void jobExited(const JobSnapshot&) {}
};

// What a control-tool command prints and the tool's exit status.
struct CommandOutput {
    int status = 0;
    std::string text;
};
// `arguments` follow the command's name; `caller` is the tool's process (always root).
using ControlCommand = common::RepeatingCallback<void(std::vector<std::string> arguments, const ipc::Peer& caller,
                                                      common::OnceCallback<void(CommandOutput)> done)>;

class LauncherServices {
public:
    virtual ~LauncherServices() = default;

    virtual const Queue& queue() const = 0;
    virtual std::vector<JobSnapshot> jobs() const = 0;
    virtual std::optional<JobSnapshot> job(const std::string& label) const = 0;
    // The job whose process this peer is; none for processes the launcher did not start.
    virtual std::optional<std::string> jobOf(const ipc::Peer& peer) const = 0;

    // The observer must stay alive until removed (modules live as long as the launcher).
    virtual void addObserver(JobObserver* observer) = 0;
    virtual void removeObserver(JobObserver* observer) = 0;

    // Starts the job unless it runs; `checkedIn` runs once the process's check-in connection
    // to the launcher exists (at once if it does already), or with an error if it cannot start
    // or exits first. A job being ended starts again once it has exited, and `checkedIn` waits
    // for that run.
    virtual void startJob(const std::string& label, common::Completion<pid_t> checkedIn) = 0;
    // Something was handed to the job's process (an event): an idle answer it gave before
    // this is stale.
    virtual void noteJobActivity(const std::string& /*label*/) {}
    // While a job holds at least one keep-alive reason it is started and kept running; with
    // none left it may exit when idle. Reasons are named by the module ("events", ...).
    virtual void setKeepAliveReason(const std::string& label, const std::string& reason, bool held) = 0;

    // A service name served inside the launcher (connections arrive on queue()). Fails when a
    // job or another module serves the name.
    virtual common::Result<ipc::Listener> serveService(const std::string& serviceName) = 0;
    // Adds a command of the control tool: `zidevectl <name> <arguments...>`.
    virtual common::Result<void> addControlCommand(const std::string& name, const std::string& usage,
                                                   ControlCommand command) = 0;
};

class LauncherModule {
public:
    virtual ~LauncherModule() = default;
    // Called once, on the launcher's queue, after the job files are loaded and every job's
    // sockets exist, before any job runs.
    virtual common::Result<void> start(LauncherServices& services) = 0;
    // Called once at shutdown, after every job has ended.
    virtual void stop() {}
};

using LauncherModuleFactory = common::RepeatingCallback<std::unique_ptr<LauncherModule>()>;
// Modules register before the launcher starts, as a rule with a static registrar in their
// library:  static const LauncherModuleRegistrar kRegistrar{"notify", [] { return ...; }};
// The launcher links, whole, every library named in the global CMake property
// WRIST_LAUNCHER_MODULES:  set_property(GLOBAL APPEND PROPERTY WRIST_LAUNCHER_MODULES my_module)
void registerLauncherModule(std::string name, LauncherModuleFactory factory);

struct LauncherModuleRegistrar {
    LauncherModuleRegistrar(std::string name, LauncherModuleFactory factory) {
        registerLauncherModule(std::move(name), std::move(factory));
    }
};

}  // namespace platform::launch
