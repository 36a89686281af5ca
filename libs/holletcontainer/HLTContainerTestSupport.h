#pragma once
// Test support for the container library: a fresh device root with an in-process device (its
// lock state and profile), and small file helpers.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/InProcessDevice.h"

namespace hollet::testing {

class ContainerLibraryTest : public ::testing::Test {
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
    static struct stat statOf(const std::string& devicePath) {
        struct stat st {};
        ::lstat(host(devicePath).c_str(), &st);
        return st;
    }
    platform::device::Device& device() { return device_->device(); }

    common::testing::TempDeviceRoot root_;
    common::log::Capture capture_;
    std::unique_ptr<platform::device::InProcessDevice> device_;
};

}  // namespace hollet::testing
