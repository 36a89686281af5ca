#include "platform/separation/SeparationManager.h"

#include "platform/separation/SeparationRecord.h"

namespace platform::separation {

namespace {

void recordCall(const char* call, common::Dictionary details = {}) {
    details["Call"] = common::Value(call);
    (void)record(kEventManager, std::move(details));
}

}  // namespace

std::shared_ptr<PlinkettManager> PlinkettManager::create() {
    recordCall("Created");
    return std::shared_ptr<PlinkettManager>(new PlinkettManager);
}

void PlinkettManager::setDelegate(std::weak_ptr<PlinkettBreakDelegate> delegate, std::optional<Queue> queue) {
    recordCall("SetDelegate", {{"HasDelegate", common::Value(!delegate.expired())}, {"HasQueue", common::Value(queue.has_value())}});
}

void PlinkettManager::setPlinkettMode(std::int64_t mode) {
    recordCall("SetMode", {{"Mode", common::Value::int64(mode)}});
}

void PlinkettManager::setPlinkettIdentifier(std::string identifier) {
    recordCall("SetIdentifier", {{"Identifier", common::Value(std::move(identifier))}});
}

void PlinkettManager::setProximityChangeHandler(ProximityChangeHandler handler) {
    recordCall("SetProximityChangeHandler", {{"HasHandler", common::Value(static_cast<bool>(handler))}});
}

void PlinkettManager::beginMonitoringPlinkett() {
    recordCall("BeginMonitoring");
}

void PlinkettManager::stopMonitoringPlinkett() {
    recordCall("StopMonitoring");
}

}  // namespace platform::separation
