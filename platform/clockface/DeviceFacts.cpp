#include "platform/clockface/DeviceFacts.h"

#include <mutex>
#include <optional>

#include "platform/device/Device.h"

namespace platform::clockface {

namespace {

std::mutex factsMutex;
std::optional<DeviceFacts> facts;

DeviceFacts readFacts() {
    DeviceFacts read;
    auto properties = device::Device::shared().properties(
        {"ProductType", "BuildVersion", "InternalBuild", "StoreDemoMode", "PerformanceTestingDevice"});
    if (!properties) return read;
    auto text = [&](const char* key) {
        auto it = properties->find(key);
        return it != properties->end() && it->second.string() ? *it->second.string() : std::string();
    };
    auto flag = [&](const char* key) {
        auto it = properties->find(key);
        return it != properties->end() && it->second.asBool().value_or(false);
    };
    read.device.productType = text("ProductType");
    read.buildVersion = text("BuildVersion");
    read.internalBuild = flag("InternalBuild");
    read.storeDemoMode = flag("StoreDemoMode");
    read.performanceTesting = flag("PerformanceTestingDevice");
    return read;
}

}  // namespace

const DeviceFacts& deviceFacts() {
    std::lock_guard lock(factsMutex);
    if (!facts) facts = readFacts();
    return *facts;
}

void setDeviceFactsForTesting(DeviceFacts replacement) {
    std::lock_guard lock(factsMutex);
    facts = std::move(replacement);
}

}  // namespace platform::clockface
