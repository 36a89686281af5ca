#include "platform/events/module/SystemEventsModule.h"

#include <cstdlib>

#include "common/log/Log.h"
#include "platform/events/EventsProtocol.h"
#include "platform/notify/NotifyProtocol.h"

namespace platform::events {

namespace {
const common::Log kSystemEventsModuleLog{"com.tamsor.platform.events", "module"};
constexpr std::string_view kKeepAliveReason = "events";

launch::CommandOutput output(int status, std::string text) { return launch::CommandOutput{status, std::move(text)}; }
}  // namespace

SystemEventsModule::~SystemEventsModule() { stop(); }

common::Result<void> SystemEventsModule::start(launch::LauncherServices& services) {
    services_ = &services;
    const Queue& queue = services.queue();
    ipc::Listener notifyListener = TRY(services.serveService(std::string(notify::protocol::kServiceName)));
    ipc::Listener eventsListener = TRY(services.serveService(std::string(protocol::kServiceName)));
    notifications_ = std::make_unique<notify::NotificationBroker>(queue);
    notifications_->serve(std::move(notifyListener));
    events_ = std::make_unique<EventStreamBroker>(queue, *this);
    events_->serve(std::move(eventsListener));
    matching_ = std::make_unique<NotificationMatching>(*events_, *notifications_);
    activities_ = std::make_unique<ActivityScheduler>(*events_, conditions_);
    services.addObserver(this);
    for (const launch::JobSnapshot& job : services.jobs()) jobLoaded(job);
    return addCommands();
}

void SystemEventsModule::stop() {
    if (!services_) return;
    services_->removeObserver(this);
    activities_.reset();
    matching_.reset();
    events_.reset();
    notifications_.reset();
    services_ = nullptr;
}

void SystemEventsModule::jobLoaded(const launch::JobSnapshot& job) {
    if (events_ && !job.launchEvents.isNull()) events_->jobLoaded(job.label, job.launchEvents);
}

void SystemEventsModule::jobUnloaded(const std::string& label) {
    if (events_) events_->jobUnloaded(label);
}

void SystemEventsModule::jobStopping(const launch::JobSnapshot& job) {
    if (events_) events_->jobEnding(job.label);
}

void SystemEventsModule::jobExited(const launch::JobSnapshot& job) {
    if (events_) events_->jobExited(job.label);
}

void SystemEventsModule::startJob(const std::string& label) {
    services_->startJob(label, [label](common::Result<pid_t> started) {
        if (!started) kSystemEventsModuleLog.error("could not start %{public}s for its event: %@", label, started.error());
    });
}

void SystemEventsModule::setEventKeepAlive(const std::string& label, bool keepAlive) {
    services_->setKeepAliveReason(label, std::string(kKeepAliveReason), keepAlive);
}

void SystemEventsModule::eventDelivered(const std::string& label) { services_->noteJobActivity(label); }

std::optional<std::string> SystemEventsModule::jobOf(const ipc::Peer& peer) { return services_->jobOf(peer); }

common::Result<void> SystemEventsModule::addCommands() {
    using Done = common::OnceCallback<void(launch::CommandOutput)>;
    using Args = std::vector<std::string>;
    TRY(services_->addControlCommand("post", "post <name>", [this](Args args, const ipc::Peer&, Done done) {
        if (args.size() != 1) return std::move(done)(output(64, "usage: post <name>\n"));
        notifications_->post(args[0]);
        std::move(done)(output(0, ""));
    }));
    TRY(services_->addControlCommand("observe", "observe <name>", [this](Args args, const ipc::Peer&, Done done) {
        if (args.size() != 1) return std::move(done)(output(64, "usage: observe <name>\n"));
        // The observer removes itself on the first post; it lives on the broker's queue.
        auto pending = std::make_shared<Done>(std::move(done));
        auto id = std::make_shared<notify::NotificationBroker::ObserverId>();
        *id = notifications_->observe(args[0], [this, pending, id, name = args[0]] {
            notifications_->unobserve(*id);
            std::move(*pending)(output(0, name + "\n"));
        });
    }));
    TRY(services_->addControlCommand("state", "state <name>", [this](Args args, const ipc::Peer&, Done done) {
        if (args.size() != 1) return std::move(done)(output(64, "usage: state <name>\n"));
        std::move(done)(output(0, std::to_string(notifications_->state(args[0])) + "\n"));
    }));
    TRY(services_->addControlCommand("fire", "fire <job> <stream> <event>", [this](Args args, const ipc::Peer&, Done done) {
        if (args.size() != 3) return std::move(done)(output(64, "usage: fire <job> <stream> <event>\n"));
        auto token = events_->tokenOf(args[0], args[1], args[2]);
        if (!token) return std::move(done)(output(1, "no such subscription\n"));
        int error = events_->fire(*token, common::Value(common::Dictionary{}));
        std::move(done)(output(error ? 1 : 0, error ? "error " + std::to_string(error) + "\n" : ""));
    }));
    TRY(services_->addControlCommand("run-activity", "run-activity <job> <identifier>",
                                     [this](Args args, const ipc::Peer&, Done done) {
        if (args.size() != 2) return std::move(done)(output(64, "usage: run-activity <job> <identifier>\n"));
        bool started = activities_->runNow(args[0], args[1]);
        std::move(done)(output(started ? 0 : 1, started ? "" : "no such activity, or it is running\n"));
    }));
    TRY(services_->addControlCommand("advance-clock", "advance-clock <seconds>",
                                     [this](Args args, const ipc::Peer&, Done done) {
        char* end = nullptr;
        long seconds = args.size() == 1 ? std::strtol(args[0].c_str(), &end, 10) : -1;
        if (seconds < 0 || !end || *end) return std::move(done)(output(64, "usage: advance-clock <seconds>\n"));
        activities_->advanceClock(std::chrono::seconds(seconds));
        std::move(done)(output(0, ""));
    }));
    return {};
}

}  // namespace platform::events
