#pragma once
// A phone and a wrist device root in one test process. Files and programs resolve in the
// process's current device root, so each step on one device first makes its root current.

#include <filesystem>
#include <memory>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/value/Value.h"
#include "daemons/zepd/test/ZepdTestSupport.h"
#include "platform/testkit/Device.h"

namespace zepd::testing {

inline void useRoot(platform::testkit::Device& device) { common::fs::setDeviceRootForProcess(device.root()); }

// Shuts each device down in its own root, then frees both.
inline void shutdownDevices(std::unique_ptr<platform::testkit::Device>& phone, std::unique_ptr<platform::testkit::Device>& wrist) {
    for (auto* device : {&phone, &wrist}) {
        if (!*device) continue;
        useRoot(**device);
        (*device)->shutdown();
    }
    phone.reset();
    wrist.reset();
}

inline common::Bytes readBytes(const std::filesystem::path& path) {
    const std::string text = readText(path);
    return common::Bytes(text.begin(), text.end());
}

}  // namespace zepd::testing
