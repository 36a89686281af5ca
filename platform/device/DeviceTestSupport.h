#pragma once
// Test support: a recorder that handlers fill and tests wait on, and a fixture with a fresh
// device root and an in-process device that can boot again over the same state.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/Device.h"
#include "platform/device/InProcessDevice.h"

namespace platform::device::testing {

// Values recorded by handlers on other threads. Shared with the handlers, which may outlive
// the test body.
template <class T>
class Recorder {
public:
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Waits until at least `count` values are in; false after a generous limit.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return values_.size() >= count; });
    }
    std::vector<T> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

template <class T>
using SharedRecorder = std::shared_ptr<Recorder<T>>;
template <class T>
SharedRecorder<T> makeRecorder() {
    return std::make_shared<Recorder<T>>();
}

// Waits until `condition` holds (for state that another process changes and no event of ours
// tells); false after a generous limit.
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a block on `queue` and waits for it: everything queued there before has run.
inline void drain(const Queue& queue) { queue.sync([] {}); }

class InProcessDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override {
        device_.reset();
        in_.reset();
    }

    void boot() {
        auto started = InProcessDevice::start();
        ASSERT_TRUE(started) << started.error().description();
        in_ = std::move(*started);
        device_ = in_->sharedDevice();
        simulator_ = &in_->simulator();
        simulatorQueue_ = in_->simulatorQueue();
    }
    // A new boot of the same device root: the state files stay, the boot's state is new.
    void reboot() {
        device_.reset();
        in_.reset();
        boot();
    }
    InProcessNotifier& notifier() { return in_->notifier(); }
    Device& device() { return *device_; }

    static std::filesystem::path host(const std::string& devicePath) { return common::fs::hostPath(devicePath); }
    static void writeFile(const std::string& devicePath, const std::string& text = "x") {
        std::filesystem::create_directories(host(devicePath).parent_path());
        std::ofstream(host(devicePath), std::ios::binary) << text;
    }
    static struct stat lstatOf(const std::string& devicePath) {
        struct stat st {};
        EXPECT_EQ(::lstat(host(devicePath).c_str(), &st), 0) << devicePath;
        return st;
    }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<InProcessDevice> in_;
    std::shared_ptr<Device> device_;
    Simulator* simulator_ = nullptr;
    Queue simulatorQueue_;
    Queue handlerQueue_ = Queue::serial("test.handlers");
};

}  // namespace platform::device::testing
