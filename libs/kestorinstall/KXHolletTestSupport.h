#pragma once
// Test support: a booted device with holletd and this test process its client, entitled as the
// container manager's clients are.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "platform/containermanager/ContainerManager.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace kestor::testing {

class HolletDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the container manager runs as root";
        platform::testkit::DeviceOptions options;
        options.components = {"holletd"};
        device_.emplace(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        auto self = platform::ipc::openPidfd(::getpid());
        ASSERT_TRUE(self);
        ASSERT_THAT(platform::ipc::recordJobEntitlements(platform::ipc::uniqueProcessIdOf(self->borrow()),
                                                         {{std::string(platform::containermanager::kEntitlementAllowed), true}}),
                    platform::testkit::Succeeded());
    }
    void TearDown() override {
        if (HasFailure() && device_) std::cerr << "holletd log:\n" << platform::testkit::readText(device_->jobLog("com.tamsor.holletd"));
    }
    std::filesystem::path host(const std::string& devicePath) const { return device_->host(devicePath); }

    std::optional<platform::testkit::Device> device_;
};

}  // namespace kestor::testing
