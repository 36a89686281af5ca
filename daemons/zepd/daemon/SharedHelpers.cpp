#include "daemons/zepd/daemon/SharedHelpers.h"

#include <cstdlib>
#include <ctime>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "common/log/Signpost.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/Once.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

bool ZEPDeviceIsInternalBuild() {
    auto value = platform::device::Device::shared().property("InternalBuild");
    return value && value->asBool().value_or(false);
}

bool isAudioAccessory() {
    auto value = platform::device::Device::shared().property("DeviceClassNumber");
    return (value ? value->asInt64().value_or(-1) : -1) == 7;
}

bool ZEPIsInternalInstall(const std::function<bool()>& deviceIsInternalBuild, const PreferenceSource& preferences) {
    if (!deviceIsInternalBuild()) return false;
    auto forced = preferences.value("ForceProductionConfiguration");
    return !(forced && forced->asBool().value_or(false));
}

// The device's continuous clock, which tests move ahead with the timers that run on it.
common::Date ZEPCurrentDate() {
    return common::dateFromUnix(static_cast<double>(platform::clockNow(platform::Clock::Wall)) / 1e9);
}

double basic_system_time() { return static_cast<double>(platform::clockNow(platform::Clock::Continuous)) / 1e9; }

std::uint32_t FastRandomUInt() {
    static platform::Once seeded;
    seeded.call([] { ::srandom(static_cast<unsigned>(std::time(nullptr))); });
    return static_cast<std::uint32_t>(::random());
}

common::Error ZEPPushError(std::int64_t code, std::string description) {
    return common::Error(std::string(platform::push::kErrorDomain), code, std::move(description));
}

void ZEPEndCheckpoint(const common::Log& log, platform::push::MessageCheckpointTrace& trace, std::string_view name) {
    auto checkpoint = trace.checkpointNamed(name);
    if (!checkpoint) return;
    checkpoint->markEnd();
    if (checkpoint->touchLogging) log.info("END %{public}s", checkpoint->name);
    if (common::log::signpostsEnabled(log) && common::log::isValidSignpostIdentifier(checkpoint->signpostIdentifier))
        common::log::endSignpostInterval(log, name, checkpoint->signpostIdentifier);
}

}  // namespace zepd

namespace zepd {

void ZEPAlert(std::string_view text) {
    static const common::Log log{"com.tamsor.zepd", "alert"};
    log.fault("%{public}s", text);
}

}  // namespace zepd
