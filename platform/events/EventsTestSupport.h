/*
 * Supplies the fixture for tests that need a launcher. TestJobHost answers the broker's requests
 * to start jobs and records them, and LauncherModulesTest builds the brokers on one serial queue
 * and launches publishers. Test threads and the launcher queue both use the host, so its maps are
 * guarded by one mutex, and a condition variable lets tests wait for a start or a keep-alive
 * change.
 */
#pragma once
// Test support: a stand-in for the launcher's job table that starts jobs as line-driven child
// processes (testkit::LineProcess), and the launcher's modules served in this process.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/events/EventsProtocol.h"
#include "platform/events/LaunchEvents.h"
#include "platform/events/broker/ActivityScheduler.h"
#include "platform/events/broker/EventStreamBroker.h"
#include "platform/events/broker/JobHost.h"
#include "platform/events/broker/NotificationMatching.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/testkit/LineProcess.h"

namespace platform::events::testing {

using testkit::LineProcess;

// The launcher's side the broker needs, over LineProcess children.
class TestJobHost final : public JobHost {
public:
    // Has to precede the first start of the label, since startJob() spawns nothing for a label
    // without a program.
    void define(const std::string& label, std::vector<std::string> args) {
        std::lock_guard lock(mutex_);
        programs_[label] = std::move(args);
    }

    void startJob(const std::string& label) override {
        std::lock_guard lock(mutex_);
        // Counted before the early return, so starts() gives the number of requests, not of
        // processes.
        ++starts_[label];
        // Entries are never taken out of running_, so a label is spawned at most once per host,
        // even if its process has exited.
        if (running_.contains(label) || !programs_.contains(label)) return;
        running_[label] = LineProcess::spawn(programs_[label], {});
        changed_.notify_all();
    }
    void setEventKeepAlive(const std::string& label, bool keepAlive) override {
        {
            std::lock_guard lock(mutex_);
            keepAlive_[label] = keepAlive;
            changed_.notify_all();
        }
        // Called after the block above has released the mutex: startJob() locks it again, and a
        // std::mutex held by the same thread would deadlock.
        if (keepAlive) startJob(label);
    }
    std::optional<std::string> jobOf(const ipc::Peer& peer) override {
        std::lock_guard lock(mutex_);
        // Identifies a job by the pid of its process. Publishers are spawned outside this table,
        // so they come back as no job.
        for (const auto& [label, process] : running_)
            if (process && process->pid() == peer.pid()) return label;
        return std::nullopt;
    }

    // The job's process once started (waiting for it); null if it is not started in time.
    LineProcess* waitForProcess(const std::string& label) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return running_.contains(label); });
        auto it = running_.find(label);
        // The pointer stays owned by running_ and is valid as long as the host, because entries
        // are not removed.
        return it == running_.end() ? nullptr : it->second.get();
    }
    bool isRunning(const std::string& label) {
        std::lock_guard lock(mutex_);
        return running_.contains(label);
    }
    // Returns the last value set, even when the wait ran out, and nothing if none was ever set.
    // Waiting for true while the value stays false gives false after 20 seconds, so callers
    // compare the result with what they expected.
    std::optional<bool> waitForKeepAlive(const std::string& label, bool expected) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            auto it = keepAlive_.find(label);
            return it != keepAlive_.end() && it->second == expected;
        });
        auto it = keepAlive_.find(label);
        return it == keepAlive_.end() ? std::nullopt : std::optional(it->second);
    }
    int starts(const std::string& label) {
        std::lock_guard lock(mutex_);
        return starts_[label];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::string>> programs_;
    std::map<std::string, std::unique_ptr<LineProcess>> running_;
    std::map<std::string, bool> keepAlive_;
    std::map<std::string, int> starts_;
};

// The launcher's modules on one queue in this process, serving their real sockets in a fresh
// device root; publishers and jobs are LineProcess children.
class LauncherModulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto notifyListener = ipc::Listener::bindService(notify::protocol::kServiceName);
        auto eventsListener = ipc::Listener::bindService(protocol::kServiceName);
        // Both listeners are dereferenced below, so a failed bind has to stop the setup here.
        ASSERT_TRUE(notifyListener && eventsListener);
        // The modules are built on the queue they will run on. The two brokers come first because
        // matching_ and activities_ are constructed with references to them.
        queue_.sync([&] {
            notifications_ = std::make_unique<notify::NotificationBroker>(queue_);
            notifications_->serve(std::move(*notifyListener));
            events_ = std::make_unique<EventStreamBroker>(queue_, host_);
            events_->serve(std::move(*eventsListener));
            matching_ = std::make_unique<NotificationMatching>(*events_, *notifications_);
            activities_ = std::make_unique<ActivityScheduler>(*events_, conditions_);
        });
    }
    void TearDown() override {
        // Takes the modules down in the reverse order, so that none outlives a broker it refers
        // to, and on their own queue, so that none of its tasks runs meanwhile. After a setup that
        // stopped early the pointers are null and the resets do nothing.
        queue_.sync([&] {
            activities_.reset();
            matching_.reset();
            events_.reset();
            notifications_.reset();
        });
    }

    void loadJob(const std::string& label, std::vector<std::string> args, common::Value launchEvents) {
        // The test peer program becomes the first argument: {"job", stream} turns into {peer,
        // "job", stream}.
        args.insert(args.begin(), EVENTS_TEST_PEER);
        // Defined before the broker hears of the job, so that a start request finds its program
        // from then on.
        host_.define(label, std::move(args));
        queue_.sync([&] { events_->jobLoaded(label, launchEvents); });
    }
    std::unique_ptr<LineProcess> startPublisher(const std::string& stream, bool initial, bool entitled = true) {
        std::vector<std::string> args{EVENTS_TEST_PEER, "publisher", stream};
        if (initial) args.push_back("initial");
        common::Dictionary entitlements{{std::string(kEventMonitorEntitlement), true}};
        // The child still gets an entitlement, only not the one for publishing, so a refusal is
        // due to that one missing rather than to an empty set.
        if (!entitled) entitlements = {{"com.example.other", true}};
        return LineProcess::spawn(std::move(args), entitlements);
    }

    // Members are destroyed in reverse order, so the device root, the queue and the host declared
    // first outlive the modules that use them.
    common::testing::TempDeviceRoot root_;
    Queue queue_ = Queue::serial("test.launcher");
    TestJobHost host_;
    FixedConditions conditions_;
    std::unique_ptr<notify::NotificationBroker> notifications_;
    std::unique_ptr<EventStreamBroker> events_;
    std::unique_ptr<NotificationMatching> matching_;
    std::unique_ptr<ActivityScheduler> activities_;
};

}  // namespace platform::events::testing
