// The location-routine plug-in's module entry and the daemon's service names it exports.
#include "RoutineEventAgent.h"
#include "platform/device/Device.h"

#define ROUTELMD_EXPORT extern "C" __attribute__((visibility("default")))

ROUTELMD_EXPORT const char* const RTMachServiceRegistration = "com.tamsor.routelmd.registration";
ROUTELMD_EXPORT const char* const RTMachServiceInternal = "com.tamsor.routelmd.internal";
ROUTELMD_EXPORT const char* const RTMachServiceEvent = routelmd::kDaemonService;

namespace {
routelmd::RoutineEventAgent* gAgent = nullptr;  // lives as long as the host process
}

ROUTELMD_EXPORT void initRoutelmdEventAgent(event_module*) {
    delete gAgent;
    gAgent = new routelmd::RoutineEventAgent(platform::device::Device::shared());
}
