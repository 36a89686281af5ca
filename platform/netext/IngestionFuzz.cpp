// Payload contents from profiles, as every ingestion handler of the store reads them: a
// configuration is made or refused, and names only the certificates its contents reference.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/plist/PropertyList.h"
#include "platform/netext/ExtensionConfigurations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = common::plist::read(std::span(data, size));
    if (!value || !value->dictionary()) return 0;
    for (const char* type : {"com.tamsor.vpn.managed", "com.tamsor.vpn.managed.applayer", "com.tamsor.vpn.managed.alwayson",
                             "com.tamsor.dnsProxy.managed", "com.tamsor.networkusagerules", "com.tamsor.webcontent-filter"}) {
        auto handler = platform::netext::ProfileIngestionHandler::forPayloadType(type);
        if (!handler) __builtin_trap();
        platform::netext::NEPayload payload(*value->dictionary());
        if (!handler->createConfigurationFromPayload(payload, type)) continue;
        auto* configuration = handler->ingestedConfiguration();
        if (!configuration) continue;
        for (const auto& [slot, info] : configuration->pendingCertificateInfo())
            if (!info.stringAt("PayloadUUID")) __builtin_trap();
        if (configuration->setCertificates({}) != configuration->pendingCertificateInfo().empty()) __builtin_trap();
    }
    return 0;
}
