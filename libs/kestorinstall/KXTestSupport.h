#pragma once
// Test support for the installation library: a fresh device root with an in-process device
// (its lock state and profile), and small file helpers.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/InProcessDevice.h"

namespace kestor::testing {

class InstallationLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto device = platform::device::InProcessDevice::start();
        ASSERT_TRUE(device) << device.error().description();
        device_ = std::move(*device);
    }
    void TearDown() override { device_.reset(); }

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
    platform::device::Device& device() { return device_->device(); }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<platform::device::InProcessDevice> device_;
};

}  // namespace kestor::testing
