#pragma once
// Helpers of the plug-in's unit tests.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/usageanalytics/DailyReportService.h"
#include "platform/ipc/Listener.h"
#include "platform/testkit/Processes.h"

namespace kmevents::testing {

using platform::testkit::readText;

// The daily report tool's service, served in the test: the messages it received.
class DailyReportService {
public:
    DailyReportService() {
        auto listener = platform::ipc::Listener::bindService(usageanalytics::kDailyReportServiceName);
        EXPECT_TRUE(listener) << listener.error().description();
        listener_ = std::move(*listener);
        listener_.setConnectionHandler(queue_, [this](platform::ipc::Connection connection) {
            connection.setEventHandler([this](common::Result<platform::ipc::Message> message) {
                if (!message) return;
                std::lock_guard lock(mutex_);
                messages_.push_back(message->body());
                changed_.notify_all();
            });
            connection.activate();
            connections_.push_back(connection);
        });
        listener_.activate();
    }
    ~DailyReportService() { listener_.cancel(); }
    std::optional<common::Value> next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !messages_.empty(); })) return std::nullopt;
        common::Value message = messages_.front();
        messages_.erase(messages_.begin());
        return message;
    }

private:
    platform::Queue queue_ = platform::Queue::serial("test.kmdaily");
    platform::ipc::Listener listener_;
    std::vector<platform::ipc::Connection> connections_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<common::Value> messages_;
};

}  // namespace kmevents::testing
