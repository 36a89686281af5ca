#pragma once
// Test support: child processes driven by lines (standard input and output), and a stand-in
// for the launcher's job table that starts them as jobs, recording their entitlements as the
// launcher does before they may speak.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace platform::events::testing {

class LineProcess {
public:
    static std::unique_ptr<LineProcess> spawn(std::vector<std::string> args, const common::Dictionary& entitlements) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto process = std::unique_ptr<LineProcess>(new LineProcess());
        int spawned = ::posix_spawn(&process->pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        process->in_ = in[1];
        process->out_ = out[0];
        if (spawned != 0) return nullptr;
        if (!entitlements.empty()) {
            auto pidfd = ipc::openPidfd(process->pid_);
            if (!pidfd) return nullptr;
            process->uniqueId_ = ipc::uniqueProcessIdOf(pidfd->borrow());
            if (!ipc::recordJobEntitlements(process->uniqueId_, entitlements)) return nullptr;
        }
        process->send("go");
        return process;
    }

    ~LineProcess() {
        // -1 (a failed spawn) would signal every process.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(in_);
        ::close(out_);
        if (uniqueId_) ipc::removeJobEntitlements(uniqueId_);
    }

    pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        std::string text = line + "\n";
        (void)!::write(in_, text.data(), text.size());
    }

    // The next line, waiting at most `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads up to the first line starting with `prefix` and returns it; none on timeout.
    std::optional<std::string> expect(const std::string& prefix) {
        while (auto line = readLine())
            if (line->rfind(prefix, 0) == 0) return line;
        return std::nullopt;
    }

private:
    LineProcess() = default;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::uint64_t uniqueId_ = 0;
    std::string buffer_;
};

// The launcher's side the broker needs, over LineProcess children.
class TestJobHost final : public JobHost {
public:
    void define(const std::string& label, std::vector<std::string> args) {
        std::lock_guard lock(mutex_);
        programs_[label] = std::move(args);
    }

    void startJob(const std::string& label) override {
        std::lock_guard lock(mutex_);
        ++starts_[label];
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
        if (keepAlive) startJob(label);
    }
    std::optional<std::string> jobOf(const ipc::Peer& peer) override {
        std::lock_guard lock(mutex_);
        for (const auto& [label, process] : running_)
            if (process && process->pid() == peer.pid()) return label;
        return std::nullopt;
    }

    // The job's process once started (waiting for it); null if it is not started in time.
    LineProcess* waitForProcess(const std::string& label) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return running_.contains(label); });
        auto it = running_.find(label);
        return it == running_.end() ? nullptr : it->second.get();
    }
    bool isRunning(const std::string& label) {
        std::lock_guard lock(mutex_);
        return running_.contains(label);
    }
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
        ASSERT_TRUE(notifyListener && eventsListener);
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
        queue_.sync([&] {
            activities_.reset();
            matching_.reset();
            events_.reset();
            notifications_.reset();
        });
    }

    void loadJob(const std::string& label, std::vector<std::string> args, common::Value launchEvents) {
        args.insert(args.begin(), EVENTS_TEST_PEER);
        host_.define(label, std::move(args));
        queue_.sync([&] { events_->jobLoaded(label, launchEvents); });
    }
    std::unique_ptr<LineProcess> startPublisher(const std::string& stream, bool initial, bool entitled = true) {
        std::vector<std::string> args{EVENTS_TEST_PEER, "publisher", stream};
        if (initial) args.push_back("initial");
        common::Dictionary entitlements{{std::string(kEventMonitorEntitlement), true}};
        if (!entitled) entitlements = {{"com.example.other", true}};
        return LineProcess::spawn(std::move(args), entitlements);
    }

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
