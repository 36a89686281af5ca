// spirrowctl as a host meets it: started through brockeld's StartService on a paired host's
// session, it logs the device it runs on, waits for the home screen and runs the media-sync
// device service on the host side.

#include <gtest/gtest.h>

#include "platform/device/Device.h"
#include "tests/peers/host/HostServices.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace spirrowctl {
namespace {

constexpr const char* kService = "com.tamsor.spirrowctl";

std::string propertyText(platform::device::Device& device, const char* key) {
    auto value = device.property(key);
    const std::string* text = value ? value->string() : nullptr;
    return text ? *text : "";
}

TEST(MediaSyncAgentLauncherTest, StartedByBrockeldRunsTheServiceOnceTheHomeScreenIsUp) {
    peers::host::testing::HostLinkDevice device{{.components = {"spirrowctl", "wrist-shelld"}}};
    auto booted = device.boot();
    ASSERT_TRUE(booted) << booted.error().description();
    const std::string model = propertyText(device.device().simulator(), "HWModelStr");
    const std::string build = propertyText(device.device().simulator(), "BuildVersion");
    ASSERT_FALSE(model.empty());
    ASSERT_FALSE(build.empty());

    auto started = peers::host::startService(device.link(), kService);
    ASSERT_TRUE(started) << started.error().description();
    EXPECT_GT(started->port, 0);

    auto& kit = device.device();
    const auto log = kit.jobLog(kService);
    EXPECT_TRUE(kit.waitForLogLine(log, "SPIRROWCTL starting up. PID:"));
    EXPECT_TRUE(kit.waitForLogLine(log, ", deviceModel=" + model + ", buildVersion=" + build));
    EXPECT_TRUE(kit.waitForLogLine(log, "---Waited for HQ: "));
    EXPECT_TRUE(kit.waitForLogLine(log, "Device service running (host side: YES)"));
    EXPECT_GT(kit.listedPid(kService), 0);
}

}  // namespace
}  // namespace spirrowctl
