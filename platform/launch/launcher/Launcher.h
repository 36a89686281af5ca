#pragma once
// The launcher: the device root's job table. It owns every job's listening sockets, starts a
// job on the first connection or event (or at load, or on its schedule), restarts it per
// KeepAlive, ends it when idle, and at shutdown ends every job (SIGTERM, then SIGKILL after the
// grace period). It serves its own service (check-in, submissions, queries, instances) and
// the root-only control socket, and hosts the launcher modules. Lives on one serial queue.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/LauncherModule.h"
#include "platform/launch/launcher/JobDefinition.h"

namespace platform::launch {

struct LauncherOptions {
    // Session named to agents (jobs of "/System/Library/ZideveAgents"); daemons get "System".
    std::string agentSession = "Aqua";
    // How long a job that may exit when idle runs before it is asked whether it is idle.
    std::chrono::milliseconds idleTimeout{10000};
    // Between SIGTERM and SIGKILL.
    std::chrono::milliseconds exitTimeout{5000};
    // The least time between two starts of a job kept alive.
    std::chrono::milliseconds throttle{1000};
    // Standard output and error of each job to "<platform state>/logs/<label>.log" instead of
    // the launcher's own.
    bool jobLogs = false;
};

class Launcher final : public LauncherServices {
public:
    Launcher(Queue queue, LauncherOptions options);
    ~Launcher() override;

    // Loads the job folders, makes every socket, starts the modules and the RunAtLoad jobs.
    common::Result<void> start(std::vector<std::unique_ptr<LauncherModule>> modules);
    // Ends every job; `done` runs once none is left.
    void shutdown(common::OnceCallback<void()> done);

    // LauncherServices
    const Queue& queue() const override { return queue_; }
    std::vector<JobSnapshot> jobs() const override;
    std::optional<JobSnapshot> job(const std::string& label) const override;
    std::optional<std::string> jobOf(const ipc::Peer& peer) const override;
    void addObserver(JobObserver* observer) override;
    void removeObserver(JobObserver* observer) override;
    void startJob(const std::string& label, common::Completion<pid_t> checkedIn) override;
    void noteJobActivity(const std::string& label) override;
    void setKeepAliveReason(const std::string& label, const std::string& reason, bool held) override;
    common::Result<ipc::Listener> serveService(const std::string& serviceName) override;
    common::Result<void> addControlCommand(const std::string& name, const std::string& usage,
                                           ControlCommand command) override;

private:
    struct Job;
    struct Command {
        std::string usage;
        ControlCommand run;
    };

    common::Result<void> loadFolder(const std::string& devicePath, const std::string& session);
    common::Result<void> loadFile(const std::filesystem::path& hostPath, const std::string& session);
    common::Result<Job*> addJob(JobDefinition definition, std::string session, const std::string& instanceSuffix = "");
    void unloadJob(std::string label);
    common::Result<void> launch(Job& job, const char* why);
    // The sandbox's container upcall for a job that names its containers; the start follows
    // the answer.
    void askForContainers(Job& job, std::string why);
    void containersAnswered(const std::string& label, std::string why, common::Result<ipc::MachMessage> answer);
    void stopJob(Job& job, int signo);
    void processExited(Job& job);
    void failCheckInWaiters(Job& job, int linuxErrno, const std::string& why);
    void armWatches(Job& job);
    void disarmWatches(Job& job);
    // Unlinks, refuses and closes the job's listening sockets: for a job that never runs again.
    void closeSockets(Job& job);
    void refusePendingConnections(Job& job);
    void scheduleIdleCheck(Job& job);
    void checkIdle(const std::string& label, std::uint64_t run);
    void scheduleTimedStart(Job& job);
    bool mayStart(const Job& job) const;
    bool shouldRestart(const Job& job, int status) const;
    // A PathState job's condition: some path exists, or is missing, as the job asks.
    static bool pathStateHolds(const JobDefinition& definition);
    JobSnapshot snapshot(const Job& job) const;
    Job* find(const std::string& label) const;
    Job* findByProcess(const ipc::Peer& peer) const;
    void finishShutdownIfDone();

    void serveLauncherService();
    void serveControlSocket();
    void handleRequest(ipc::Message message);
    void handleCheckIn(ipc::Message& message);
    void handleSubmit(ipc::Message& message);
    void handleStartInstance(ipc::Message& message);
    void handleCommand(ipc::Message message);
    void addBuiltInCommands();

    Queue queue_;
    LauncherOptions options_;
    QueueChecker checker_;
    std::map<std::string, std::unique_ptr<Job>, std::less<>> jobs_;
    std::set<std::string> servedNames_;
    std::vector<JobObserver*> observers_;
    std::vector<std::unique_ptr<LauncherModule>> modules_;
    std::map<std::string, Command, std::less<>> commands_;
    std::vector<ipc::Listener> ownListeners_;
    bool shuttingDown_ = false;
    common::OnceCallback<void()> shutdownDone_;
};

}  // namespace platform::launch
