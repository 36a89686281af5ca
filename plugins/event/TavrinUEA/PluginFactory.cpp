// The legacy factory contract of TavrinUEA: the factory the bundle names makes an instance that
// answers the host's plug-in interface, counts its references and installs the plug-in.
#include <memory>

#include "Occurrel/LegacyPlugin.h"
#include "ProfileEventPlugin.h"
#include "common/log/Syslog.h"
#include "platform/device/Device.h"

namespace {

using platform::bundle::operator==;

constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80000004);
constexpr std::string_view kBaseInterfaceId = "00000000-0000-0000-C000-000000000046";

struct PluginInstance {
    const IOccurrelTable* table;
    WristPluginUuid factoryId;
    std::uint32_t refCount;
    std::unique_ptr<ProfileEventPlugin> plugin;
};

WristPluginUuid uuidOf(std::string_view text) { return platform::bundle::pluginUuid(*common::Uuid::parse(text)); }

std::uint32_t addRef(void* self) { return ++static_cast<PluginInstance*>(self)->refCount; }

std::uint32_t release(void* self) {
    auto* instance = static_cast<PluginInstance*>(self);
    const std::uint32_t count = --instance->refCount;
    if (count == 0) delete instance;
    return count;
}

std::int32_t queryInterface(void* self, WristPluginUuid interfaceId, void** out) {
    common::log::syslog(3, "Querying interface");
    if (interfaceId == uuidOf(kOccurrelInterfaceId) || interfaceId == uuidOf(kBaseInterfaceId)) {
        addRef(self);
        *out = self;
        return 0;
    }
    *out = nullptr;
    return kNoInterface;
}

void install(void* self) { static_cast<PluginInstance*>(self)->plugin->install(); }

const IOccurrelTable kTable{{nullptr, queryInterface, addRef, release}, install};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* OccurrelFactory(void*, const WristPluginUuid* type) {
    common::log::syslog(5, "Factory called");
    if (!type || !(*type == uuidOf(kOccurrelPluginTypeId))) return nullptr;
    return new PluginInstance{&kTable, uuidOf(kOccurrelFactoryId), 1,
                              std::make_unique<ProfileEventPlugin>(platform::device::Device::shared(), platform::Queue::main())};
}
