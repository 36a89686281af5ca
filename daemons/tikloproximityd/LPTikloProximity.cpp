#include "daemons/tikloproximityd/LPTikloProximity.h"

#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/ipc/Entitlements.h"
#include "platform/separation/PlinkettFramework.h"

namespace tikloproximityd {

namespace {

constexpr common::Log kProximityLog{"com.tamsor.zolvar", "proximity"};

// The domain's boolean as the core types library reads one: absent means false.
bool dataCollectionMode() {
    auto domain = common::prefs::Preferences::forDomain(kUserStudyDomain);
    if (!domain) return false;
    (void)domain->synchronize();
    auto value = domain->copyValue(kDataCollectionModeKey);
    return value && platform::ipc::booleanReading(*value).value_or(false);
}

std::string describe(const std::optional<common::Error>& error) { return error ? error->description() : std::string("(null)"); }

}  // namespace

std::shared_ptr<LPTikloProximity> LPTikloProximity::create() {
    std::shared_ptr<LPTikloProximity> daemon(new LPTikloProximity);
    daemon->init();
    return daemon;
}

void LPTikloProximity::init() {
    kProximityLog.log("SETUP COMP-SIDE DAEMON");
    dataCollection_ = dataCollectionMode();
    if (!dataCollection_) return;
    plinkettManager_ = platform::separation::PlinkettManager::create();
    plinkettManager_->setDelegate(weak_from_this(), std::nullopt);
    plinkettManager_->setPlinkettMode(kPlinkettMode);
    plinkettManager_->setPlinkettIdentifier(std::string(platform::separation::kFindBraskIdentifier));
    plinkettManager_->setProximityChangeHandler([](float) {});
    plinkettManager_->beginMonitoringPlinkett();
    monitoring_.emplace();
}

LPTikloProximity::~LPTikloProximity() {
    if (!dataCollection_ || !plinkettManager_) return;
    plinkettManager_->stopMonitoringPlinkett();
    plinkettManager_->setDelegate({}, std::nullopt);
    monitoring_.reset();
}

void LPTikloProximity::scalablePipeManagerDidUpdateState(std::int64_t state) {
    kProximityLog.log("%d %s -- %ld", __LINE__, __func__, static_cast<long>(state));
}

void LPTikloProximity::scalablePipeManagerDidRegisterEndpoint(const std::string& endpoint, const std::optional<common::Error>& error) {
    kProximityLog.log("%d %s --- %@ - %@", __LINE__, __func__, endpoint, describe(error));
}

void LPTikloProximity::scalablePipeManagerDidUnregisterEndpoint(const std::string& endpoint) {
    kProximityLog.log("%d %s", __LINE__, __func__);
    (void)endpoint;
}

void LPTikloProximity::scalablePipeManagerPipeDidConnect(const std::string& pipe) {
    kProximityLog.log("%d %s", __LINE__, __func__);
    (void)pipe;
}

void LPTikloProximity::scalablePipeManagerPipeDidDisconnect(const std::string& pipe, const std::optional<common::Error>& error) {
    kProximityLog.log("%d %s --- %@ - %@", __LINE__, __func__, pipe, describe(error));
}

}  // namespace tikloproximityd
