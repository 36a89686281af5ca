#pragma once
// What the clock-face framework asks about the device: the device faces are made for, the
// build, and the modes that change what the daemon does. Read once per process from the
// device's profile ("ProductType", "BuildVersion", "InternalBuild", "StoreDemoMode",
// "PerformanceTestingDevice").

#include <string>

namespace platform::clockface {

// The device faces and complications are made for.
struct FaceDevice {
    std::string productType;
    friend bool operator==(const FaceDevice&, const FaceDevice&) = default;
};

struct DeviceFacts {
    FaceDevice device;
    std::string buildVersion;
    bool internalBuild = false;
    bool storeDemoMode = false;
    bool performanceTesting = false;
};

const DeviceFacts& deviceFacts();
// Unit tests without a device: what deviceFacts() answers from now on.
void setDeviceFactsForTesting(DeviceFacts facts);

inline const FaceDevice& currentDevice() { return deviceFacts().device; }
inline const std::string& buildVersion() { return deviceFacts().buildVersion; }
inline bool isInternalBuild() { return deviceFacts().internalBuild; }
inline bool isRunningInStoreDemoMode() { return deviceFacts().storeDemoMode; }

}  // namespace platform::clockface
