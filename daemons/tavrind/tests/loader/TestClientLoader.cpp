// A client-type loader for tavrind's tests: clients of type "com.example.loaded" are the one
// UUID "UUID-LIVE"; a compliance recompute leaves the type's name in a file of the device.

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "platform/profiles/ClientTypeLoaders.h"

extern "C" __attribute__((visibility("default"))) void TGTestClientLoader_liveClientUUIDsForClientType(
    const char* clientType, void (*add)(void* context, const char* clientUUID), void* context) {
    if (std::string_view(clientType) == "com.example.loaded") add(context, "UUID-LIVE");
}

extern "C" __attribute__((visibility("default"))) void TGTestClientLoader_recomputeComplianceForClientType(const char* clientType) {
    std::ofstream(common::fs::hostPath("/private/var/tmp/loader-recomputed"), std::ios::app) << clientType << "\n";
}
