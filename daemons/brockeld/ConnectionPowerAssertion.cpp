#include "daemons/brockeld/ConnectionPowerAssertion.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"

namespace brockeld {

namespace {

constexpr const char* kAssertionType = "PreventUserIdleSystemSleep";

}  // namespace

ConnectionPowerAssertion::ConnectionPowerAssertion(brockel_platform& platform)
    : platform_(platform), id_(platform.create_power_assertion(kAssertionType, kConnectionAssertionName)) {
    if (!id_) brockel_log("Could not create power assertion while serving Wifi client: %d", -1);
}

ConnectionPowerAssertion::~ConnectionPowerAssertion() {
    if (id_) platform_.release_power_assertion(*id_);
}

void ConnectionPowerAssertion::name_for(const std::string& label) {
    if (!id_) return;
    auto renamed = platform_.create_power_assertion(kAssertionType, std::string(kConnectionAssertionName) + " " + label);
    if (!renamed) return;
    platform_.release_power_assertion(*id_);
    id_ = renamed;
}

}  // namespace brockeld
