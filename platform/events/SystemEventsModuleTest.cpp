/*
 * Runs the system-events module against an in-process launcher with a one-job table and real peer
 * processes. The module starts on the fake's queue and gives the fake its control commands and
 * observer; the test then drives it through run(), as the control tool would, and through a client
 * call to notify. startJob() spawns the peer that waitForProcess() hands to the test, so the
 * checks can read what the job itself received.
 */
#include "platform/events/module/SystemEventsModule.h"

#include <future>

#include <gtest/gtest.h>

#include "platform/events/Activity.h"
#include "platform/events/EventsTestSupport.h"
#include "platform/events/LaunchEvents.h"
#include "platform/notify/Notify.h"

namespace platform::events {
namespace {

using testing::LineProcess;

// The launcher as the module sees it: a job table of test peers, services bound here, and the
// control commands the module adds.
class FakeLauncher final : public launch::LauncherServices {
public:
    const Queue& queue() const override { return queue_; }
    std::vector<launch::JobSnapshot> jobs() const override { return jobs_; }
    std::optional<launch::JobSnapshot> job(const std::string& label) const override {
        for (const auto& job : jobs_)
            if (job.label == label) return job;
        return std::nullopt;
    }
    // Tells a job by its process id, so only processes that startJob() spawned belong to one; the
    // test process itself yields nullopt.
    std::optional<std::string> jobOf(const ipc::Peer& peer) const override {
        std::lock_guard lock(mutex_);
        for (const auto& [label, process] : processes_)
            if (process->pid() == peer.pid()) return label;
        return std::nullopt;
    }
    void addObserver(launch::JobObserver* observer) override { observer_ = observer; }
    void removeObserver(launch::JobObserver*) override { observer_ = nullptr; }
    // One process per label: a second start reuses the first and still completes with its pid.
    // Completion comes at once, without waiting for the peer to check in.
    void startJob(const std::string& label, common::Completion<pid_t> checkedIn) override {
        std::lock_guard lock(mutex_);
        auto& process = processes_[label];
        if (!process) process = LineProcess::spawn({EVENTS_TEST_PEER, "job", std::string(kNotificationMatchingStream)}, {});
        changed_.notify_all();
        std::move(checkedIn)(process->pid());
    }
    void setKeepAliveReason(const std::string&, const std::string&, bool) override {}
    common::Result<ipc::Listener> serveService(const std::string& serviceName) override {
        return ipc::Listener::bindService(serviceName);
    }
    common::Result<void> addControlCommand(const std::string& name, const std::string&, launch::ControlCommand command) override {
        commands_[name] = std::move(command);
        return {};
    }

    // Runs the command on the launcher's queue and blocks until it answers, so it must not be
    // called from that queue, where the command would wait behind its caller.
    launch::CommandOutput run(const std::string& name, std::vector<std::string> arguments) {
        std::promise<launch::CommandOutput> output;
        queue_.async([&] {
            commands_.at(name)(std::move(arguments), ipc::Peer(),
                               [&](launch::CommandOutput result) { output.set_value(std::move(result)); });
        });
        return output.get_future().get();
    }
    // Waits because the start may come from another thread. The map is looked up again afterwards,
    // since a timeout also ends the wait; the result is null after 20 seconds without a start.
    LineProcess* waitForProcess(const std::string& label) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return processes_.contains(label); });
        return processes_.contains(label) ? processes_[label].get() : nullptr;
    }

    Queue queue_ = Queue::serial("test.launcher");
    std::vector<launch::JobSnapshot> jobs_;
    launch::JobObserver* observer_ = nullptr;
    std::map<std::string, launch::ControlCommand> commands_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::unique_ptr<LineProcess>> processes_;
};

TEST(SystemEventsModuleTest, ServesNotificationsAndStreamsForTheLaunchersJobs) {
    common::testing::TempDeviceRoot root;
    FakeLauncher launcher;
    launch::JobSnapshot watcher;
    watcher.label = "job.watcher";
    watcher.launchEvents = common::Value(common::Dictionary{
        {std::string(kNotificationMatchingStream),
         common::Value(common::Dictionary{
             {"watch", common::Value(common::Dictionary{{std::string(kNotificationKey), "com.example.note"}})}})}});
    // Must be in the table before start(): the test never reports a loaded job to the observer, so
    // the table is how the module learns of it.
    launcher.jobs_.push_back(watcher);
    auto module = std::make_unique<SystemEventsModule>();
    common::Result<void> started;
    launcher.queue_.sync([&] { started = module->start(launcher); });
    ASSERT_TRUE(started) << started.error().description();

    // A client's state, read back through the tool.
    ASSERT_TRUE(notify::setState("com.example.state", 5));
    EXPECT_EQ(launcher.run("state", {"com.example.state"}).text, "5\n");

    // A post from the tool starts the matching job, which gets the event.
    EXPECT_EQ(launcher.run("post", {"com.example.note"}).status, 0);
    LineProcess* job = launcher.waitForProcess("job.watcher");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->expect("event "));
    EXPECT_EQ(launcher.run("fire", {"job.watcher", std::string(kNotificationMatchingStream), "watch"}).status, 0);
    ASSERT_TRUE(job->expect("event "));
    EXPECT_EQ(launcher.run("fire", {"job.watcher", "com.example.none", "watch"}).status, 1);

    // A job unloaded from the table no longer fires.
    launcher.queue_.sync([&] { launcher.observer_->jobUnloaded("job.watcher"); });
    // The same arguments gave 0 before the unload.
    EXPECT_EQ(launcher.run("fire", {"job.watcher", std::string(kNotificationMatchingStream), "watch"}).status, 1);

    EXPECT_EQ(launcher.run("run-activity", {"job.watcher", "none"}).status, 1);
    EXPECT_EQ(launcher.run("advance-clock", {"60"}).status, 0);
    // A delay that is not a number gets its own status, unlike the 1 for unknown names.
    EXPECT_EQ(launcher.run("advance-clock", {"soon"}).status, 64);

    // Destroyed on the launcher's queue, where it was started, and before the launcher it was
    // given.
    launcher.queue_.sync([&] { module.reset(); });
}

}  // namespace
}  // namespace platform::events
