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
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
    recordCall("SetDelegate", {{"HasDelegate", common::Value(!delegate_.expired())}, {"HasQueue", common::Value(queue_.has_value())}});
}

void PlinkettManager::setPlinkettMode(std::int64_t mode) {
    mode_ = mode;
    recordCall("SetMode", {{"Mode", common::Value::int64(mode)}});
}

void PlinkettManager::setPlinkettIdentifier(std::string identifier) {
    identifier_ = std::move(identifier);
    recordCall("SetIdentifier", {{"Identifier", common::Value(identifier_)}});
}

void PlinkettManager::setProximityChangeHandler(ProximityChangeHandler handler) {
    proximityChanged_ = std::move(handler);
    recordCall("SetProximityChangeHandler", {{"HasHandler", common::Value(static_cast<bool>(proximityChanged_))}});
}

void PlinkettManager::beginMonitoringPlinkett() {
    monitoring_ = true;
    recordCall("BeginMonitoring");
}

void PlinkettManager::stopMonitoringPlinkett() {
    monitoring_ = false;
    recordCall("StopMonitoring");
}

}  // namespace platform::separation
